#pragma once

#include <QString>

class QMdiArea;
class QWidget;
class SharedFileDialog;
class TerminalWindow;

// What the buffer and file commands act through: the MDI area whose active terminal window
// they act on, the window their messages and dialogs belong to (the main window) and the
// shared file dialog.
struct CommandContext {
    QMdiArea& area;
    QWidget& window;
    SharedFileDialog& fileDialog;
};

// The terminal window a menu command acts on: the one in the MDI area's active sub-window.
// When no sub-window is open ("No terminal windows active.", information icon) or the active
// one holds no terminal window ("Activate a terminal window.", exclamation icon), shows the
// message with the command's `title` and returns nullptr.
TerminalWindow* CommandTarget(const CommandContext& context, const QString& title);

// The text of a failure message: the fixed text, the path, CR LF and the description.
QString FailureText(const QString& fixedText, const QString& path, const QString& description);
