/*
 * Dialog that edits highlight rules as table rows of pattern, regex flag, case flag, colour text
 * and whole-line flag. The constructor loads the given rules with addRow; buttons add, remove,
 * move and recolour rows. Every cell edit rebuilds the rules and asks HighlightRuleProblem about
 * each one to fill the problem label. rules() reads the table back, skipping rows with an empty
 * pattern. Code that rewrites cells itself blocks the table's signals, so building or swapping
 * rows does not re-enter the itemChanged handler.
 */
#include "terminal/highlightrulesdialog.h"

#include "widgets/dialogparts.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// kColumns is the column count: it sizes the table and bounds moveRow's swap loop.
enum Column { kPattern, kRegex, kCase, kColour, kWholeLine, kColumns };

// Leaves out ItemIsEditable, so the cell's check state can be toggled but it holds no editable
// text.
QTableWidgetItem* CheckItem(bool checked) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    return item;
}

// A missing item counts as unchecked.
bool Checked(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item && item->checkState() == Qt::Checked;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Turns off auto-default, so pressing Enter in the dialog does not trigger these row buttons.
    button->setAutoDefault(false);
    return button;
}

} // namespace

HighlightRulesDialog::HighlightRulesDialog(const QList<HighlightRule>& rules, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgHighlightRules"));
    setWindowTitle(QStringLiteral("Highlight rules"));
    table_ = new QTableWidget(0, kColumns, this);
    table_->setObjectName(QStringLiteral("tblHighlightRules"));
    table_->setAccessibleName(QStringLiteral("Highlight rules"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Text or expression"),
                                       QStringLiteral("Regular expression"),
                                       QStringLiteral("Match case"), QStringLiteral("Colour"),
                                       QStringLiteral("Whole line")});
    table_->horizontalHeader()->setSectionResizeMode(kPattern, QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    for (const HighlightRule& rule : rules)
        addRow(rule);

    auto* add = Button(this, "btnAddRule", QStringLiteral("&Add"));
    auto* remove = Button(this, "btnRemoveRule", QStringLiteral("&Remove"));
    auto* up = Button(this, "btnRuleUp", QStringLiteral("&Up"));
    auto* down = Button(this, "btnRuleDown", QStringLiteral("&Down"));
    auto* colour = Button(this, "btnRuleColour", QStringLiteral("&Colour..."));
    // Adds a rule with default values and opens its pattern cell for typing. Until a pattern is
    // entered, rules() skips the row.
    connect(add, &QPushButton::clicked, this, [this] {
        addRow(HighlightRule());
        table_->setCurrentCell(table_->rowCount() - 1, kPattern);
        table_->editItem(table_->item(table_->rowCount() - 1, kPattern));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        // With no current row, nothing is removed, but the problem list is still recomputed.
        if (table_->currentRow() >= 0)
            table_->removeRow(table_->currentRow());
        showProblems();
    });
    connect(up, &QPushButton::clicked, this, [this] { moveRow(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveRow(1); });
    connect(colour, &QPushButton::clicked, this, &HighlightRulesDialog::chooseColour);
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == kColour) {
            // Colour text that does not parse clears the background. The blocker stops
            // setBackground from firing itemChanged again.
            const QColor colour(item->text().trimmed());
            const QSignalBlocker blocker(table_);
            item->setBackground(colour.isValid() ? QBrush(colour) : QBrush());
        }
        showProblems();
    });

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("lblRuleProblem"));
    problem_->setWordWrap(true);
    QDialogButtonBox* buttons = OkCancelButtons(this);

    QHBoxLayout* middle = WithButtonColumn(table_, {add, remove, up, down, colour});
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(middle);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    resize(640, 320);
    // Shows problems in the rules passed in before the user edits anything.
    showProblems();
}

void HighlightRulesDialog::addRow(const HighlightRule& rule) {
    const QSignalBlocker blocker(table_);
    const int row = table_->rowCount();
    table_->insertRow(row);
    table_->setItem(row, kPattern, new QTableWidgetItem(rule.pattern));
    table_->setItem(row, kRegex, CheckItem(rule.regularExpression));
    table_->setItem(row, kCase, CheckItem(rule.matchCase));
    // Opaque colours are written as "#rrggbb", others as "#aarrggbb", so alpha survives the round
    // trip through the text. For example, red at alpha 128 gives "#80ff0000".
    auto* colour = new QTableWidgetItem(rule.color.name(rule.color.alpha() == 255
                                                            ? QColor::HexRgb
                                                            : QColor::HexArgb));
    colour->setBackground(rule.color);
    table_->setItem(row, kColour, colour);
    table_->setItem(row, kWholeLine, CheckItem(rule.wholeLine));
}

QList<HighlightRule> HighlightRulesDialog::rules() const {
    QList<HighlightRule> rules;
    for (int row = 0; row < table_->rowCount(); ++row) {
        HighlightRule rule;
        rule.pattern = table_->item(row, kPattern) ? table_->item(row, kPattern)->text() : QString();
        // Rows with an empty pattern are dropped, so the returned list can be shorter than the
        // table.
        if (rule.pattern.isEmpty())
            continue;
        rule.regularExpression = Checked(table_, row, kRegex);
        rule.matchCase = Checked(table_, row, kCase);
        const QColor colour(table_->item(row, kColour) ? table_->item(row, kColour)->text().trimmed()
                                                       : QString());
        // Colour text that does not parse leaves the rule with HighlightRule's default colour.
        if (colour.isValid())
            rule.color = colour;
        rule.wholeLine = Checked(table_, row, kWholeLine);
        rules.append(rule);
    }
    return rules;
}

// by is −1 for Up and 1 for Down. No selection, or a move past either end, does nothing.
void HighlightRulesDialog::moveRow(int by) {
    const int row = table_->currentRow();
    const int to = row + by;
    if (row < 0 || to < 0 || to >= table_->rowCount())
        return;
    // Swaps the two rows cell by cell with signals blocked, so the swap does not fire itemChanged
    // for each cell.
    const QSignalBlocker blocker(table_);
    for (int column = 0; column < kColumns; ++column) {
        QTableWidgetItem* a = table_->takeItem(row, column);
        QTableWidgetItem* b = table_->takeItem(to, column);
        table_->setItem(row, column, b);
        table_->setItem(to, column, a);
    }
    table_->setCurrentCell(to, table_->currentColumn());
}

void HighlightRulesDialog::chooseColour() {
    const int row = table_->currentRow();
    if (row < 0)
        return;
    QTableWidgetItem* item = table_->item(row, kColour);
    // The picker opens on the colour currently typed in the cell.
    const QColor chosen = QColorDialog::getColor(QColor(item->text().trimmed()), this,
                                                 QStringLiteral("Rule colour"));
    if (chosen.isValid())
        item->setText(chosen.name());
}

void HighlightRulesDialog::showProblems() {
    QStringList problems;
    const QList<HighlightRule> all = rules();
    // Numbers count only rows with a pattern, because rules() skips empty ones. With an empty
    // second row, the table's third row is reported as "Rule 2".
    for (int i = 0; i < all.size(); ++i) {
        const QString problem = HighlightRuleProblem(all[i]);
        if (!problem.isEmpty())
            problems << QStringLiteral("Rule %1: %2").arg(i + 1).arg(problem);
    }
    problem_->setText(problems.join(u'\n'));
    // The label is hidden when there are no problems, so it takes no space in the layout.
    problem_->setVisible(!problems.isEmpty());
}
