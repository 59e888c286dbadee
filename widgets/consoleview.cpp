#include "widgets/consoleview.h"

#include "model/codepage.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

QFont ConsoleFont() {
    QFont font(QStringLiteral("BPmono"));
    if (!QFontDatabase::families().contains(font.family()))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

bool CarriesUrls(const QMimeData* data) {
    return data && data->hasUrls();
}

// Ctrl+1 ... Ctrl+9 send a terminal's stored commands. They are left to the shortcut map:
// where no command claims one, the key press comes to the view and is typed as before.
bool IsCommandKey(const QKeyEvent& key) {
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier &&
           key.key() >= Qt::Key_1 && key.key() <= Qt::Key_9;
}

} // namespace

ConsoleView::ConsoleView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("txtTerminal"));
    setAccessibleName(QStringLiteral("txtTerminal"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUndoRedoEnabled(false);
    setFont(ConsoleFont());
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
}

bool ConsoleView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // A typed character (Ctrl+C included) belongs to the terminal, not to a shortcut.
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() && !(key->modifiers() & Qt::AltModifier) &&
            !IsCommandKey(*key)) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        // Tab and Backtab go to the device instead of moving the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty()) {
        // No character (arrows, page keys, function keys): the read-only view may scroll.
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // Alt combinations belong to the window system and the menus; nothing is sent for them.
    // Ctrl+Alt is AltGr on Windows and types its character.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier)) {
        event->ignore();
        return;
    }
    // Ctrl with a letter (and @ [ \\ ] ^ _) types the control code, whatever text the
    // platform reports for the combination.
    const int key = event->key();
    const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    if (control && key >= Qt::Key_At && key <= Qt::Key_Underscore) {
        emit keyTyped(key - Qt::Key_At);
    } else {
        const QByteArray bytes = ToCodePage(text);
        for (const char byte : bytes)
            emit keyTyped(static_cast<unsigned char>(byte));
    }
    event->accept();
}

void ConsoleView::dragEnterEvent(QDragEnterEvent* event) {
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
    event->acceptProposedAction();
    if (!paths.isEmpty())
        emit filesDropped(paths);
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (!extraActions_.isEmpty()) {
        menu->addSeparator();
        menu->addActions(extraActions_);
    }
    menu->exec(event->globalPos());
}

void ConsoleView::paintEvent(QPaintEvent* event) {
    emit aboutToPaint();
    QPlainTextEdit::paintEvent(event);
}
