#include "commands/commandtarget.h"

#include "app/mdimain.h"
#include "app/userprompts.h"
#include "terminal/terminalwindow.h"

#include <QMdiArea>

TerminalWindow* CommandTarget(mdiMain& main, const QString& title) {
    // The main window and its MDI children are the program's loaded windows.
    if (main.mdiArea()->subWindowList().isEmpty()) {
        Prompts().message(&main, QStringLiteral("No terminal windows active."), title,
                          UserPrompts::Icon::Information);
        return nullptr;
    }
    TerminalWindow* window = main.activeTerminal();
    if (!window) {
        Prompts().message(&main, QStringLiteral("Activate a terminal window."), title,
                          UserPrompts::Icon::Exclamation);
    }
    return window;
}

QString FailureText(const QString& fixedText, const QString& path, const QString& description) {
    return fixedText + path + QStringLiteral("\r\n") + description;
}
