/*
 * Builds the main window: a fixed-width navigator tree on the left, an MDI area of terminal
 * windows, and the Terminal, Ports, Options, Help and hidden tree menus. It resolves terminal
 * names and navigator keys to open windows, opens or raises terminals, and wires each added
 * ConsoleWindow's traffic into the shared timeline log. Geometry is kept in twips: placeFrame
 * sizes the window from an outer frame, and followFrameExtent applies it again once the window
 * system reports the real frame margins. unload closes every terminal first so their records are
 * written back, then saves the settings and extras files and reports a failure.
 */
#include "app/mainwindow.h"

#include "app/navigator.h"
#include "commands/buffercommands.h"
#include "commands/sendfile.h"
#include "dialogs/openportdialog.h"
#include "dialogs/serialportsdialog.h"
#include "logs/terminallog.h"
#include "logs/timelinelog.h"
#include "model/extras.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "terminal/consolewindow.h"
#include "terminal/logactions.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/terminalwindow.h"
#include "widgets/twips.h"
#include "widgets/userprompts.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <cstdio>

const char* const kWikiAddress = "https://github.com/varnel/varnel/wiki";

namespace {

constexpr double kNavigatorWidthTwips = 2925;
constexpr double kMinimumWidthTwips = 13000;
constexpr double kMinimumHeightTwips = 10000;

QMenu* AddMenu(QMenuBar* bar, const QString& name, const QString& caption) {
    QMenu* menu = bar->addMenu(caption);
    menu->setObjectName(name);
    menu->setAccessibleName(caption);
    menu->menuAction()->setObjectName(name + QStringLiteral("Action"));
    return menu;
}

// The shortcut works anywhere in the window while it is active, including from inside a terminal
// sub-window.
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

// The minimum outer frame in pixels; placeFrame and followFrameExtent subtract the frame margins
// from it because setMinimumSize applies to the window without its frame.
QSize MinimumFrameSize() {
    return QSize(TwipsToPixelsX(kMinimumWidthTwips), TwipsToPixelsY(kMinimumHeightTwips));
}

// Null for a null window or for one not hosted in a QMdiSubWindow.
QMdiSubWindow* SubWindowOf(TerminalWindow* window) {
    return window ? qobject_cast<QMdiSubWindow*>(window->parentWidget()) : nullptr;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mdiMain"));
    setAccessibleName(kApplicationTitle);
    setWindowTitle(kApplicationTitle);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("mdiClient"));
    auto* layout = new QHBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The navigator panel: docked at the left, full height, a fixed width; the tree fills it.
    navigatorPanel_ = new QWidget(client);
    navigatorPanel_->setObjectName(QStringLiteral("picNavigator"));
    navigatorPanel_->setAccessibleName(QStringLiteral("picNavigator"));
    navigatorPanel_->setFixedWidth(TwipsToPixelsX(kNavigatorWidthTwips));
    auto* panelLayout = new QHBoxLayout(navigatorPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(navigatorPanel_);
    panelLayout->addWidget(navigator_);
    layout->addWidget(navigatorPanel_);

    mdiArea_ = new QMdiArea(client);
    mdiArea_->setObjectName(QStringLiteral("mdiArea"));
    mdiArea_->setAccessibleName(QStringLiteral("mdiArea"));
    mdiArea_->setBackground(QColor(192, 192, 192));
    // Stretch 1 gives the MDI area all the width the fixed navigator panel does not take.
    layout->addWidget(mdiArea_, 1);
    setCentralWidget(client);

    // The resize rule: the window (its outer frame) is never smaller than 13000 by 10000 twips.
    setMinimumSize(MinimumFrameSize());

    createMenus();

    // A double-click opens or raises a terminal; a right-click pops up the hidden tree menu.
    connect(navigator_, &Navigator::terminalDoubleClicked, this, &MainWindow::openTerminal);
    connect(navigator_, &Navigator::terminalMenuRequested, this, &MainWindow::showTreeMenu);
}

MainWindow::~MainWindow() = default;

void MainWindow::createMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    QMenu* terminal = AddMenu(bar, QStringLiteral("mnuTerminal"), QStringLiteral("Terminal"));
    connect(AddItem(terminal, QStringLiteral("mnuOpenPort"), QStringLiteral("Open Port..."),
                    Qt::Key_F2),
            &QAction::triggered, this, &MainWindow::openPort);
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep1"));
    // Each command gets a fresh CommandContext, so it acts on whatever sub-window is active when
    // triggered.
    connect(AddItem(terminal, QStringLiteral("mnuSaveBuffer"),
                    QStringLiteral("Save buffer to file..."), Qt::Key_F3),
            &QAction::triggered, this, [this] { SaveActiveBuffer(commandContext()); });
    connect(AddItem(terminal, QStringLiteral("mnuSendFile"), QStringLiteral("Send file..."),
                    Qt::Key_F4),
            &QAction::triggered, this, [this] { SendFileToActive(commandContext()); });
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep2"));
    connect(AddItem(terminal, QStringLiteral("mnuClearBuffers"), QStringLiteral("Clear Buffers"),
                    Qt::Key_F5),
            &QAction::triggered, this, [this] { ClearActiveBuffers(commandContext()); });
    AddSeparator(terminal, QStringLiteral("mnuTerminalSep3"));
    connect(AddItem(terminal, QStringLiteral("mnuExit"), QStringLiteral("Exit")),
            &QAction::triggered, this, &QWidget::close);

    portsMenu_ = AddMenu(bar, QStringLiteral("mnuPorts"), QStringLiteral("Ports"));
    connect(AddItem(portsMenu_, QStringLiteral("mnuTileHorizontally"),
                    QStringLiteral("Tile Horizontally"), Qt::Key_F6),
            &QAction::triggered, this, &MainWindow::tileHorizontally);
    connect(AddItem(portsMenu_, QStringLiteral("mnuTileVertically"),
                    QStringLiteral("Tile Vertically"), Qt::Key_F7),
            &QAction::triggered, this, &MainWindow::tileVertically);
    connect(
        AddItem(portsMenu_, QStringLiteral("mnuCascade"), QStringLiteral("Cascade"), Qt::Key_F8),
        &QAction::triggered, this, &MainWindow::cascade);
    // Rebuilt every time the menu is about to show, so the list matches the open sub-windows.
    connect(portsMenu_, &QMenu::aboutToShow, this, &MainWindow::rebuildWindowList);

    // The active terminal window's extra commands (Alt+O), then the program's own.
    optionsMenu_ = AddMenu(bar, QStringLiteral("mnuOptions"), QStringLiteral("&Options"));
    optionsMenu_->setAccessibleName(QStringLiteral("Options"));
    serialPortsAction_ = new QAction(QStringLiteral("&Serial ports..."), this);
    serialPortsAction_->setObjectName(QStringLiteral("actSerialPorts"));
    connect(serialPortsAction_, &QAction::triggered, this, [this] { ShowSerialPortsDialog(this); });
    timeline_ = new TimelineLog(this);
    timelineStartAction_ = new QAction(QStringLiteral("Start &timeline log..."), this);
    timelineStartAction_->setObjectName(QStringLiteral("actTimelineStart"));
    timelineStopAction_ = new QAction(QStringLiteral("Stop timeline log"), this);
    timelineStopAction_->setObjectName(QStringLiteral("actTimelineStop"));
    timelineStopAction_->setEnabled(false);
    connect(timelineStartAction_, &QAction::triggered, this, &MainWindow::chooseTimelineFile);
    connect(timelineStopAction_, &QAction::triggered, this, &MainWindow::stopTimeline);
    // A failing timeline is stopped first, which also resets the menu items, and then the user is
    // told its path and the reason.
    connect(timeline_, &TimelineLog::failed, this, [this](const QString& reason) {
        stopTimeline();
        Prompts().message(this,
                          QStringLiteral("The timeline log %1 stopped: %2")
                              .arg(QDir::toNativeSeparators(timeline_->path()), reason),
                          QStringLiteral("Log"), UserPrompts::Icon::Exclamation);
    });
    connect(optionsMenu_, &QMenu::aboutToShow, this, &MainWindow::rebuildOptionsMenu);
    // Built once now so the menu has content before its first aboutToShow.
    rebuildOptionsMenu();

    QMenu* help = AddMenu(bar, QStringLiteral("mnuHelp"), QStringLiteral("Help"));
    connect(AddItem(help, QStringLiteral("mnuWiki"), QStringLiteral("Varnel Wiki")),
            &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kWikiAddress))); });

    // The navigator's context menu; never shown in the menu bar.
    treeMenu_ = AddMenu(bar, QStringLiteral("mnuTree"), QStringLiteral("TreeMenu"));
    connect(AddItem(treeMenu_, QStringLiteral("mnuTreeOpen"), QStringLiteral("Open Terminal")),
            &QAction::triggered, this, &MainWindow::openSelectedTerminal);
    connect(AddItem(treeMenu_, QStringLiteral("mnuTreeDelete"), QStringLiteral("Delete Terminal")),
            &QAction::triggered, this, &MainWindow::deleteSelectedTerminal);
    // Hiding the menu's action keeps it out of the bar while popup still shows the menu.
    treeMenu_->menuAction()->setVisible(false);
}

void MainWindow::openPort() {
    // An empty key from the dialog means nothing is opened.
    const QString key = ShowOpenPortDialog(this, *navigator_);
    if (!key.isEmpty())
        openTerminal(key);
}

void MainWindow::bringToFront() {
    // Clears only the minimised bit, so a maximised or full-screen state is kept.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

CommandContext MainWindow::commandContext() {
    return {*mdiArea_, *this, fileDialog_};
}

TerminalWindow* MainWindow::activeTerminal() const {
    return ActiveTerminalWindow(*mdiArea_);
}

QString MainWindow::terminalRecord(const QString& key) const {
    return navigator_->recordOf(key);
}

void MainWindow::storeTerminalRecord(const QString& key, const QString& record) {
    navigator_->setRecord(key, record);
}

QJsonObject MainWindow::terminalExtras(const QString& key) const {
    return extras_.value(key);
}

void MainWindow::storeTerminalExtras(const QString& key, const QJsonObject& extras) {
    // An empty object removes the key, so only terminals with extras are stored.
    if (extras.isEmpty())
        extras_.remove(key);
    else
        extras_.insert(key, extras);
}

// Returns only sub-windows whose widget is a TerminalWindow, in the MDI area's default order.
QList<TerminalWindow*> MainWindow::terminalWindows() const {
    QList<TerminalWindow*> windows;
    for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
        if (auto* window = qobject_cast<TerminalWindow*>(sub->widget()))
            windows.append(window);
    }
    return windows;
}

TerminalWindow* MainWindow::terminalWindowByTag(const QString& tag) const {
    for (TerminalWindow* window : terminalWindows()) {
        if (window->tag() == tag)
            return window;
    }
    return nullptr;
}

QString MainWindow::terminalKeyByName(const QString& name) const {
    for (const QString& key : navigator_->terminalKeys()) {
        // Serial and network records both keep the name in their second field.
        const QStringList fields = SplitRecord(navigator_->recordOf(key));
        // The size check covers records with too few fields; when names repeat, the first key in
        // navigator order wins.
        if (fields.size() > SerialField::Name && fields.at(SerialField::Name) == name)
            return key;
    }
    return QString();
}

// why must not be null when no console is found; its message tells an unknown name apart from a
// terminal that is not open.
ConsoleWindow* MainWindow::consoleByName(const QString& name, QString* why) const {
    const QString key = terminalKeyByName(name);
    auto* console = qobject_cast<ConsoleWindow*>(terminalWindowByTag(key));
    if (!console) {
        *why = key.isEmpty() ? QStringLiteral("There is no terminal named %1.").arg(name)
                             : QStringLiteral("The terminal %1 is not open.").arg(name);
    }
    return console;
}

void MainWindow::openTerminal(const QString& key) {
    // An open window is restored if minimised, made active and focused instead of a second one
    // being opened.
    if (TerminalWindow* window = terminalWindowByTag(key)) {
        QMdiSubWindow* sub = SubWindowOf(window);
        if (sub && sub->isMinimized())
            sub->showNormal();
        if (sub)
            mdiArea_->setActiveSubWindow(sub);
        window->setFocus();
        return;
    }
    // The key's class picks network or serial; any other key opens nothing.
    const qint16 code = ClassifyNodeKey(key);
    if (code == NodeKeyCode::EthernetTerminal)
        OpenNetworkTerminal(*this, key);
    else if (code == NodeKeyCode::SerialTerminal)
        OpenSerialTerminal(*this, key);
}

QMdiSubWindow* MainWindow::addTerminalWindow(TerminalWindow* window) {
    QMdiSubWindow* sub = mdiArea_->addSubWindow(window);
    // Closing the sub-window then deletes it together with the terminal widget, which fires
    // destroyed for the timeline and for any expect or transfer waits.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // Queued, so the drop finishes (and the program the file came from is released) before
    // the send starts; a window closed in between drops the call.
    connect(
        window, &TerminalWindow::fileDropped, window,
        [this, window](const QString& path) { SendFile(*this, path, window); },
        Qt::QueuedConnection);
    connect(window, &TerminalWindow::saveShownRequested, this,
            [this, window] { SaveShownText(commandContext(), window); });
    if (auto* console = qobject_cast<ConsoleWindow*>(window)) {
        connect(console, &ConsoleWindow::saveScrollbackRequested, this,
                [this, console] { SaveScrollback(commandContext(), console); });
        // Each terminal's lines read as its view reads them.
        const auto textOf = [console] {
            switch (console->viewOptions().mode) {
            case ViewMode::Utf8:
                return TimelineText::Utf8;
            case ViewMode::Hex:
                return TimelineText::Hex;
            case ViewMode::Text:
                break;
            }
            return TimelineText::CodePage;
        };
        connect(console, &ConsoleWindow::bytesReceived, timeline_,
                [this, console, textOf](const QByteArray& bytes, qint64 msecs) {
                    // The console's address identifies the source, the window title labels it, and
                    // the false flag marks received data.
                    if (timeline_->isOn())
                        timeline_->add(quintptr(console), console->windowTitle(), bytes, msecs,
                                       false, textOf());
                });
        connect(console, &ConsoleWindow::bytesSent, timeline_,
                [this, console, textOf](const QByteArray& bytes, qint64 msecs) {
                    // Same as for received bytes, with true marking data this terminal sent.
                    if (timeline_->isOn())
                        timeline_->add(quintptr(console), console->windowTitle(), bytes, msecs,
                                       true, textOf());
                });
        // The address is captured as a number because the console no longer exists when this runs.
        connect(console, &QObject::destroyed, timeline_,
                [this, source = quintptr(console)] { timeline_->finishTerminal(source); });
    }
    return sub;
}

// On failure the user is told and the menu stays as it was; on success start is disabled and the
// stop item shows the file name.
bool MainWindow::startTimeline(const QString& path, bool append) {
    QString error;
    if (!timeline_->start(path, append, &error)) {
        Prompts().message(this,
                          QStringLiteral("The log file %1 cannot be opened: %2")
                              .arg(QDir::toNativeSeparators(path), error),
                          QStringLiteral("Log"), UserPrompts::Icon::Exclamation);
        return false;
    }
    timelineStartAction_->setEnabled(false);
    timelineStopAction_->setEnabled(true);
    timelineStopAction_->setText(
        QStringLiteral("Stop timeline log (%1)").arg(QFileInfo(path).fileName()));
    return true;
}

void MainWindow::chooseTimelineFile() {
    // The log folder is created before the dialog so the default path inside it can be offered.
    CreateFolderPath(LogFolder());
    const QString path = Prompts().getSaveFileName(
        this, QStringLiteral("Timeline log"),
        DefaultLogPath(LogFolder(), QStringLiteral("timeline"), QDateTime::currentDateTime()));
    if (path.isEmpty())
        return;
    // An empty optional stops here; otherwise its value is passed as the append flag.
    if (const std::optional<bool> append = AppendToChosenLog(this, path, false))
        startTimeline(path, *append);
}

void MainWindow::stopTimeline() {
    timeline_->stop();
    timelineStartAction_->setEnabled(true);
    timelineStopAction_->setEnabled(false);
    timelineStopAction_->setText(QStringLiteral("Stop timeline log"));
}

void MainWindow::rebuildOptionsMenu() {
    // The actions belong to the terminal windows (and Serial ports to this window); the menu
    // only lists the active window's.
    optionsMenu_->clear();
    // clear deletes only the actions the menu owns, the placeholder and separators; the windows'
    // actions and the three program actions have other parents and survive.
    if (auto* window = qobject_cast<ConsoleWindow*>(activeTerminal())) {
        optionsMenu_->addActions(window->extraActions());
    } else {
        QAction* none = optionsMenu_->addAction(QStringLiteral("No terminal window active"));
        none->setObjectName(QStringLiteral("mnuOptionsNone"));
        none->setEnabled(false);
    }
    AddSeparator(optionsMenu_, QStringLiteral("mnuOptionsSep"));
    optionsMenu_->addAction(timelineStartAction_);
    optionsMenu_->addAction(timelineStopAction_);
    optionsMenu_->addAction(serialPortsAction_);
}

void MainWindow::rebuildWindowList() {
    // Earlier entries, the separator included, are removed and deleted so repeated shows do not
    // pile up.
    for (QAction* action : std::as_const(windowListActions_)) {
        portsMenu_->removeAction(action);
        delete action;
    }
    windowListActions_.clear();
    const QList<QMdiSubWindow*> subs = mdiArea_->subWindowList(QMdiArea::CreationOrder);
    if (subs.isEmpty())
        return;
    QAction* separator = portsMenu_->addSeparator();
    separator->setObjectName(QStringLiteral("mnuPortsWindowSep"));
    windowListActions_.append(separator);
    QMdiSubWindow* active = mdiArea_->activeSubWindow();
    for (QMdiSubWindow* sub : subs) {
        QString caption = sub->windowTitle();
        caption.replace(u'&', QStringLiteral("&&")); // shown as typed, not as a mnemonic
        QAction* action = portsMenu_->addAction(caption);
        action->setObjectName(QStringLiteral("mnuPortsWindow"));
        action->setCheckable(true);
        // The active sub-window's entry is checked.
        action->setChecked(sub == active);
        connect(action, &QAction::triggered, this, [this, sub] {
            // The sub-window may have closed since the menu was built; the captured pointer is
            // used only while the area still lists it.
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
        // Hidden and minimised sub-windows are left where they are.
        if (sub->isVisible() && !sub->isMinimized())
            windows.append(sub);
    }
    if (windows.isEmpty())
        return;
    const QRect space = area->viewport()->rect();
    const int n = int(windows.size());
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* sub = windows.at(i);
        if (sub->isMaximized())
            sub->showNormal();
        QRect cell;
        if (rows) {
            // Boundaries from i*size/n spread the rounding so cells meet exactly and fill the
            // space: a height of 100 with n=3 gives tops 0, 33 and 66 and heights 33, 33 and 34.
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

void MainWindow::tileHorizontally() {
    Tile(mdiArea_, true);
}

void MainWindow::tileVertically() {
    Tile(mdiArea_, false);
}

void MainWindow::cascade() {
    mdiArea_->cascadeSubWindows();
}

void MainWindow::showTreeMenu(const QPoint& globalPos) {
    treeMenu_->popup(globalPos);
}

void MainWindow::openSelectedTerminal() {
    const QString key = navigator_->selectedKey();
    if (!key.isEmpty())
        openTerminal(key);
}

void MainWindow::deleteSelectedTerminal() {
    QTreeWidgetItem* node = navigator_->itemForKey(navigator_->selectedKey());
    if (!node)
        return;
    // The key is read back from the node found; only terminal nodes can be deleted.
    const QString key = Navigator::keyOf(node);
    if (!IsTerminalNodeKey(key))
        return;
    if (!Prompts().askYesNo(this, QStringLiteral("Delete terminal: ") + node->text(0),
                            kApplicationTitle))
        return;
    // The open window goes first: closing it writes its record back into the node.
    if (QMdiSubWindow* sub = SubWindowOf(terminalWindowByTag(key)))
        sub->close();
    navigator_->removeTerminal(key);
    // The extras go too, so unload saves none for the removed key.
    extras_.remove(key);
}

QMargins MainWindow::frameExtent() const {
    // Each margin is the distance between the frame edge and the window edge on that side.
    const QRect inside = geometry();
    const QRect outside = frameGeometry();
    return QMargins(inside.left() - outside.left(), inside.top() - outside.top(),
                    outside.right() - inside.right(), outside.bottom() - inside.bottom());
}

void MainWindow::placeFrame(const TwipsRect& frame, const QPoint& origin) {
    // The twips rectangle is kept for currentPlacement, and placedFrame_ records the outer
    // rectangle actually reached after the minimum size has applied.
    placedTwips_ = frame;
    const QRect outer(origin + QPoint(TwipsToPixelsX(frame.left), TwipsToPixelsY(frame.top)),
                      QSize(TwipsToPixelsX(frame.width), TwipsToPixelsY(frame.height)));
    frameExtent_ = frameExtent();
    setMinimumSize(MinimumFrameSize().shrunkBy(frameExtent_));
    resize(outer.size().shrunkBy(frameExtent_));
    move(outer.topLeft());
    placedFrame_ = QRect(outer.topLeft(), size().grownBy(frameExtent_));
}

void MainWindow::followFrameExtent() {
    // The window system tells the frame's size only once the window is shown (or later): the
    // minimum and a placed size that the user has not changed are then held for the frame.
    const QMargins extent = frameExtent();
    if (extent == frameExtent_)
        return;
    const QMargins previous = frameExtent_;
    frameExtent_ = extent;
    setMinimumSize(MinimumFrameSize().shrunkBy(extent));
    // Resizes only a window in normal state that still has the size placeFrame gave it under the
    // old margins; e.g. an outer 800x600 placed with zero margins becomes 792x570 once margins of
    // 4, 26, 4 and 4 appear.
    if (!placedFrame_.isNull() && windowState() == Qt::WindowNoState &&
        size() == placedFrame_.size().shrunkBy(previous))
        resize(placedFrame_.size().shrunkBy(extent));
}

bool MainWindow::event(QEvent* event) {
    // The base class handles the event first, so followFrameExtent reads the updated geometry.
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

WindowPlacement MainWindow::currentPlacement() const {
    const QRect frame = frameGeometry();
    // KeptTwips gets, for each edge, the current pixels, the placed pixels and the placed twips;
    // with no placement the placed rectangle is all -1.
    const QRect placed = placedFrame_.isNull() ? QRect(-1, -1, -1, -1) : placedFrame_;
    WindowPlacement placement;
    placement.top = KeptTwips(frame.y(), placed.y(), placedTwips_.top, PixelsToTwipsY);
    placement.left = KeptTwips(frame.x(), placed.x(), placedTwips_.left, PixelsToTwipsX);
    placement.width = KeptTwips(frame.width(), placed.width(), placedTwips_.width, PixelsToTwipsX);
    placement.height =
        KeptTwips(frame.height(), placed.height(), placedTwips_.height, PixelsToTwipsY);
    // The state is left unchanged for a normal window; 1 means minimised, 2 maximised or full
    // screen.
    if (isMinimized())
        placement.state = 1;
    else if (isMaximized() || isFullScreen())
        placement.state = 2;
    return placement;
}

void MainWindow::unload() {
    // Guarded so that a second close or call does nothing.
    if (unloaded_)
        return;
    unloaded_ = true;
    // 1. Every terminal window closes first and writes its final record into its node (and
    // completes its log).
    for (QMdiSubWindow* sub : mdiArea_->subWindowList())
        sub->close();
    timeline_->stop();
    // 2. The table is rebuilt from the terminal nodes in node order.
    const int left = settings_.terminalRecords.assign(navigator_->terminalRecords());
    Q_ASSERT(left == 0); // the navigator never holds more terminals than the table
    Q_UNUSED(left);
    // 3. The settings file is rewritten, then the companion file of the terminals' extras in
    // the same record order. An old file stays whole when that fails, and the user is told:
    // what was made or changed in this session is not saved.
    if (settings_.iniPath.isEmpty())
        return;
    QString reason;
    QString failed;
    // The extras file is written only after the settings succeed and only when extrasFileKept_ is
    // false; failed names the first file that could not be written.
    if (!SaveSettings(settings_, currentPlacement(), &reason)) {
        failed = settings_.iniPath;
    } else {
        // One entry per key in terminalKeys order, empty for a terminal without extras.
        QList<QJsonObject> extras;
        for (const QString& key : navigator_->terminalKeys())
            extras.append(extras_.value(key));
        const QString extrasPath = ExtrasPath(settings_.iniPath);
        if (!extrasFileKept_ &&
            !SaveExtras(extrasPath, navigator_->terminalRecords(), extras, &reason))
            failed = extrasPath;
    }
    if (failed.isEmpty())
        return;
    const QString text = QStringLiteral("The settings could not be saved to %1: %2")
                             .arg(QDir::toNativeSeparators(failed), reason);
    // saveFailureReport_ decides whether the message goes to standard error or to a critical
    // prompt.
    if (saveFailureReport_ == SaveFailureReport::StandardError)
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    else
        Prompts().message(this, text, kApplicationTitle, UserPrompts::Icon::Critical);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Saving runs before the close is accepted; the close goes ahead even when saving failed.
    unload();
    event->accept();
}
