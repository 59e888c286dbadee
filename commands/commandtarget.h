#pragma once

#include <QString>

class mdiMain;
class TerminalWindow;

// The terminal window a menu command acts on: the active child window of the main window.
// When no terminal window is open ("No terminal windows active.", information icon) or the
// active child window is no terminal ("Activate a terminal window.", exclamation icon), shows
// the message with the command's `title` and returns nullptr.
TerminalWindow* CommandTarget(mdiMain& main, const QString& title);

// The text of a failure message: the fixed text, the path, CR LF and the description.
QString FailureText(const QString& fixedText, const QString& path, const QString& description);
