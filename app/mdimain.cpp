#include "app/mdimain.h"

#include "app/navigator.h"
#include "commands/sendfile.h"
#include "model/terminalrecord.h"
#include "terminal/frmterminal.h"
#include "terminal/frmwinsock.h"
#include "terminal/terminalwindow.h"

#include <QMdiArea>
#include <QMdiSubWindow>

mdiMain::mdiMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mdiMain"));
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName(QStringLiteral("mdiArea"));
    mdiArea_->setBackground(QColor(192, 192, 192));
    setCentralWidget(mdiArea_);
    navigator_ = new Navigator(this);
}

mdiMain::~mdiMain() = default;

TerminalWindow* mdiMain::activeTerminal() const {
    QMdiSubWindow* sub = mdiArea_->activeSubWindow();
    if (!sub)
        sub = mdiArea_->currentSubWindow();
    return sub ? qobject_cast<TerminalWindow*>(sub->widget()) : nullptr;
}

QList<TerminalWindow*> mdiMain::terminalWindows() const {
    QList<TerminalWindow*> windows;
    for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
        if (auto* window = qobject_cast<TerminalWindow*>(sub->widget()))
            windows.append(window);
    }
    return windows;
}

TerminalWindow* mdiMain::terminalWindowByTag(const QString& tag) const {
    for (TerminalWindow* window : terminalWindows()) {
        if (window->tag() == tag)
            return window;
    }
    return nullptr;
}

void mdiMain::OpenTerminal(const QString& key) {
    if (TerminalWindow* window = terminalWindowByTag(key)) {
        auto* sub = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        if (sub && sub->isMinimized())
            sub->showNormal();
        if (sub)
            mdiArea_->setActiveSubWindow(sub);
        window->setFocus();
        return;
    }
    const qint16 code = ClassifyNodeKey(key);
    if (code == NodeKeyCode::EthernetTerminal)
        OpenNetworkTerminal(*this, key);
    else if (code == NodeKeyCode::SerialTerminal)
        OpenSerialTerminal(*this, key);
}

QMdiSubWindow* mdiMain::addTerminalWindow(TerminalWindow* window) {
    QMdiSubWindow* sub = mdiArea_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &TerminalWindow::fileDropped, this,
            [this, window](const QString& path) { SendFile(*this, path, window); });
    return sub;
}
