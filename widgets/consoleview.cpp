/*
 * Draws a scrolling console of the text lines held by ConsoleLines, and handles typing, mouse
 * selection, file drops, zoom and accessibility for it. Rows map to lines either directly
 * (firstLine + row) or through a sorted list of line numbers. topRow_ and topLineNumber_ hold the
 * view's place; following_ keeps that place at the end as linesChanged reports new text, and when
 * not following the new lines are counted as held. paintEvent draws each row either as one plain
 * string or as stretches of one look, combining style runs, decorator output and the
 * anchor_/caret_ selection. Typed characters leave through keyTyped as bytes.
 * ConsoleViewAccessible exposes a window of text around the view through offsets that it converts
 * to and from line and column positions.
 */
#include "widgets/consoleview.h"

#include "model/codepage.h"
#include "text/consolelines.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kTabColumns = 8;

bool CarriesUrls(const QMimeData* data) {
    return data && data->hasUrls();
}

// Ctrl+1 ... Ctrl+9 send a terminal's stored commands. They are left to the shortcut map:
// where no command claims one, the key press comes to the view and is typed as before.
bool IsCommandKey(const QKeyEvent& key) {
    // The keypad modifier is masked off, so Ctrl with a keypad digit counts too. Any other added
    // modifier, such as Shift or Alt, excludes the key.
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
           key.key() >= Qt::Key_1 && key.key() <= Qt::Key_9;
}

// The columns a line's characters stand in: tabs reach to the next tab stop. `columns` gets
// one entry per character and one for the end; empty when the line has no tab (column =
// index).
QString ExpandTabs(const QString& text, std::vector<int>& columns) {
    columns.clear();
    if (!text.contains(u'\t'))
        return text;
    QString shown;
    shown.reserve(text.size() + kTabColumns);
    columns.reserve(size_t(text.size() + 1));
    // For "a\tb" the columns are [0, 1, 8, 9] and the shown text is "a", seven spaces and "b": the
    // tab at column 1 fills up to the stop at 8.
    for (const QChar c : text) {
        columns.push_back(int(shown.size()));
        if (c == u'\t')
            shown += QString(kTabColumns - shown.size() % kTabColumns, u' ');
        else
            shown += c;
    }
    columns.push_back(int(shown.size()));
    return shown;
}

// The part of a plain row drawn when only its first `columns` columns are in view: the whole
// row unless it is longer and made only of characters that take one cell each, unshaped
// (below U+0300), so that its beginning looks the same as that part of the whole row.
QString DrawnPart(const QString& row, int columns) {
    if (row.size() <= columns ||
        std::any_of(row.begin(), row.end(), [](QChar c) { return c.unicode() >= 0x300; }))
        return row;
    return row.left(columns);
}

int ColumnOf(const std::vector<int>& columns, int index) {
    // Indexes past the last entry advance one column each: with [0, 1, 8, 9], index 4 gives 10 and
    // index 5 gives 11. Without tabs the index is the column.
    if (columns.empty())
        return index;
    return index < int(columns.size()) ? columns[size_t(index)]
                                       : columns.back() + index - int(columns.size()) + 1;
}

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

} // namespace

QFont ConsoleView::DefaultFont() {
    // Uses a named monospace family when the font database has it and the system fixed font
    // otherwise, then forces 8.25 points, normal weight and upright.
    QFont font(QStringLiteral("BPmono"));
    if (!QFontDatabase::families().contains(font.family()))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallAccessibility();
    setObjectName(QStringLiteral("txtTerminal"));
    setAccessibleName(QStringLiteral("txtTerminal"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills the whole exposed area itself, so the viewport can be marked opaque and Qt
    // skips clearing it.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setConsoleFont(DefaultFont());
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // settingScroll_ is set while updateScrollBars moves the bar, so only a move by the user
        // changes whether the view follows.
        if (settingScroll_)
            return;
        // The user moved the bar: at the end the view follows, anywhere else it holds.
        setFollowing(value >= verticalScrollBar()->maximum());
    });
}

ConsoleView::~ConsoleView() = default;

void ConsoleView::setLines(ConsoleLines* lines) {
    lines_ = lines;
    // seenEnd_ starts at the current end, so lines already present are never counted as held new
    // lines.
    seenEnd_ = lines_ ? lines_->endLine() : 0;
    linesChanged();
    viewport()->update();
}

void ConsoleView::setConsoleFont(const QFont& font) {
    baseFont_ = font;
    setZoom(zoom_);
}

void ConsoleView::setZoom(int steps) {
    // Zoom steps are points added to the base size; 9 is used when the base font has no point
    // size. The lower clamp keeps the size at least 4 points: with 8.25 the lowest step is -4,
    // giving 4.25. The font is rebuilt even when the step is unchanged, which setConsoleFont
    // relies on, but zoomChanged is emitted only on a change.
    const qreal base = baseFont_.pointSizeF() > 0 ? baseFont_.pointSizeF() : 9;
    steps = std::clamp(steps, int(4 - base), 40);
    const bool changed = steps != zoom_;
    zoom_ = steps;
    font_ = baseFont_;
    font_.setPointSizeF(base + steps);
    setFont(font_);
    boldFont_ = font_;
    boldFont_.setWeight(QFont::Bold);
    updateMetrics();
    if (changed)
        emit zoomChanged(zoom_);
}

void ConsoleView::updateMetrics() {
    const QFontMetrics metrics(font_);
    // The true pitch, not rounded: a row drawn whole and its stretches drawn apart line up.
    charWidth_ = std::max<qreal>(1, QFontMetricsF(font_).horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, metrics.height());
    ascent_ = metrics.ascent();
    // Another row height shows another number of rows: a view that follows keeps the end.
    setTop(following_ ? rowCount() : topRow_);
    updateScrollBars();
    viewport()->update();
}

void ConsoleView::setDecorator(Decorator decorator) {
    decorator_ = std::move(decorator);
    viewport()->update();
}

void ConsoleView::setLineFilter(const std::vector<qint64>* lines) {
    // The list is read on every paint and searched with lower_bound, so it must be sorted
    // ascending and stay valid while set. Setting a filter stops following and goes to the first
    // row; passing null shows all lines again.
    filter_ = lines;
    if (filter_)
        setFollowing(false);
    topRow_ = 0;
    updateScrollBars();
    viewport()->update();
}

qsizetype ConsoleView::rowCount() const {
    if (filter_)
        return qsizetype(filter_->size());
    return lines_ ? lines_->lineCount() : 0;
}

qint64 ConsoleView::lineOfRow(qsizetype row) const {
    if (filter_)
        return row >= 0 && row < qsizetype(filter_->size()) ? (*filter_)[size_t(row)] : -1;
    return lines_ ? lines_->firstLine() + row : row;
}

qsizetype ConsoleView::rowOfLine(qint64 line) const {
    if (filter_) {
        const auto it = std::lower_bound(filter_->begin(), filter_->end(), line);
        return qsizetype(it - filter_->begin());
    }
    return lines_ ? qsizetype(line - lines_->firstLine()) : 0;
}

int ConsoleView::visibleRows() const {
    // Counts only whole rows, and never fewer than one.
    return std::max(1, viewport()->height() / lineHeight_);
}

qint64 ConsoleView::topLine() const {
    return lineOfRow(topRow_);
}

void ConsoleView::updateScrollBars() {
    // settingScroll_ keeps the scroll-bar lambda and scrollContentsBy from reacting to these
    // programmatic changes.
    settingScroll_ = true;
    const qsizetype rows = rowCount();
    const int page = visibleRows();
    QScrollBar* bar = verticalScrollBar();
    // The vertical bar counts rows and is capped at INT_MAX because rows are qsizetype.
    bar->setRange(0, int(std::min<qsizetype>(std::max<qsizetype>(0, rows - page), INT_MAX)));
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(int(topRow_));
    const int longest = lines_ ? lines_->longestLine() : 0;
    QScrollBar* across = horizontalScrollBar();
    // The horizontal bar counts pixels, with one extra cell for the selected line-break cell:
    // longest 100 and width 7.5 give ceil(101 × 7.5) = 758, so a 600-pixel viewport gets the range
    // 0 to 158.
    across->setRange(0, std::max(0, int(std::ceil((longest + 1) * charWidth_)) -
                                        viewport()->width()));
    across->setPageStep(viewport()->width());
    across->setSingleStep(int(std::ceil(charWidth_)));
    settingScroll_ = false;
}

void ConsoleView::setTop(qsizetype row) {
    // The clamp keeps the last page full: with 1000 rows and 40 visible, the top row is at most
    // 960. Passing rowCount() is how callers ask for the end. topLineNumber_ lets linesChanged
    // find the same line after lines drop off the front.
    row = std::clamp<qsizetype>(row, 0, std::max<qsizetype>(0, rowCount() - visibleRows()));
    topRow_ = row;
    topLineNumber_ = lineOfRow(row);
}

void ConsoleView::setFollowing(bool following) {
    // followChanged is emitted only on a change. Resuming following clears the held count.
    if (following == following_)
        return;
    following_ = following;
    if (following_)
        heldNewLines_ = 0;
    emit followChanged(following_, heldNewLines_);
}

void ConsoleView::followEnd() {
    setFollowing(true);
    setTop(rowCount());
    updateScrollBars();
    viewport()->update();
}

void ConsoleView::showLine(qint64 line, int column, int length) {
    setFollowing(false);
    // Puts the line in the middle of the view and selects the span [column, column + length).
    setTop(rowOfLine(line) - visibleRows() / 2);
    anchor_ = {line, column};
    caret_ = {line, column + length};
    const int x = int(column * charWidth_);
    QScrollBar* across = horizontalScrollBar();
    // Scrolls sideways only when the span is not fully in view, and then puts it a third of the
    // way in: column 200 at 8 pixels and a 900-pixel viewport give the value 1300.
    if (x < across->value() ||
        x + int(length * charWidth_) > across->value() + viewport()->width())
        across->setValue(std::max(0, x - viewport()->width() / 3));
    updateScrollBars();
    viewport()->update();
    selectionChanged();
}

void ConsoleView::linesChanged() {
    if (!lines_)
        return;
    // Covers three cases. With a filter, the top row stays where it is. When following, the view
    // jumps to the end. Otherwise the lines added past seenEnd_ count as held, and the old top
    // line is kept, or the first remaining line if it was dropped.
    const qint64 end = lines_->endLine();
    const qint64 oldTop = topLineNumber_;
    if (filter_) {
        setTop(topRow_);
    } else if (following_) {
        setTop(rowCount());
    } else {
        heldNewLines_ += std::max<qint64>(0, end - seenEnd_);
        setTop(rowOfLine(std::max(topLineNumber_, lines_->firstLine())));
        emit followChanged(false, heldNewLines_);
    }
    seenEnd_ = end;
    updateScrollBars();
    // Rows that moved are moved as pixels; only the rows whose lines changed are drawn anew.
    const qint64 moved = topLineNumber_ - oldTop;
    const int rows = visibleRows() + 1;
    // A forward move shorter than a page shifts the pixels up, then repaints from the first
    // changed row down. With moved = 3 and changedFrom 10 lines after the new top, everything from
    // row 10 down is redrawn.
    if (filter_ || moved < 0 || moved >= rows) {
        viewport()->update();
    } else {
        if (moved > 0)
            viewport()->scroll(0, -int(moved) * lineHeight_);
        const qint64 changed = lines_->changedFrom();
        const qint64 firstChangedRow = changed - topLineNumber_;
        if (firstChangedRow < rows) {
            const int y = int(std::max<qint64>(0, firstChangedRow)) * lineHeight_;
            viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
        }
    }
    // changedFrom is read before markSeen is called.
    const bool changed = lines_->changedFrom() < end || moved != 0;
    lines_->markSeen();
    if (changed)
        emit textChanged();
    // A document once asked for is kept up to date from then on.
    if (document_ && changed)
        fillDocument();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::TextUpdated);
        QAccessible::updateAccessibility(&event);
    }
}

void ConsoleView::scrollContentsBy(int dx, int dy) {
    if (settingScroll_)
        return;
    if (dy != 0) {
        // The vertical bar's value is the top row. A move smaller than a page shifts the pixels; a
        // larger one repaints everything.
        const qsizetype before = topRow_;
        setTop(verticalScrollBar()->value());
        const qsizetype rows = topRow_ - before;
        if (std::abs(rows) < visibleRows())
            viewport()->scroll(0, -int(rows) * lineHeight_);
        else
            viewport()->update();
    }
    if (dx != 0)
        viewport()->scroll(dx, 0);
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A following view stays at the end. Any other view only re-clamps its top row for the new
    // number of visible rows.
    if (following_)
        setTop(rowCount());
    else
        setTop(topRow_);
    updateScrollBars();
}

void ConsoleView::paintEvent(QPaintEvent* event) {
    emit aboutToPaint();
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().base());
    rowsPainted_ = 0;
    if (!lines_)
        return;
    const QColor text = palette().text().color();
    const QColor highlight = palette().highlight().color();
    const QColor highlightText = palette().highlightedText().color();
    const int x0 = -horizontalScrollBar()->value();
    // Only the rows that the exposed area touches are drawn, so a partial repaint from
    // linesChanged costs only those rows.
    const int firstRow = area.top() / lineHeight_;
    const int lastRow = area.bottom() / lineHeight_;
    const ConsolePosition from = std::min(anchor_, caret_);
    const ConsolePosition to = std::max(anchor_, caret_);
    std::vector<StyleRun> runs;
    std::vector<LineDecoration> decorations;
    std::vector<int> columns;
    // Per character: foreground, background, bold; filled only for lines that need them.
    std::vector<QColor> foregrounds, backgrounds;
    std::vector<char> bolds;
    // With a fixed pitch a plain row is drawn only as far as the area reaches (a console
    // partly covered by another window shows only its left part), and two columns more for
    // glyphs that reach over their cells.
    int areaColumns = INT_MAX;
    if (QFontInfo(font_).fixedPitch()) {
        // The area edge is converted to a column past the horizontal scroll: right edge 639,
        // scroll 80 and width 8 give (640 + 80) / 8 + 2 = 92 columns.
        areaColumns = int((area.right() + 1 - x0) / charWidth_) + 2;
    }
    for (int row = firstRow; row <= lastRow; ++row) {
        const qsizetype index = topRow_ + row;
        if (index >= rowCount())
            break;
        const qint64 line = lineOfRow(index);
        const QString original = lines_->lineText(line);
        lines_->lineRuns(line, runs);
        decorations.clear();
        if (decorator_)
            decorator_(line, original, decorations);
        // The columns are character indexes in the original line. Lines before the selection get
        // from = INT_MAX and lines after it get to = -1, so `selected` is false for them.
        const int selectFrom = line < from.line ? INT_MAX : line == from.line ? from.column : 0;
        const int selectTo = line > to.line ? -1 : line == to.line ? to.column : INT_MAX;
        const bool selected = hasSelection() && selectFrom < selectTo &&
                              selectTo > 0 && selectFrom <= original.size();
        const QString shown = ExpandTabs(original, columns);
        const int y = row * lineHeight_;
        ++rowsPainted_;
        // A row with no style runs, no decorations and no selection takes the fast path: one
        // drawText in the plain font and colour.
        if (runs.empty() && decorations.empty() && !selected) {
            painter.setPen(text);
            painter.setFont(font_);
            painter.drawText(x0, y + ascent_, DrawnPart(shown, areaColumns));
            continue;
        }
        // The per-character arrays are indexed by original characters, not by expanded columns.
        // Style runs are applied first, then decorations, then the selection, so a later layer
        // overrides an earlier one.
        const auto count = size_t(original.size());
        foregrounds.assign(count, text);
        backgrounds.assign(count, QColor());
        bolds.assign(count, 0);
        for (const StyleRun& run : runs) {
            const QTextCharFormat& style = lines_->style(run.style);
            const QColor fg = style.foreground().style() != Qt::NoBrush
                                  ? style.foreground().color()
                                  : QColor();
            const QColor bg = style.background().style() != Qt::NoBrush
                                  ? style.background().color()
                                  : QColor();
            const bool bold = style.fontWeight() >= QFont::Bold;
            // Runs and decorations are clipped to the line's length, so a run that reaches past
            // the end stays inside the arrays.
            const int end = int(std::min<qint64>(qint64(run.start) + run.length, qint64(count)));
            for (int i = run.start; i < end; ++i) {
                if (fg.isValid())
                    foregrounds[size_t(i)] = fg;
                if (bg.isValid())
                    backgrounds[size_t(i)] = bg;
                bolds[size_t(i)] = bold;
            }
        }
        for (const LineDecoration& d : decorations) {
            const int end = std::min(d.start + d.length, int(count));
            for (int i = std::max(0, d.start); i < end; ++i) {
                if (d.foreground.isValid())
                    foregrounds[size_t(i)] = d.foreground;
                if (d.background.isValid())
                    backgrounds[size_t(i)] = d.background;
            }
        }
        if (selected) {
            const int end = std::min(selectTo, int(count));
            for (int i = std::max(0, selectFrom); i < end; ++i) {
                foregrounds[size_t(i)] = highlightText;
                backgrounds[size_t(i)] = highlight;
            }
            // The line break of a selected line shows as one selected cell.
            if (selectTo > int(count)) {
                // The line-break cell sits right after the last character's column, so a tab at
                // the end pushes it to the next tab stop.
                const int column = ColumnOf(columns, int(count));
                painter.fillRect(QRectF(x0 + column * charWidth_, y, charWidth_, lineHeight_),
                                 highlight);
            }
        }
        // Stretches of one look are drawn together.
        for (size_t i = 0; i < count;) {
            // Grows a stretch while the colours and weight stay the same. Its shown text is cut by
            // expanded columns, so a tab inside a stretch is drawn as its spaces and the
            // background spans the whole tab.
            size_t j = i + 1;
            while (j < count && foregrounds[j] == foregrounds[i] &&
                   backgrounds[j] == backgrounds[i] && bolds[j] == bolds[i])
                ++j;
            const int left = ColumnOf(columns, int(i));
            const int right = ColumnOf(columns, int(j));
            const qreal x = x0 + left * charWidth_;
            if (backgrounds[i].isValid())
                painter.fillRect(QRectF(x, y, (right - left) * charWidth_, lineHeight_),
                                 backgrounds[i]);
            painter.setPen(foregrounds[i]);
            painter.setFont(bolds[i] ? boldFont_ : font_);
            painter.drawText(QPointF(x, y + ascent_), shown.mid(left, right - left));
            i = j;
        }
    }
}

bool ConsoleView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // A typed character (Ctrl+C included) belongs to the terminal, not to a shortcut;
        // the console's own commands keep their keys.
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a key press instead of firing a
        // shortcut. Keys without text, Alt combinations, Ctrl+1 to Ctrl+9 and the keys listed in
        // commandKeys_ are left to the shortcut map.
        const QKeySequence pressed(key->keyCombination());
        const bool command = std::any_of(commandKeys_.begin(), commandKeys_.end(),
                                         [&](const QKeySequence& k) { return k == pressed; });
        if (!key->text().isEmpty() && !(key->modifiers() & Qt::AltModifier) &&
            !IsCommandKey(*key) && !command) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab go to the device instead of moving the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Tab is handled here, before the base class event, because the base class would use
            // it to move the focus.
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    // Ctrl+Insert copies in every case and is never sent.
    if (key == Qt::Key_Insert && (modifiers & Qt::ControlModifier)) {
        copy();
        event->accept();
        return;
    }
    if (text.isEmpty()) {
        // No character: the keys that move through the text scroll the view.
        QScrollBar* bar = verticalScrollBar();
        switch (key) {
        case Qt::Key_End:
            followEnd();
            break;
        case Qt::Key_Home:
            // Home stops following before moving to the top, so the bar's value-changed handler
            // does not have to decide it.
            setFollowing(false);
            bar->setValue(0);
            break;
        case Qt::Key_PageUp:
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            break;
        case Qt::Key_PageDown:
            bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            break;
        case Qt::Key_Up:
            bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Down:
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        case Qt::Key_Left:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        default:
            QAbstractScrollArea::keyPressEvent(event);
            return;
        }
        event->accept();
        return;
    }
    // Alt combinations belong to the window system and the menus; nothing is sent for them.
    // Ctrl+Alt is AltGr on Windows and types its character.
    if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // Ctrl with a letter (and @ [ \\ ] ^ _) types the control code, whatever text the
    // platform reports for the combination.
    const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    // Qt::Key_At to Qt::Key_Underscore are consecutive codes, so subtracting Key_At gives the
    // control code: Ctrl+A sends 1, Ctrl+@ sends 0 and Ctrl+[ sends 27.
    if (control && key >= Qt::Key_At && key <= Qt::Key_Underscore) {
        emit keyTyped(key - Qt::Key_At);
    } else {
        // Other text is converted with ToCodePage and sent one byte at a time.
        const QByteArray bytes = ToCodePage(text);
        for (const char byte : bytes)
            emit keyTyped(static_cast<unsigned char>(byte));
    }
    event->accept();
}

void ConsoleView::dragEnterEvent(QDragEnterEvent* event) {
    // A drag is accepted only when it carries URLs; the drop then keeps just the local files.
    if (CarriesUrls(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ConsoleView::dragMoveEvent(QDragMoveEvent* event) {
    if (CarriesUrls(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ConsoleView::dropEvent(QDropEvent* event) {
    QStringList paths;
    if (CarriesUrls(event->mimeData())) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
        }
    }
    // The drop is accepted even when none of its URLs is a local file; filesDropped is emitted
    // only when at least one is.
    event->acceptProposedAction();
    if (!paths.isEmpty())
        emit filesDropped(paths);
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu lives on the stack and exec blocks until it closes. Copy is enabled only while text
    // is selected, and any extra actions follow a separator.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QStringLiteral("&Copy"), this, &ConsoleView::copy);
    copyAction->setObjectName(QStringLiteral("actCopy"));
    copyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    copyAction->setEnabled(hasSelection());
    QAction* all = menu.addAction(QStringLiteral("Select All"), this, &ConsoleView::selectAll);
    all->setObjectName(QStringLiteral("actSelectAll"));
    if (!extraActions_.isEmpty()) {
        menu.addSeparator();
        menu.addActions(extraActions_);
    }
    menu.exec(event->globalPos());
}

ConsolePosition ConsoleView::positionAt(const QPoint& point) const {
    // Points above the view or past the last row clamp to the first or the last row.
    const qsizetype row =
        std::clamp<qsizetype>(topRow_ + std::max(0, point.y()) / lineHeight_, 0,
                              std::max<qsizetype>(0, rowCount() - 1));
    const qint64 line = lineOfRow(row);
    if (!lines_ || line < 0)
        return {0, 0};
    const QString text = lines_->lineText(line);
    std::vector<int> columns;
    ExpandTabs(text, columns);
    const int x = point.x() + horizontalScrollBar()->value();
    // The nearer edge of the character under the point.
    const int column = std::max(0, int((x + charWidth_ / 2) / charWidth_));
    int index = 0;
    // Finds the character whose expanded span holds the column. On a tab, a point nearer its right
    // edge moves past it: in "a\tb" (columns [0, 1, 8, 9]), column 6 gives index 2, because 8 − 6
    // < 6 − 1.
    while (index < text.size() && ColumnOf(columns, index + 1) <= column)
        ++index;
    if (index < text.size() && ColumnOf(columns, index) < column &&
        columns.empty() == false && ColumnOf(columns, index + 1) - column <
                                        column - ColumnOf(columns, index))
        ++index;
    return {line, std::min(index, int(text.size()))};
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const ConsolePosition at = positionAt(event->position().toPoint());
    // A press soon after a double-click on the same spot selects the whole line.
    if (doubleClicked_.isValid() &&
        doubleClicked_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
        at.line == anchor_.line && at.column >= anchor_.column && at.column <= caret_.column) {
        doubleClicked_.invalidate();
        anchor_ = {at.line, 0};
        caret_ = {at.line, int(lines_ ? lines_->lineText(at.line).size() : 0) + 1};
        selecting_ = false;
        selectionChanged();
        return;
    }
    // Shift keeps the anchor and moves only the caret, extending the selection.
    if (event->modifiers() & Qt::ShiftModifier)
        caret_ = at;
    else
        anchor_ = caret_ = at;
    selecting_ = true;
    selectionChanged();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_)
        return;
    const QPoint point = event->position().toPoint();
    // Dragging past the edges scrolls.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    caret_ = positionAt(point);
    selectionChanged();
}

void ConsoleView::mouseReleaseEvent(QMouseEvent* event) {
    Q_UNUSED(event);
    selecting_ = false;
    // Where the platform has a primary selection, the finished selection is also placed there.
    if (hasSelection() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    selectWordAt(positionAt(event->position().toPoint()));
    // The timer starts after the word is selected; mousePressEvent uses it to recognise a triple
    // click.
    doubleClicked_.start();
}

void ConsoleView::selectWordAt(const ConsolePosition& at) {
    if (!lines_)
        return;
    const QString text = lines_->lineText(at.line);
    int start = std::min(at.column, int(text.size()));
    int end = start;
    // On a non-word character right after a word, the word before it is taken: in "foo bar",
    // column 3 (the space) selects "foo", columns 0 to 3. Where there is no word at all, one
    // character is selected.
    if (start < text.size() && !IsWordChar(text.at(start)) && start > 0 &&
        IsWordChar(text.at(start - 1)))
        --start, --end;
    while (start > 0 && IsWordChar(text.at(start - 1)))
        --start;
    while (end < text.size() && IsWordChar(text.at(end)))
        ++end;
    if (end == start && end < text.size())
        ++end;
    anchor_ = {at.line, start};
    caret_ = {at.line, end};
    selecting_ = false;
    selectionChanged();
}

void ConsoleView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Each wheel event changes the zoom by exactly one step, whatever the size of its delta.
        const int delta = event->angleDelta().y();
        if (delta != 0)
            setZoom(zoom_ + (delta > 0 ? 1 : -1));
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void ConsoleView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // paintEvent reads its colours from the palette on every paint, so a repaint is enough to
    // apply new colours.
    if (event->type() == QEvent::PaletteChange)
        viewport()->update();
}

void ConsoleView::selectionChanged() {
    // The whole viewport is repainted because the old selection's extent is not kept. The
    // accessibility event carries no offsets.
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(this, 0, 0);
        QAccessible::updateAccessibility(&event);
    }
}

QString ConsoleView::selectedText() const {
    if (!lines_ || !hasSelection())
        return QString();
    const ConsolePosition from = std::min(anchor_, caret_);
    const ConsolePosition to = std::max(anchor_, caret_);
    QString text;
    // Only lines still held are copied. A line whose selection reaches past its last character
    // adds a line break, unless it is the last held line.
    for (qint64 line = std::max(from.line, lines_->firstLine());
         line <= to.line && line < lines_->endLine(); ++line) {
        const QString whole = lines_->lineText(line);
        const int start = line == from.line ? std::min(from.column, int(whole.size())) : 0;
        const int end = line == to.line ? to.column : int(whole.size()) + 1;
        text += whole.mid(start, std::min(end, int(whole.size())) - start);
        if (end > whole.size() && line + 1 < lines_->endLine() && line < to.line + 1 &&
            !(line == to.line && end <= whole.size()))
            text += u'\n';
    }
    return text;
}

void ConsoleView::selectAll() {
    if (!lines_)
        return;
    anchor_ = {lines_->firstLine(), 0};
    const qint64 last = lines_->endLine() - 1;
    // The caret stops at the end of the last line, so its line-break cell is not selected.
    caret_ = {last, int(lines_->lineText(last).size())};
    selectionChanged();
}

void ConsoleView::clearSelection() {
    // Collapses the selection onto the caret.
    anchor_ = caret_;
    selectionChanged();
}

void ConsoleView::copy() {
    if (hasSelection())
        QApplication::clipboard()->setText(selectedText());
}

QString ConsoleView::toPlainText() const {
    return lines_ ? lines_->text() : QString();
}

qsizetype ConsoleView::characterCount() const {
    // The count is one more than the text length, and is also 1 when there are no lines.
    if (!lines_)
        return 1;
    return lines_->text().size() + 1;
}

QTextDocument* ConsoleView::document() {
    // The document is created on first request and owned by the view as its child. From then on
    // linesChanged rebuilds it after every change.
    if (!document_) {
        document_ = new QTextDocument(this);
        fillDocument();
    }
    return document_;
}

void ConsoleView::fillDocument() {
    // Rebuilds from scratch. Text between runs gets an empty format, and lines are joined by "\n"
    // with none after the last.
    document_->clear();
    if (!lines_)
        return;
    QTextCursor cursor(document_);
    std::vector<StyleRun> runs;
    for (qint64 line = lines_->firstLine(); line < lines_->endLine(); ++line) {
        const QString text = lines_->lineText(line);
        lines_->lineRuns(line, runs);
        int at = 0;
        for (const StyleRun& run : runs) {
            const int start = std::min(run.start, int(text.size()));
            const int end = int(std::min<qint64>(qint64(run.start) + run.length, text.size()));
            cursor.insertText(text.mid(at, start - at), QTextCharFormat());
            cursor.insertText(text.mid(start, end - start), lines_->style(run.style));
            at = end;
        }
        cursor.insertText(text.mid(at), QTextCharFormat());
        if (line + 1 < lines_->endLine())
            cursor.insertText(QStringLiteral("\n"), QTextCharFormat());
    }
}

QString ConsoleView::textAround(qint64* firstLine) const {
    constexpr qint64 kAround = 200;
    if (!lines_) {
        *firstLine = 0;
        return QString();
    }
    const qint64 top = topLine() < 0 ? lines_->firstLine() : topLine();
    const qint64 first = std::max(lines_->firstLine(), top - kAround);
    const qint64 end = std::min(lines_->endLine(), top + visibleRows() + kAround);
    *firstLine = first;
    QString text;
    for (qint64 line = first; line < end; ++line) {
        if (line > first)
            text += u'\n';
        text += lines_->lineText(line);
    }
    return text;
}

QRect ConsoleView::cellRect(qint64 line, int column) const {
    // Gives viewport coordinates. The row is negative or past the view when the line is off
    // screen.
    const qsizetype row = rowOfLine(line) - topRow_;
    return QRect(int(column * charWidth_) - horizontalScrollBar()->value(), int(row) * lineHeight_,
                 int(std::ceil(charWidth_)), lineHeight_);
}

namespace {

// The console's text for screen readers and outside tests: the visible rows and the lines
// around them, read-only, with the selection.
class ConsoleViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ConsoleViewAccessible(ConsoleView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // The text and where its lines start.
    QString all(qint64* first = nullptr) const {
        qint64 line = 0;
        // The window is rebuilt from the view on every call, so offsets always refer to where the
        // view is now.
        const QString text = view()->textAround(&line);
        if (first)
            *first = line;
        return text;
    }
    // Offset of a line and column in all(), clamped.
    int offsetOf(const ConsolePosition& at) const {
        // Walks line breaks from the window's first line. A line before the window gives 0, a line
        // after it gives the text's end, and the column is clamped to its line's end: in "ab\ncd",
        // line first + 1 at column 5 gives offset 5.
        qint64 first = 0;
        const QString text = all(&first);
        int offset = 0;
        qint64 line = first;
        while (line < at.line && offset <= text.size()) {
            const qsizetype next = text.indexOf(u'\n', offset);
            if (next < 0)
                return int(text.size());
            offset = int(next) + 1;
            ++line;
        }
        if (at.line < first)
            return 0;
        const qsizetype lineEnd = text.indexOf(u'\n', offset);
        return std::min(offset + at.column, int(lineEnd < 0 ? text.size() : lineEnd));
    }
    ConsolePosition positionOf(int offset) const {
        // The inverse of offsetOf inside the window: in "ab\ncd", offset 4 gives line first + 1,
        // column 1.
        qint64 first = 0;
        const QString text = all(&first);
        offset = std::clamp(offset, 0, int(text.size()));
        const qint64 line = first + text.left(offset).count(u'\n');
        // (lastIndexOf from -1 would search from the end.)
        const qsizetype lineStart = offset > 0 ? text.lastIndexOf(u'\n', offset - 1) + 1 : 0;
        return {line, int(offset - lineStart)};
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // At most one selection exists, with index 0.
        if (selectionIndex != 0 || !view()->hasSelection())
            return;
        *startOffset = offsetOf(view()->selectionStart());
        *endOffset = offsetOf(view()->selectionEnd());
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0)
            view()->clearSelection();
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0)
            view()->select(positionOf(startOffset), positionOf(endOffset));
    }
    int cursorPosition() const override { return offsetOf(view()->selectionEnd()); }
    void setCursorPosition(int position) override { Q_UNUSED(position); }
    QString text(int startOffset, int endOffset) const override {
        const QString text = all();
        // A negative end, or one past the text, means up to the end.
        if (endOffset < 0 || endOffset > text.size())
            endOffset = int(text.size());
        startOffset = std::clamp(startOffset, 0, endOffset);
        return text.mid(startOffset, endOffset - startOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return around(offset, type, startOffset, endOffset, 0);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        return around(offset, type, startOffset, endOffset, -1);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        return around(offset, type, startOffset, endOffset, 1);
    }
    int characterCount() const override { return int(all().size()); }
    QRect characterRect(int offset) const override {
        const ConsolePosition at = positionOf(offset);
        const QRect cell = view()->cellRect(at.line, at.column);
        // The cell is converted to global screen coordinates, as the accessibility interface
        // expects.
        return QRect(view()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        // A point outside the viewport gives -1.
        if (!view()->viewport()->rect().contains(local))
            return -1;
        return offsetOf(view()->positionAtPoint(local));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        const ConsolePosition at = positionOf(startIndex);
        // A negative span is treated as length 0.
        view()->showLine(at.line, at.column, std::max(0, endIndex - startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    ConsoleView* view() const { return static_cast<ConsoleView*>(widget()); }

    // The character, word or line at `offset`, or the one before or after it (`step`).
    QString around(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                   int* endOffset, int step) const {
        // A word is a run of non-spaces together with the spaces after it. A line includes its
        // line break. In "ab cd", offset 1 gives "ab " (0 to 3), and the unit after it is "cd".
        const QString text = all();
        const int size = int(text.size());
        *startOffset = *endOffset = -1;
        if (size == 0)
            return QString();
        offset = std::clamp(offset, 0, size);
        const auto unit = [&](int at, int* start, int* end) {
            switch (type) {
            case QAccessible::CharBoundary:
                *start = at;
                *end = std::min(at + 1, size);
                break;
            case QAccessible::WordBoundary: {
                int s = at, e = at;
                const auto word = [&](int i) { return i >= 0 && i < size && !text.at(i).isSpace(); };
                while (word(s - 1))
                    --s;
                while (word(e))
                    ++e;
                while (e < size && !word(e))
                    ++e;
                *start = s;
                *end = e;
                break;
            }
            case QAccessible::LineBoundary:
            case QAccessible::SentenceBoundary:
            case QAccessible::ParagraphBoundary: {
                *start = at > 0 ? int(text.lastIndexOf(u'\n', at - 1) + 1) : 0;
                const qsizetype lf = text.indexOf(u'\n', at);
                *end = lf < 0 ? size : int(lf) + 1;
                break;
            }
            case QAccessible::NoBoundary:
                *start = 0;
                *end = size;
                break;
            }
        };
        int start = 0, end = 0;
        unit(offset, &start, &end);
        // The unit before is the one holding the character just before `start`; the unit after is
        // the one starting at `end`. Neither exists at the text's edges.
        if (step < 0) {
            if (start <= 0)
                return QString();
            unit(start - 1, &start, &end);
        } else if (step > 0) {
            if (end >= size)
                return QString();
            unit(end, &start, &end);
        }
        *startOffset = start;
        *endOffset = end;
        return text.mid(start, end - start);
    }
};

QAccessibleInterface* ConsoleViewAccessibleFactory(const QString& className, QObject* object) {
    // Matches by class name, then casts only after checking that the object is a widget.
    if (className == QLatin1String("ConsoleView") && object && object->isWidgetType())
        return new ConsoleViewAccessible(static_cast<ConsoleView*>(object));
    return nullptr;
}

} // namespace

void ConsoleView::InstallAccessibility() {
    // A function-local static makes the factory install once, on first construction.
    static const bool installed = [] {
        QAccessible::installFactory(ConsoleViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

ConsolePosition ConsoleView::selectionStart() const {
    // selectionStart and selectionEnd order the anchor and caret with ConsolePosition's
    // comparison, so they hold whichever way the selection was dragged.
    return std::min(anchor_, caret_);
}

ConsolePosition ConsoleView::selectionEnd() const {
    return std::max(anchor_, caret_);
}

void ConsoleView::select(const ConsolePosition& from, const ConsolePosition& to) {
    // Stores the ends as given, without ordering them.
    anchor_ = from;
    caret_ = to;
    selectionChanged();
}

ConsolePosition ConsoleView::positionAtPoint(const QPoint& point) const {
    // Public access to positionAt for the accessibility interface.
    return positionAt(point);
}
