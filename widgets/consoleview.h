#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>

#include <functional>
#include <vector>

class ConsoleLines;
class QTextDocument;

// A coloured stretch drawn over a line's own styles (a highlight rule, a find match).
struct LineDecoration {
    int start = 0;
    int length = 0;
    QColor foreground; // invalid: the text keeps its colour
    QColor background;
};

// A place in the console's text: an absolute line number (as ConsoleLines numbers them) and a
// character in that line.
struct ConsolePosition {
    qint64 line = 0;
    int column = 0;
    friend bool operator<(const ConsolePosition& a, const ConsolePosition& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    }
    friend bool operator==(const ConsolePosition& a, const ConsolePosition& b) {
        return a.line == b.line && a.column == b.column;
    }
};

// The console's view `txtTerminal`: draws the lines of a ConsoleLines, only the rows in view,
// in a fixed-pitch font. Every key that carries a character is reported as its byte
// (Windows-1252) and swallowed; the lines change only through the window. Dropped files are
// reported as paths. The view follows new lines while it shows the end; scrolled up, it holds
// its place and counts what came. Text is selected by mouse (drag, double-click a word,
// triple-click a line, Shift+click extends) and copied from the context menu or Ctrl+Insert.
class ConsoleView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConsoleView(QWidget* parent = nullptr);
    ~ConsoleView() override;

    // The lines to draw; the window calls linesChanged() after changing them.
    void setLines(ConsoleLines* lines);
    ConsoleLines* lines() const { return lines_; }
    void linesChanged();

    // Commands offered in the context menu after the view's own.
    void setExtraActions(const QList<QAction*>& actions) { extraActions_ = actions; }
    // Keys that belong to those commands rather than to the device (Ctrl+Shift+F, ...).
    void setCommandKeys(const QList<QKeySequence>& keys) { commandKeys_ = keys; }

    // The font the console is drawn in before zoom (the console's own font by default).
    static QFont DefaultFont();
    void setConsoleFont(const QFont& font);
    QFont consoleFont() const { return baseFont_; }
    // Zoom in steps of one point; Ctrl + mouse wheel changes it.
    int zoom() const { return zoom_; }
    void setZoom(int steps);

    // Extra colours for a line's text, asked for each line drawn.
    using Decorator = std::function<void(qint64 line, const QString& text,
                                         std::vector<LineDecoration>& decorations)>;
    void setDecorator(Decorator decorator);
    // Shows only these lines (in order) while set; an empty optional shows all.
    void setLineFilter(const std::vector<qint64>* lines);

    // Whether the view follows new lines; how many came while it did not.
    bool isFollowing() const { return following_; }
    qint64 newLinesWhileHeld() const { return heldNewLines_; }
    void followEnd();
    // Scrolls so that `line` shows (held), with `column` to `column + length` selected.
    void showLine(qint64 line, int column = 0, int length = 0);
    qint64 topLine() const;
    int visibleRows() const;

    bool hasSelection() const { return !(anchor_ == caret_); }
    ConsolePosition selectionStart() const;
    ConsolePosition selectionEnd() const;
    void select(const ConsolePosition& from, const ConsolePosition& to);
    // The line and character under a point of the viewport.
    ConsolePosition positionAtPoint(const QPoint& point) const;
    // Where a character is drawn, in viewport coordinates.
    QRect cellRect(qint64 line, int column) const;
    // The text screen readers get: the visible rows and the lines around them; `firstLine`
    // gets the number of its first line.
    QString textAround(qint64* firstLine) const;
    // Registers the accessible interface of the view (once per program).
    static void InstallAccessibility();
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copy();

    // Everything held, as plain text (lines joined by line breaks).
    QString toPlainText() const;
    // Everything held as a text document with the styles of the lines; once asked for, it is
    // kept up to date (for readers that want the styles, such as tests).
    QTextDocument* document();
    // Characters held, as a text document would count them.
    qsizetype characterCount() const;
    // The rows drawn by the last paint, for measuring.
    int rowsPainted() const { return rowsPainted_; }

signals:
    void keyTyped(int keyCode);
    void filesDropped(const QStringList& paths);
    // The view is about to be painted (it shows again after being covered).
    void aboutToPaint();
    // The lines shown changed.
    void textChanged();
    // Whether it follows, and the lines that came while it did not.
    void followChanged(bool following, qint64 newLines);
    // The zoom changed (Ctrl + wheel).
    void zoomChanged(int steps);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qsizetype rowCount() const;
    qint64 lineOfRow(qsizetype row) const;
    qsizetype rowOfLine(qint64 line) const;
    void updateMetrics();
    void updateScrollBars();
    void setTop(qsizetype row);
    ConsolePosition positionAt(const QPoint& point) const;
    void setFollowing(bool following);
    void selectWordAt(const ConsolePosition& at);
    void selectionChanged();
    void fillDocument();

    ConsoleLines* lines_ = nullptr;
    QList<QAction*> extraActions_;
    QList<QKeySequence> commandKeys_;
    QFont baseFont_;
    QFont font_;
    QFont boldFont_;
    int zoom_ = 0;
    qreal charWidth_ = 8; // pixels a column takes
    int lineHeight_ = 16;
    int ascent_ = 12;

    Decorator decorator_;
    const std::vector<qint64>* filter_ = nullptr;
    qsizetype topRow_ = 0;  // first row shown, counted from the first line held
    qint64 topLineNumber_ = 0; // the line at the top when held
    bool following_ = true;
    qint64 heldNewLines_ = 0;
    qint64 seenEnd_ = 0;
    qint64 seenFirst_ = 0;
    bool settingScroll_ = false;

    ConsolePosition anchor_;
    ConsolePosition caret_;
    bool selecting_ = false;
    QElapsedTimer doubleClicked_;
    int rowsPainted_ = 0;
    QTextDocument* document_ = nullptr;
};
