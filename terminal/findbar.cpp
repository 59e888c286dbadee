/*
 * Searches the console's lines for a query made of the text box, the mode list and Match case. A
 * LineMatcher is rebuilt on each query change, and queryChanged then recounts and jumps to the
 * first match from the view's top. go steps forward or backward from the current match and works
 * out its ordinal. recount and applyFilter keep the total and the "Only matching lines" filter
 * current, with linesChanged throttling them through a single-shot timer. Every search first
 * commits the lines, so the store holds what has just arrived.
 */
#include "terminal/findbar.h"

#include "text/consolelines.h"
#include "widgets/consoleview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTimer>
#include <QToolButton>

namespace {

// While lines keep arriving, the count and the filter are brought up to date at most this often.
constexpr int kRecountMs = 1000;

// The tooltip doubles as the accessible name, since the button's text is only a glyph.
QToolButton* Button(QWidget* parent, const char* name, const QString& text, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

FindBar::FindBar(ConsoleLines& lines, ConsoleView& view, QWidget* parent)
    : QWidget(parent), lines_(lines), view_(view) {
    setObjectName(QStringLiteral("fraFind"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    box_ = new QLineEdit(this);
    box_->setObjectName(QStringLiteral("txtFind"));
    box_->setAccessibleName(QStringLiteral("Find"));
    box_->setClearButtonEnabled(true);
    label->setBuddy(box_);
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("cmbFindMode"));
    mode_->setAccessibleName(QStringLiteral("Find as"));
    mode_->addItems({QStringLiteral("Text"), QStringLiteral("Regular expression"),
                     QStringLiteral("Hex bytes")});
    matchCase_ = new QCheckBox(QStringLiteral("Match case"), this);
    matchCase_->setObjectName(QStringLiteral("chkFindCase"));
    onlyMatching_ = new QCheckBox(QStringLiteral("Only matching lines"), this);
    onlyMatching_->setObjectName(QStringLiteral("chkFindOnlyMatching"));
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("lblFindCount"));
    // Space is reserved for the widest expected count, so the layout does not shift as the count
    // grows up to that size.
    count_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("999,999 of 999,999")));
    auto* previous = Button(this, "btnFindPrevious", QStringLiteral("\u25B2"),
                            QStringLiteral("Previous match (Shift+Enter)"));
    auto* next = Button(this, "btnFindNext", QStringLiteral("\u25BC"),
                        QStringLiteral("Next match (Enter)"));
    auto* close = Button(this, "btnFindClose", QStringLiteral("\u2715"),
                         QStringLiteral("Close the find bar (Esc)"));
    layout->addWidget(label);
    layout->addWidget(box_, 1);
    layout->addWidget(mode_);
    layout->addWidget(matchCase_);
    layout->addWidget(onlyMatching_);
    layout->addWidget(count_);
    layout->addWidget(previous);
    layout->addWidget(next);
    layout->addWidget(close);

    recountTimer_ = new QTimer(this);
    recountTimer_->setSingleShot(true);
    // The timer is single-shot, and linesChanged starts it only when it is idle. A burst of
    // arriving lines therefore gives one recount a second later.
    recountTimer_->setInterval(kRecountMs);
    connect(recountTimer_, &QTimer::timeout, this, &FindBar::recount);
    connect(box_, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    // query() casts the entry index to FindMode, so the entries' order must follow that
    // enumeration.
    connect(mode_, &QComboBox::currentIndexChanged, this, &FindBar::queryChanged);
    connect(matchCase_, &QCheckBox::toggled, this, &FindBar::queryChanged);
    // Toggling the filter only re-filters; the matches and the current match stay as they are.
    connect(onlyMatching_, &QCheckBox::toggled, this, &FindBar::applyFilter);
    connect(previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(close, &QToolButton::clicked, this, &FindBar::close);
    // The filter takes Enter, Shift+Enter and Esc from the text box.
    box_->installEventFilter(this);
    hide();
}

FindBar::~FindBar() = default;

// Reopening a bar that is already open only refocuses and selects the text, keeping the current
// match. A first opening rebuilds the query.
void FindBar::open() {
    const bool wasOpen = isOpen();
    show();
    box_->setFocus();
    box_->selectAll();
    if (!wasOpen)
        queryChanged();
}

// Dropping the line filter makes the view show every line again. The pending recount is stopped so
// it cannot refilter a closed bar.
void FindBar::close() {
    if (!isOpen())
        return;
    hide();
    recountTimer_->stop();
    view_.setLineFilter(nullptr);
    view_.setFocus();
    emit marksChanged();
    emit closed();
}

FindQuery FindBar::query() const {
    FindQuery query;
    query.needle = box_->text();
    query.mode = FindMode(mode_->currentIndex());
    query.matchCase = matchCase_->isChecked();
    return query;
}

void FindBar::queryChanged() {
    // With the current match cleared, go starts from the view's top, and the count reads "N
    // matches" until a match is found.
    matcher_ = std::make_unique<LineMatcher>(query());
    current_.reset();
    recount();
    // The first match at or after the top of the view shows at once.
    if (matcher_->canMatch())
        go(true);
    emit marksChanged();
}

// Returns without counting before any query exists or while the bar is closed; a query that cannot
// match counts 0.
void FindBar::recount() {
    if (!isOpen() || !matcher_)
        return;
    lines_.commit();
    total_ = matcher_->canMatch() ? CountMatches(lines_.store(), query()) : 0;
    applyFilter();
    count_->setText(countText());
}

void FindBar::applyFilter() {
    // When any condition fails, the filter is removed rather than left empty.
    if (!isOpen() || !onlyMatching_->isChecked() || !matcher_ || !matcher_->canMatch()) {
        view_.setLineFilter(nullptr);
        return;
    }
    lines_.commit();
    const QList<qint64> matching = MatchingLines(lines_.store(), query());
    // The view keeps a pointer to filter_, so the filter stays owned here, and each path that
    // turns filtering off hands the view null.
    filter_.assign(matching.begin(), matching.end());
    view_.setLineFilter(&filter_);
}

// The checks run in order: an empty box gives no text, then the matcher's problem text, then "No
// matches", then "1,234 matches" with no current match, else "3 of 1,234".
QString FindBar::countText() const {
    if (!matcher_ || box_->text().isEmpty())
        return QString();
    if (!matcher_->problem().isEmpty())
        return matcher_->problem();
    if (total_ == 0)
        return QStringLiteral("No matches");
    const QLocale english(QLocale::English);
    if (!current_)
        return QStringLiteral("%1 matches").arg(english.toString(qlonglong(total_)));
    return QStringLiteral("%1 of %2")
        .arg(english.toString(qlonglong(index_)), english.toString(qlonglong(total_)));
}

void FindBar::findNext() {
    go(true);
}

void FindBar::findPrevious() {
    go(false);
}

void FindBar::go(bool forward) {
    if (!matcher_ || !matcher_->canMatch())
        return;
    lines_.commit();
    const Scrollback& store = lines_.store();
    const FindQuery q = query();
    ScrollbackPosition from;
    // Forward searching starts one byte past the current match's start, so a later match
    // overlapping it is still found. Backward searching starts at its start, so only earlier
    // matches qualify.
    if (current_) {
        from = {current_->line, forward ? current_->start + 1 : current_->start};
    } else {
        // With no current match, forward searching starts at the view's top line (never before the
        // first kept line), and backward searching starts at the end.
        from = {forward ? std::max(view_.topLine(), lines_.firstLine()) : lines_.endLine(), 0};
    }
    const std::optional<ScrollbackMatch> found =
        forward ? FindNext(store, q, from) : FindPrevious(store, q, from);
    // With nothing found, the current match stays and only the count text is refreshed.
    if (!found) {
        count_->setText(countText());
        return;
    }
    current_ = found;
    // Its number among all matches: those of the lines before it and before it in its line.
    qsizetype before = 0;
    LineMatcher counter(q);
    // This is the found line's position within the store, counted from its first line number.
    const qsizetype index = qsizetype(found->line - store.firstLineNumber());
    store.forEachLine(0, index - 1, [&](qsizetype, QByteArrayView line) {
        before += counter.count(line);
        return true;
    });
    // Only matches starting before the found one count; returning false ends the walk there. For
    // example, 2 matches in earlier lines and 1 before it in its own line give index_ 4.
    counter.forEachMatch(store.lineView(index), [&](qsizetype start, qsizetype) {
        if (start >= found->start)
            return false;
        ++before;
        return true;
    });
    index_ = before + 1;
    // The view scrolls to the found line and marks the match's start and length.
    view_.showLine(found->line, int(found->start), int(found->length));
    count_->setText(countText());
}

// While closed this does nothing. An active timer is not restarted, so recounts come at most once
// per kRecountMs.
void FindBar::linesChanged() {
    if (isOpen() && !recountTimer_->isActive())
        recountTimer_->start();
}

// Enter goes forward and Shift+Enter goes backward, and Esc closes the bar. These keys are
// consumed so the line edit does not act on them as well.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == box_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            go(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
