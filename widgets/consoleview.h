#pragma once

#include <QPlainTextEdit>

// The console's text view `txtTerminal`: read-only for typing, no wrap, fixed-pitch font.
// Every key that carries a character is reported as its byte (Windows-1252) and swallowed;
// the text changes only through the window's refresh. Dropped files are reported as paths.
class ConsoleView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ConsoleView(QWidget* parent = nullptr);

    // Commands offered in the context menu after the view's own.
    void setExtraActions(const QList<QAction*>& actions) { extraActions_ = actions; }

signals:
    void keyTyped(int keyCode);
    void filesDropped(const QStringList& paths);
    // The view is about to be painted (it shows again after being covered).
    void aboutToPaint();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAction*> extraActions_;
};
