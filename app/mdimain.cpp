/*
 * Builds the main window: a left navigator panel of fixed twips width beside an MDI area, a menu
 * bar whose items call the buffer, file and window commands, and the host calls that put terminal
 * windows into that area. A terminal window is found by scanning the MDI sub-windows for one whose
 * tag equals a navigator key. The outer frame is placed in twips and refitted whenever the window
 * system reports a new frame extent, so currentPlacement can return the twips it was given for
 * sides left alone. On close, Unload runs once: terminal windows close first so their records
 * reach the navigator, then the record table is rebuilt and the settings file rewritten.
 */
#include "app/mdimain.h"

#include "app/navigator.h"
#include "app/twips.h"
#include "app/userprompts.h"
#include "commands/buffercommands.h"
#include "commands/sendfile.h"
#include "dialogs/frmopenport.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "terminal/frmterminal.h"
#include "terminal/frmwinsock.h"
#include "terminal/terminalwindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <cstdio>

const char* const kWikiAddress = "https://github.com/varnel/varnel/wiki";

namespace {

// Sizes in twips, turned into pixels per axis by TwipsToPixelsX/Y wherever they are used.
constexpr double kNavigatorWidthTwips = 2925;
constexpr double kMinimumWidthTwips = 13000;
constexpr double kMinimumHeightTwips = 10000;

// The object names set here and in AddItem and AddSeparator let menus and items be found by name;
// the menu action gets the menu's name with "Action" added.
QMenu* AddMenu(QMenuBar* bar, const QString& name, const QString& caption) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    menu->setAccessibleName(caption);
    menu->menuAction()->setObjectName(name + QStringLiteral("Action"));
    return menu;
}

// Window-context shortcuts fire anywhere inside the main window, including while a terminal
// sub-window has focus.
QAction* AddItem(QMenu* menu, const QString& name, const QString& caption,
                 const QKeySequence& shortcut = QKeySequence()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

void AddSeparator(QMenu* menu, const QString& name) {
    menu->addSeparator()->setObjectName(name);
}

// The minimum of the outer frame; callers shrink it by the frame extent before using it as the
// widget's minimum.
QSize MinimumFrameSize() {
    return QSize(TwipsToPixelsX(kMinimumWidthTwips), TwipsToPixelsY(kMinimumHeightTwips));
}

// A terminal window's parent is its QMdiSubWindow once addTerminalWindow has run; anything else,
// or a null window, gives nullptr.
QMdiSubWindow* SubWindowOf(TerminalWindow* window) {
    return window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr;
}

} // namespace

mdiMain::mdiMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mdiMain"));
    setAccessibleName(kApplicationTitle);
    setWindowTitle(kApplicationTitle);

    // The client widget lays out the navigator panel and the MDI area side by side with no margins
    // or spacing, and the MDI area takes all the width left over (stretch 1).
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("mdiClient"));
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The navigator panel: docked at the left, full height, a fixed width; the tree fills it.
    picNavigator_ = new QWidget(client);
    picNavigator_->setObjectName(QStringLiteral("picNavigator"));
    picNavigator_->setAccessibleName(QStringLiteral("picNavigator"));
    picNavigator_->setFixedWidth(TwipsToPixelsX(kNavigatorWidthTwips));
    auto* panelLayout = new QHBoxLayout(picNavigator_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(picNavigator_);
    panelLayout->addWidget(navigator_);
    layout->addWidget(picNavigator_);

    mdiArea_ = new QMdiArea(client);
    mdiArea_->setObjectName(QStringLiteral("mdiArea"));
    mdiArea_->setAccessibleName(QStringLiteral("mdiArea"));
    mdiArea_->setBackground(QColor(192, 192, 192));
    layout->addWidget(mdiArea_, 1);
    setCentralWidget(client);

    // The resize rule: the window (its outer frame) is never smaller than 13000 by 10000 twips.
    setMinimumSize(MinimumFrameSize());

    createMenus();

    // A double-click on a terminal node opens or raises its window; a right-click request pops up
    // the tree menu at the given global point.
    connect(navigator_, &Navigator::terminalDoubleClicked, this, &mdiMain::OpenTerminal);
    connect(navigator_, &Navigator::terminalMenuRequested, this, &mdiMain::showTreeMenu);
}

mdiMain::~mdiMain() = default;

void mdiMain::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    // F2 to F5 and F6 to F8 are the function-key shortcuts of the Terminal and Ports items; Exit
    // goes through close(), so it reaches closeEvent and Unload.
    QMenu* terminal = AddMenu(bar, QStringLiteral("mnuTerminal"), QStringLiteral("Terminal"));
    connect(AddItem(terminal, QStringLiteral("mnuOpenPort"), QStringLiteral("Open Port..."),
                    Qt::Key_F2),
            &QAction::triggered, this, [this] { ShowOpenPortDialog(*this); });
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep1"));
    connect(AddItem(terminal, QStringLiteral("mnuSaveBuffer"),
                    QStringLiteral("Save buffer to file..."), Qt::Key_F3),
            &QAction::triggered, this, [this] { SaveActiveBuffer(*this); });
    connect(AddItem(terminal, QStringLiteral("mnuSendFile"), QStringLiteral("Send file..."),
                    Qt::Key_F4),
            &QAction::triggered, this, [this] { SendFileToActive(*this); });
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep2"));
    connect(AddItem(terminal, QStringLiteral("mnuClearBuffers"), QStringLiteral("Clear Buffers"),
                    Qt::Key_F5),
            &QAction::triggered, this, [this] { ClearActiveBuffers(*this); });
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep3"));
    connect(AddItem(terminal, QStringLiteral("mnuExit"), QStringLiteral("Exit")),
            &QAction::triggered, this, &QWidget::close);

    // The items for the open windows are appended below these three each time the menu is about to
    // show.
    mnuPorts_ = AddMenu(bar, QStringLiteral("mnuPorts"), QStringLiteral("Ports"));
    connect(AddItem(mnuPorts_, QStringLiteral("mnuTileHorizontally"),
                    QStringLiteral("Tile Horizontally"), Qt::Key_F6),
            &QAction::triggered, this, &mdiMain::TileHorizontally);
    connect(AddItem(mnuPorts_, QStringLiteral("mnuTileVertically"),
                    QStringLiteral("Tile Vertically"), Qt::Key_F7),
            &QAction::triggered, this, &mdiMain::TileVertically);
    connect(AddItem(mnuPorts_, QStringLiteral("mnuCascade"), QStringLiteral("Cascade"), Qt::Key_F8),
            &QAction::triggered, this, &mdiMain::Cascade);
    connect(mnuPorts_, &QMenu::aboutToShow, this, &mdiMain::rebuildWindowList);

    QMenu* help = AddMenu(bar, QStringLiteral("mnuHelp"), QStringLiteral("Help"));
    connect(AddItem(help, QStringLiteral("mnuWiki"), QStringLiteral("Varnel Wiki")),
            &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWikiAddress))); });

    // The navigator's context menu; never shown in the menu bar.
    mnuTree_ = AddMenu(bar, QStringLiteral("mnuTree"), QStringLiteral("TreeMenu"));
    // The tree menu is added to the bar only so it is built and named like the others; hiding its
    // action keeps it off the bar while popup still works.
    connect(AddItem(mnuTree_, QStringLiteral("mnuTreeOpen"), QStringLiteral("Open Terminal")),
            &QAction::triggered, this, &mdiMain::OpenSelectedTerminal);
    connect(AddItem(mnuTree_, QStringLiteral("mnuTreeDelete"), QStringLiteral("Delete Terminal")),
            &QAction::triggered, this, &mdiMain::DeleteSelectedTerminal);
    mnuTree_->menuAction()->setVisible(false);
}

TerminalWindow* mdiMain::activeTerminal() const {
    // activeSubWindow is null while the main window itself is inactive, so the current sub-window
    // is used as the fallback.
    QMdiSubWindow* sub = mdiArea_->activeSubWindow();
    if (!sub)
        sub = mdiArea_->currentSubWindow();
    return sub ? qobject_cast<TerminalWindow*>(sub->widget()) : nullptr;
}

QList<TerminalWindow*> mdiMain::terminalWindows() const {
    QList<TerminalWindow*> windows;
    // Sub-windows whose widget is not a TerminalWindow are skipped.
    for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
        if (auto* window = qobject_cast<TerminalWindow*>(sub->widget()))
            windows.append(window);
    }
    return windows;
}

TerminalWindow* mdiMain::terminalWindowByTag(const QString& tag) const {
    // A linear scan; the first window in the MDI area's list order with that tag wins.
    for (TerminalWindow* window : terminalWindows()) {
        if (window->tag() == tag)
            return window;
    }
    return nullptr;
}

void mdiMain::OpenTerminal(const QString& key) {
    // An open window for the key is restored from minimised, activated and focused rather than
    // opened a second time.
    if (TerminalWindow* window = terminalWindowByTag(key)) {
        QMdiSubWindow* sub = SubWindowOf(window);
        if (sub && sub->isMinimized())
            sub->showNormal();
        if (sub)
            mdiArea_->setActiveSubWindow(sub);
        window->setFocus();
        return;
    }
    // Only network and serial terminal keys open a window; any other key class does nothing.
    const qint16 code = ClassifyNodeKey(key);
    if (code == NodeKeyCode::EthernetTerminal)
        OpenNetworkTerminal(*this, key);
    else if (code == NodeKeyCode::SerialTerminal)
        OpenSerialTerminal(*this, key);
}

QMdiSubWindow* mdiMain::addTerminalWindow(TerminalWindow* window) {
    // With WA_DeleteOnClose, closing the sub-window deletes it and the terminal window inside it.
    QMdiSubWindow* sub = mdiArea_->addSubWindow(window);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so the drop finishes (and the program the file came from is released) before
    // the send starts; a window closed in between drops the call.
    connect(
        window, &TerminalWindow::fileDropped, window,
        [this, window](const QString& path) { SendFile(*this, path, window); },
        Qt::QueuedConnection);
    return sub;
}

void mdiMain::rebuildWindowList() {
    // The window items added last time are taken out and deleted, so each showing lists exactly
    // the sub-windows open now.
    for (QAction* action : std::as_const(windowListActions_)) {
        mnuPorts_->removeAction(action);
        delete action;
    }
    windowListActions_.clear();
    // Creation order keeps each window's place in the list steady while activation changes.
    const QList<QMdiSubWindow*> subs = mdiArea_->subWindowList(QMdiArea::CreationOrder);
    if (subs.isEmpty())
        return;
    QAction* separator = mnuPorts_->addSeparator();
    separator->setObjectName(QStringLiteral("mnuPortsWindowSep"));
    windowListActions_.append(separator);
    QMdiSubWindow* active = mdiArea_->activeSubWindow();
    for (QMdiSubWindow* sub : subs) {
        QString caption = sub->windowTitle();
        caption.replace(u'&', QStringLiteral("&&")); // shown as typed, not as a mnemonic
        QAction* action = mnuPorts_->addAction(caption);
        action->setObjectName(QStringLiteral("mnuPortsWindow"));
        action->setCheckable(true);
        action->setChecked(sub == active);
        // The sub-window may have closed and been deleted after the menu was built, so the pointer
        // is used only if it is still among the area's sub-windows.
        connect(action, &QAction::triggered, this, [this, sub] {
            if (!mdiArea_->subWindowList().contains(sub))
                return;
            if (sub->isMinimized())
                sub->showNormal();
            mdiArea_->setActiveSubWindow(sub);
        });
        windowListActions_.append(action);
    }
}

namespace {

// Arranges the non-minimised sub-windows in rows (one above the other, full width) or in
// columns (side by side, full height).
void Tile(QMdiArea* area, bool rows) {
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::CreationOrder)) {
        if (sub->isVisible() && !sub->isMinimized())
            windows.append(sub);
    }
    if (windows.isEmpty())
        return;
    // Each cell edge is space * i / n, so rounding leaves no gaps: a height of 100 with 3 windows
    // gives tops 0, 33 and 66 and heights 33, 33 and 34, the last ending at the bottom.
    const QRect space = area->viewport()->rect();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* sub = windows.at(i);
        // A maximised sub-window is restored first, since setGeometry is applied to the normal
        // geometry.
        if (sub->isMaximized())
            sub->showNormal();
        QRect cell;
        if (rows) {
            const int top = space.height() * i / n;
            cell = QRect(0, top, space.width(), space.height() * (i + 1) / n - top);
        } else {
            const int left = space.width() * i / n;
            cell = QRect(left, 0, space.width() * (i + 1) / n - left, space.height());
        }
        sub->setGeometry(cell);
    }
}

} // namespace

void mdiMain::TileHorizontally() {
    Tile(mdiArea_, true);
}

void mdiMain::TileVertically() {
    Tile(mdiArea_, false);
}

void mdiMain::Cascade() {
    mdiArea_->cascadeSubWindows();
}

// The menu's items act on the navigator's selected node, not on the point clicked.
void mdiMain::showTreeMenu(const QPoint& globalPos) {
    mnuTree_->popup(globalPos);
}

void mdiMain::OpenSelectedTerminal() {
    const QString key = navigator_->selectedKey();
    if (!key.isEmpty())
        OpenTerminal(key);
}

void mdiMain::DeleteSelectedTerminal() {
    // Nothing happens when no node matches the selected key.
    QTreeWidgetItem* node = navigator_->itemForKey(navigator_->selectedKey());
    if (!node)
        return;
    const QString key = Navigator::keyOf(node);
    // Keys that IsTerminalNodeKey rejects are left alone even when selected.
    if (!IsTerminalNodeKey(key))
        return;
    if (!Prompts().askYesNo(this, QStringLiteral("Delete terminal: ") + node->text(0),
                            kApplicationTitle))
        return;
    // The open window goes first: closing it writes its record back into the node.
    if (QMdiSubWindow* sub = SubWindowOf(terminalWindowByTag(key)))
        sub->close();
    navigator_->removeTerminal(key);
}

// The difference between the inside geometry and the frame geometry on each side; for example an
// inside at (8, 31) in a frame at (0, 0) gives left 8 and top 31. It is zero until the window
// system has given the window a frame.
QMargins mdiMain::frameExtent() const {
    const QRect inside = geometry();
    const QRect outside = frameGeometry();
    return QMargins(inside.left() - outside.left(), inside.top() - outside.top(),
                    outside.right() - inside.right(), outside.bottom() - inside.bottom());
}

void mdiMain::placeFrame(const TwipsRect& frame, const QPoint& origin) {
    // The twips are kept so currentPlacement can return them unchanged for sides the user has not
    // moved.
    placedTwips_ = frame;
    const QRect outer(origin + QPoint(TwipsToPixelsX(frame.left), TwipsToPixelsY(frame.top)),
                      QSize(TwipsToPixelsX(frame.width), TwipsToPixelsY(frame.height)));
    frameExtent_ = frameExtent();
    // The widget's minimum and size count only the inside, so the frame extent known so far is
    // taken off both.
    setMinimumSize(MinimumFrameSize().shrunkBy(frameExtent_));
    resize(outer.size().shrunkBy(frameExtent_));
    move(outer.topLeft());
    // The placed frame is built from the size actually taken, which the minimum may have raised
    // above the size asked for.
    placedFrame_ = QRect(outer.topLeft(), size().grownBy(frameExtent_));
}

void mdiMain::followFrameExtent() {
    // The window system tells the frame's size only once the window is shown (or later): the
    // minimum and a placed size that the user has not changed are then held for the frame.
    const QMargins extent = frameExtent();
    // Unchanged extents leave the minimum and the size untouched, so the frequent Move and Resize
    // events cost little.
    if (extent == frameExtent_)
        return;
    const QMargins previous = frameExtent_;
    frameExtent_ = extent;
    setMinimumSize(MinimumFrameSize().shrunkBy(extent));
    // A size equal to the placed frame minus the old extent means the user has not resized it.
    // Example: a placed frame of 1000 by 800 with an old extent of zero and a new one of 8, 31, 8,
    // 8 is resized to 984 by 761. A maximised or minimised window, or one never placed, is left as
    // it is.
    if (!placedFrame_.isNull() && windowState() == Qt::WindowNoState &&
        size() == placedFrame_.size().shrunkBy(previous))
        resize(placedFrame_.size().shrunkBy(extent));
}

bool mdiMain::event(QEvent* event) {
    // The base class runs first so the geometry it updates is what followFrameExtent reads.
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        followFrameExtent();
        break;
    default:
        break;
    }
    return handled;
}

WindowPlacement mdiMain::currentPlacement() const {
    const QRect frame = frameGeometry();
    // A window never placed compares against a rectangle of -1s instead of the null rectangle.
    const QRect placed = placedFrame_.isNull() ? QRect(-1, -1, -1, -1) : placedFrame_;
    WindowPlacement placement;
    placement.top = KeptTwips(frame.y(), placed.y(), placedTwips_.top, PixelsToTwipsY);
    placement.left = KeptTwips(frame.x(), placed.x(), placedTwips_.left, PixelsToTwipsX);
    placement.width = KeptTwips(frame.width(), placed.width(), placedTwips_.width, PixelsToTwipsX);
    placement.height =
        KeptTwips(frame.height(), placed.height(), placedTwips_.height, PixelsToTwipsY);
    // Minimised is 1, maximised or full screen is 2; any other state keeps the value
    // WindowPlacement starts with.
    if (isMinimized())
        placement.state = 1;
    else if (isMaximized() || isFullScreen())
        placement.state = 2;
    return placement;
}

void mdiMain::Unload() {
    // The guard makes a second close, or a call after the first close, do nothing, so the settings
    // are written at most once.
    if (unloaded_)
        return;
    unloaded_ = true;
    // 1. Every terminal window closes first and writes its final record into its node.
    for (QMdiSubWindow* sub : mdiArea_->subWindowList())
        sub->close();
    // 2. The table is rebuilt from the terminal nodes in node order.
    const int left = settings_.terminalRecords.assign(navigator_->terminalRecords());
    Q_ASSERT(left == 0); // the navigator never holds more terminals than the table
    Q_UNUSED(left);
    // 3. The settings file is rewritten. The old file stays whole when that fails, and the
    // user is told: the terminals made or changed in this session are not saved.
    QString reason;
    // An empty settings path skips saving altogether; a successful save returns without any
    // report.
    if (settings_.iniPath.isEmpty() || SaveSettings(settings_, currentPlacement(), &reason))
        return;
    const QString text = QStringLiteral("The settings could not be saved to %1: %2")
                             .arg(QDir::toNativeSeparators(settings_.iniPath), reason);
    // The report goes to standard error or to a critical message box, as chosen by
    // setSaveFailureReport.
    if (saveFailureReport_ == SaveFailureReport::StandardError)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    else
        Prompts().message(this, text, kApplicationTitle, UserPrompts::Icon::Critical);
}

void mdiMain::closeEvent(QCloseEvent* event) {
    // The close is accepted whether or not the save worked; a failure has only been reported.
    Unload();
    event->accept();
}
