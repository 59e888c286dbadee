/*
 * Finds the terminal window that commands act on, and gives a window's shown text by converting
 * its display buffer from the code page.
 */
#include "terminal/terminalwindow.h"

#include "model/codepage.h"

#include <QMdiArea>
#include <QMdiSubWindow>

TerminalWindow* ActiveTerminalWindow(const QMdiArea& area) {
    QMdiSubWindow* sub = area.activeSubWindow();
    if (!sub)
        sub = area.currentSubWindow();
    return sub ? qobject_cast<TerminalWindow*>(sub->widget()) : nullptr;
}

QString TerminalWindow::shownText() const {
    return FromCodePage(displayBuffer());
}
