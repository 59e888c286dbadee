/*
 * Finds the terminal window a menu command should act on, telling the user why when there is none,
 * and builds the two-line text of failure messages.
 */
#include "commands/commandtarget.h"

#include "terminal/terminalwindow.h"
#include "widgets/userprompts.h"

#include <QMdiArea>

TerminalWindow* CommandTarget(const CommandContext& context, const QString& title) {
    // The main window and its sub-windows are the program's loaded windows.
    if (context.area.subWindowList().isEmpty()) {
        Prompts().message(&context.window, QStringLiteral("No terminal windows active."), title,
                          UserPrompts::Icon::Information);
        return nullptr;
    }
    // Sub-windows exist here, but none may be active or the active one may hold no terminal
    // window.
    TerminalWindow* window = ActiveTerminalWindow(context.area);
    if (!window) {
        Prompts().message(&context.window, QStringLiteral("Activate a terminal window."), title,
                          UserPrompts::Icon::Exclamation);
    }
    return window;
}

QString FailureText(const QString& fixedText, const QString& path, const QString& description) {
    // For example, "Error opening file: " and "data.bin" give "Error opening file: data.bin", with
    // the description on its own second line.
    return fixedText + path + QStringLiteral("\r\n") + description;
}
