/*
 * Edits a working copy of the rules that the caller reads back through rules(). The lists rules_,
 * counts_ and origins_ are kept index-aligned with the rows of the upper table: add, remove and
 * move change all three together, then rebuild the rows with fillRules. User edits flow back into
 * rules_ through readRow and readActions. Every refill runs under signal blockers, so filling
 * cells does not read half-filled rows back. The lower table shows the actions of the rule
 * recorded in shownActionsOf_, and showProblems re-checks every rule after each change.
 */
#include "terminal/rulesdialog.h"

#include "widgets/dialogparts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// In the order of RuleMatchKind and RuleActionKind.
const QStringList kMatchNames = {QStringLiteral("Text"), QStringLiteral("Regular expression"),
                                 QStringLiteral("Hex bytes")};
// Summary looks names up with value(), so a kind past the end of this list gives an empty name
// instead of failing.
const QStringList kActionNames = {QStringLiteral("Send"),        QStringLiteral("Mark line"),
                                  QStringLiteral("Beep"),        QStringLiteral("Start log"),
                                  QStringLiteral("Stop log"),    QStringLiteral("Start transfer"),
                                  QStringLiteral("Stop repeats")};

// A check cell has no ItemIsEditable flag, so its text cannot be typed over, but toggling the box
// still emits itemChanged, which reads the row back.
QTableWidgetItem* CheckItem(bool checked) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// Read-only cells hold derived values, the action summary and the fired count, which fillRow and
// refreshCounts overwrite.
QTableWidgetItem* ShownItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// A cell that holds no item reads as unchecked, and Text below reads it as empty.
bool Checked(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item && item->checkState() == Qt::Checked;
}

QString Text(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

// A missing combo, or one with no selection (index -1), reads as 0, so the enum casts in readRow
// and readActions never get a negative value.
int ComboIndex(const QTableWidget* table, int row, int column) {
    const auto* combo = qobject_cast<const QComboBox*>(table->cellWidget(row, column));
    return combo ? std::max(0, combo->currentIndex()) : 0;
}

// With autoDefault off, a focused button does not take over Enter from the dialog's default
// button. The accessible name drops the mnemonic marker, so "&Add" becomes "Add".
QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setAccessibleName(QString(text).remove(u'&'));
    button->setAutoDefault(false);
    return button;
}

// For a Send action with text AT and target T2, followed by a Beep, the result is: Send "AT" to
// T2, Beep.
QString Summary(const QList<RuleAction>& actions) {
    QStringList parts;
    for (const RuleAction& action : actions) {
        QString part = kActionNames.value(int(action.kind));
        if (action.kind == RuleActionKind::Send || action.kind == RuleActionKind::Mark)
            part += QStringLiteral(" \"%1\"").arg(action.text);
        if (action.kind == RuleActionKind::Send && !action.target.isEmpty())
            part += QStringLiteral(" to %1").arg(action.target);
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

// Single-row selection makes currentRow name the one rule or action that the buttons act on.
QTableWidget* Table(QWidget* parent, const char* name, const QString& title,
                    const QStringList& headers) {
    auto* table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setAccessibleName(title);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    return table;
}

} // namespace

RulesDialog::RulesDialog(const QList<Rule>& rules, const QList<qint64>& counts, QWidget* parent)
    : QDialog(parent), rules_(rules), counts_(counts) {
    setObjectName(QStringLiteral("dlgRules"));
    setWindowTitle(QStringLiteral("Rules"));
    setAccessibleName(QStringLiteral("Rules"));
    // Pads missing counts with 0, or drops extra ones, so counts_ lines up with rules_. Each rule
    // starts with its own index as its origin.
    counts_.resize(rules_.size());
    for (int i = 0; i < int(rules_.size()); ++i)
        origins_.append(i);

    table_ = Table(this, "tblRules", QStringLiteral("Rules"),
                   {QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("Match"),
                    QStringLiteral("Text, expression or hex"), QStringLiteral("Match case"),
                    QStringLiteral("Once"), QStringLiteral("At most every (ms)"),
                    QStringLiteral("Actions"), QStringLiteral("Fired")});
    table_->horizontalHeader()->setSectionResizeMode(kPattern, QHeaderView::Stretch);
    actionTable_ = Table(this, "tblRuleActions", QStringLiteral("Actions of the rule"),
                         {QStringLiteral("Action"), QStringLiteral("Text or hex bytes"),
                          QStringLiteral("Hex"), QStringLiteral("Terminal or folder"),
                          QStringLiteral("Files (; between)"), QStringLiteral("Protocol")});
    actionTable_->horizontalHeader()->setSectionResizeMode(kText, QHeaderView::Stretch);

    auto* add = Button(this, "btnAddRule", QStringLiteral("&Add"));
    auto* remove = Button(this, "btnRemoveRule", QStringLiteral("&Remove"));
    auto* up = Button(this, "btnRuleUp", QStringLiteral("&Up"));
    auto* down = Button(this, "btnRuleDown", QStringLiteral("&Down"));
    auto* addAction = Button(this, "btnAddRuleAction", QStringLiteral("Add a&ction"));
    auto* removeAction = Button(this, "btnRemoveRuleAction", QStringLiteral("R&emove action"));
    // A new rule gets origin -1, so refreshCounts never asks the callback about it. Its pattern
    // cell opens for typing.
    connect(add, &QPushButton::clicked, this, [this] {
        rules_.append(Rule());
        counts_.append(0);
        origins_.append(-1);
        fillRules();
        table_->setCurrentCell(int(rules_.size()) - 1, kPattern);
        table_->editItem(table_->item(int(rules_.size()) - 1, kPattern));
    });
    // Removes the same index from all three lists so they stay aligned with the rows.
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        if (row < 0)
            return;
        rules_.removeAt(row);
        counts_.removeAt(row);
        origins_.removeAt(row);
        fillRules();
    });
    connect(up, &QPushButton::clicked, this, [this] { moveRule(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRule(1); });
    connect(addAction, &QPushButton::clicked, this, &RulesDialog::addAction);
    connect(removeAction, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        const int action = actionTable_->currentRow();
        if (row < 0 || action < 0)
            return;
        // fillRow refreshes the rule's summary cell, and fillActions rebuilds the lower table
        // without the removed action.
        rules_[row].actions.removeAt(action);
        fillRow(row);
        fillActions();
        showProblems();
    });
    // Refills block the table's signals, so this reads back user edits and check toggles rather
    // than the dialog's own setItem calls.
    connect(table_, &QTableWidget::itemChanged, this,
            [this](QTableWidgetItem* item) { readRow(item->row()); });
    connect(table_, &QTableWidget::currentCellChanged, this, [this] { fillActions(); });
    connect(actionTable_, &QTableWidget::itemChanged, this, [this] { readActions(); });

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("lblRuleProblem"));
    problem_->setWordWrap(true);
    QDialogButtonBox* buttons = OkCancelButtons(this);

    QHBoxLayout* top = WithButtonColumn(table_, {add, remove, up, down});
    QHBoxLayout* bottom = WithButtonColumn(actionTable_, {addAction, removeAction});
    auto* actionsLabel = new QLabel(QStringLiteral("Actions of the selected rule:"), this);
    actionsLabel->setBuddy(actionTable_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 3);
    layout->addWidget(actionsLabel);
    layout->addLayout(bottom, 2);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(900, 520);
    // Selecting row 0 makes the lower table show the first rule's actions as soon as the dialog
    // opens.
    fillRules();
    if (!rules_.isEmpty())
        table_->setCurrentCell(0, kPattern);
}

// The previous current row is selected again only while it still exists, and the current column is
// kept, or column 0 when there is none.
void RulesDialog::fillRules() {
    const int current = table_->currentRow();
    {
        const QSignalBlocker blocker(table_);
        table_->setRowCount(int(rules_.size()));
        for (int row = 0; row < int(rules_.size()); ++row)
            fillRow(row);
    }
    if (current >= 0 && current < int(rules_.size()))
        table_->setCurrentCell(current, table_->currentColumn() < 0 ? 0 : table_->currentColumn());
    fillActions();
    showProblems();
}

void RulesDialog::fillRow(int row) {
    const QSignalBlocker blocker(table_);
    const Rule& rule = rules_.at(row);
    table_->setItem(row, kOn, CheckItem(rule.enabled));
    table_->setItem(row, kName, new QTableWidgetItem(rule.name));
    // The match combo is reused when the row already has one, so its connection is made once per
    // row. The lambda finds the combo's row at signal time by scanning the rows rather than
    // capturing a row number.
    auto* match = qobject_cast<QComboBox*>(table_->cellWidget(row, kMatch));
    if (!match) {
        match = new QComboBox;
        match->setObjectName(QStringLiteral("cmbRuleMatch"));
        match->setAccessibleName(QStringLiteral("Match"));
        match->addItems(kMatchNames);
        table_->setCellWidget(row, kMatch, match);
        connect(match, &QComboBox::currentIndexChanged, this, [this, match] {
            for (int r = 0; r < table_->rowCount(); ++r) {
                if (table_->cellWidget(r, kMatch) == match)
                    readRow(r);
            }
        });
    }
    {
        // Blocks the combo while setting it, because the index change would otherwise call readRow
        // on cells not filled yet.
        const QSignalBlocker comboBlocker(match);
        match->setCurrentIndex(int(rule.match));
    }
    table_->setItem(row, kPattern, new QTableWidgetItem(rule.pattern));
    table_->setItem(row, kCase, CheckItem(rule.matchCase));
    table_->setItem(row, kOnce, CheckItem(rule.once));
    table_->setItem(row, kInterval, new QTableWidgetItem(QString::number(rule.minIntervalMs)));
    table_->setItem(row, kActions, ShownItem(Summary(rule.actions)));
    // English grouping makes 12345 read as "12,345".
    table_->setItem(row, kFired, ShownItem(QLocale(QLocale::English).toString(counts_.value(row))));
}

// Reads the whole row whenever any of its cells changes.
void RulesDialog::readRow(int row) {
    if (row < 0 || row >= int(rules_.size()))
        return;
    Rule& rule = rules_[row];
    rule.enabled = Checked(table_, row, kOn);
    rule.name = Text(table_, row, kName);
    rule.match = RuleMatchKind(ComboIndex(table_, row, kMatch));
    rule.pattern = Text(table_, row, kPattern);
    rule.matchCase = Checked(table_, row, kCase);
    rule.once = Checked(table_, row, kOnce);
    bool ok = false;
    const int interval = Text(table_, row, kInterval).trimmed().toInt(&ok);
    // " 250 " gives 250, while "-5", "0", an empty cell or "abc" all give 0.
    rule.minIntervalMs = ok && interval > 0 ? interval : 0;
    showProblems();
}

void RulesDialog::fillActions() {
    const QSignalBlocker blocker(actionTable_);
    const int row = table_->currentRow();
    // Records which rule is shown, so readActions writes back to that rule.
    shownActionsOf_ = row;
    actionTable_->setRowCount(0);
    if (row < 0 || row >= int(rules_.size()))
        return;
    const QList<RuleAction>& actions = rules_.at(row).actions;
    actionTable_->setRowCount(int(actions.size()));
    for (int i = 0; i < int(actions.size()); ++i) {
        const RuleAction& action = actions.at(i);
        auto* kind = new QComboBox;
        kind->setObjectName(QStringLiteral("cmbRuleAction"));
        kind->setAccessibleName(QStringLiteral("Action"));
        kind->addItems(kActionNames);
        // The index is set before the connection is made, so filling the table does not call
        // readActions.
        kind->setCurrentIndex(int(action.kind));
        connect(kind, &QComboBox::currentIndexChanged, this, &RulesDialog::readActions);
        actionTable_->setCellWidget(i, kKind, kind);
        actionTable_->setItem(i, kText, new QTableWidgetItem(action.text));
        actionTable_->setItem(i, kHex, CheckItem(action.hex));
        actionTable_->setItem(i, kTarget, new QTableWidgetItem(action.target));
        actionTable_->setItem(i, kFiles, new QTableWidgetItem(action.files.join(u';')));
        actionTable_->setItem(i, kProtocol, new QTableWidgetItem(action.protocol));
    }
}

// Rebuilds the rule's whole action list from the table on any change. The text is kept untrimmed,
// while the target, files and protocol are trimmed.
void RulesDialog::readActions() {
    const int row = shownActionsOf_;
    if (row < 0 || row >= int(rules_.size()))
        return;
    QList<RuleAction> actions;
    for (int i = 0; i < actionTable_->rowCount(); ++i) {
        RuleAction action;
        action.kind = RuleActionKind(ComboIndex(actionTable_, i, kKind));
        action.text = Text(actionTable_, i, kText);
        action.hex = Checked(actionTable_, i, kHex);
        action.target = Text(actionTable_, i, kTarget).trimmed();
        // "a.bin; ;b.bin" gives a.bin and b.bin, because empty and blank parts are dropped.
        for (const QString& file : Text(actionTable_, i, kFiles).split(u';', Qt::SkipEmptyParts)) {
            if (!file.trimmed().isEmpty())
                action.files << file.trimmed();
        }
        action.protocol = Text(actionTable_, i, kProtocol).trimmed();
        actions << action;
    }
    rules_[row].actions = actions;
    // Only the summary cell is refreshed; the action table is left as it is under the user's edit.
    fillRow(row);
    showProblems();
}

void RulesDialog::addAction() {
    const int row = table_->currentRow();
    if (row < 0)
        return;
    rules_[row].actions.append(RuleAction());
    fillRow(row);
    fillActions();
    // The new action's text opens for typing, as a new rule's pattern does.
    actionTable_->setCurrentCell(actionTable_->rowCount() - 1, kText);
    actionTable_->editItem(actionTable_->item(actionTable_->rowCount() - 1, kText));
    showProblems();
}

// by is -1 for up and 1 for down. Moving row 0 up gives a target of -1, and then nothing happens.
// All three lists swap, so the count and origin follow their rule.
void RulesDialog::moveRule(int by) {
    const int row = table_->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= int(rules_.size()))
        return;
    rules_.swapItemsAt(row, to);
    counts_.swapItemsAt(row, to);
    origins_.swapItemsAt(row, to);
    fillRules();
    table_->setCurrentCell(to, std::max(0, table_->currentColumn()));
}

// The timer is a child of the dialog and stops with it. The first refresh runs at once rather than
// after 250 ms.
void RulesDialog::followCounts(std::function<qint64(int)> count) {
    count_ = std::move(count);
    auto* timer = new QTimer(this);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &RulesDialog::refreshCounts);
    timer->start();
    refreshCounts();
}

// Blocked, because setText would otherwise emit itemChanged and run readRow. New rows are skipped,
// and only counts that changed are rewritten. fillRow gives every row a fired item, so item() is
// not null here.
void RulesDialog::refreshCounts() {
    const QSignalBlocker blocker(table_);
    for (int row = 0; row < int(rules_.size()); ++row) {
        if (origins_.at(row) < 0)
            continue;
        const qint64 count = count_(origins_.at(row));
        if (count == counts_.at(row))
            continue;
        counts_[row] = count;
        table_->item(row, kFired)->setText(QLocale(QLocale::English).toString(count));
    }
}

// Rules are numbered from 1, as the user counts rows, and the label is hidden when no rule has a
// problem.
void RulesDialog::showProblems() {
    QStringList problems;
    for (int i = 0; i < int(rules_.size()); ++i) {
        const QString problem = RuleProblem(rules_.at(i));
        if (!problem.isEmpty())
            problems << QStringLiteral("Rule %1: %2").arg(i + 1).arg(problem);
    }
    problem_->setText(problems.join(u'\n'));
    problem_->setVisible(!problems.isEmpty());
}
