/*
 * Drives a shown MainWindow through its menus, function keys, MDI terminal windows and Navigator
 * tree. Each slot gets a fresh window and a fresh RecordingPrompts from init(), and loses both in
 * cleanup(). Terminal windows are opened with StubTerminal::open under a navigator key and a
 * caption. Navigator entries are added from pipe-separated records such as kModem and kPlc.
 * Prompts the window raises land in prompts_->shown, and replies come from prompts_->yesNoAnswers.
 * Menus that are built on demand are filled by emitting aboutToShow before their actions are read.
 */
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "common/stubterminal.h"
#include "dialogs/serialportsdialog.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QUrl>

namespace {

// A serial record of 16 fields, the count addTerminal accepts for SERIAL; invalidRecordsGetNoNode
// rejects 17. Its fourth field, 9600, is what the P3 property line shows as the speed.
const QString kModem =
    "SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0";
// An ethernet record of 13 fields; the same record cut to 12 fields is rejected in
// invalidRecordsGetNoNode.
const QString kPlc = "ETHERNET|PLC|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0";

// Returns object names in menu order, separators included, so placeholders and separators are
// checked by position as well as by name.
QStringList ActionNames(const QMenu* menu) {
    QStringList names;
    for (const QAction* action : menu->actions())
        names << action->objectName();
    return names;
}

// Scrolls to the item first, because visualItemRect only gives a usable rectangle for an item
// inside the viewport. The centre is in viewport coordinates, which is why every mouse event using
// it is sent to tree->viewport().
QPoint CentreOf(Navigator* tree, const QString& key) {
    tree->scrollToItem(tree->itemForKey(key));
    return tree->visualItemRect(tree->itemForKey(key)).center();
}

} // namespace

// Receives the addresses that QDesktopServices would hand to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed over, in order; helpOpensTheWiki expects exactly one.
    QList<QUrl> urls;
public slots:
    // Must be a slot, because QDesktopServices::setUrlHandler calls it by the name "open".
    void open(const QUrl& url) { urls.append(url); }
};

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuTree();
    void functionKeys_data();
    void functionKeys();
    void clientAreaAndNavigatorPanel();
    void portsMenuListsTerminalWindows();
    void tile_data();
    void tile();
    void cascade();
    void helpOpensTheWiki();
    void serialPortsOpensItsDialog();

    void keyNumberingAfterDeletes();
    void invalidRecordsGetNoNode_data();
    void invalidRecordsGetNoNode();
    void newRecordRefreshesPropertyLines();
    void newNodeIsBroughtIntoView();
    void longTextsScrollInsteadOfBeingCut();
    void navigatorHoldsAtMost1001Terminals();

    void openTerminalFindsTheOpenWindow();
    void doubleClickOpensAndKeepsExpandedState_data();
    void doubleClickOpensAndKeepsExpandedState();
    void rightButtonMenuOnlyOnTerminalNodes_data();
    void rightButtonMenuOnlyOnTerminalNodes();
    void deleteTerminal_data();
    void deleteTerminal();
    void deleteOffersNothingForOtherNodes();
    void contextOpenTerminalOpensTheSelectedTerminal();

private:
    // Rebuilt for every test slot, so navigator contents and open windows never carry over between
    // slots.
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<RecordingPrompts> prompts_;
};

// The recorder is made before the window and, in cleanup, dropped after it, so it exists for the
// whole life of the window.
void MainWindowTest::init() {
    prompts_ = std::make_unique<RecordingPrompts>();
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // Geometry, focus and mouse clicks in the slots below need a window that is actually mapped.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void MainWindowTest::cleanup() {
    window_.reset();
    prompts_.reset();
}

// The hidden top-level TreeMenu is the navigator's right-button popup: it is kept in the bar only
// so its actions exist, and it is never shown as a menu title.
void MainWindowTest::menuTree() {
    QMenuBar* bar = window_->menuBar();
    QStringList top;
    for (QAction* action : bar->actions())
        top << action->menu()->objectName() + "=" + action->text() +
                   (action->isVisible() ? "" : " (hidden)");
    QCOMPARE(top, (QStringList{"mnuTerminal=Terminal", "mnuPorts=Ports", "mnuOptions=&Options",
                               "mnuHelp=Help",
                               "mnuTree=TreeMenu (hidden)"}));

    const auto menu = [this](const char* name) { return window_->findChild<QMenu*>(name); };
    QCOMPARE(ActionNames(menu("mnuTerminal")),
             (QStringList{"mnuOpenPort", "mnuTerminalSep1", "mnuSaveBuffer", "mnuSendFile",
                          "mnuTerminalSep2", "mnuClearBuffers", "mnuTerminalSep3", "mnuExit"}));
    QCOMPARE(ActionNames(menu("mnuPorts")),
             (QStringList{"mnuTileHorizontally", "mnuTileVertically", "mnuCascade"}));
    // Options lists the active terminal window's commands (none here), then the timeline log
    // and Serial ports.
    emit menu("mnuOptions")->aboutToShow();
    QCOMPARE(ActionNames(menu("mnuOptions")),
             (QStringList{"mnuOptionsNone", "mnuOptionsSep", "actTimelineStart", "actTimelineStop",
                          "actSerialPorts"}));
    QVERIFY(!window_->findChild<QAction*>("actTimelineStop")->isEnabled());
    QVERIFY(!window_->findChild<QAction*>("mnuOptionsNone")->isEnabled());
    QVERIFY(window_->findChild<QAction*>("mnuOptionsSep")->isSeparator());
    QCOMPARE(ActionNames(menu("mnuHelp")), QStringList{"mnuWiki"});
    QCOMPARE(ActionNames(menu("mnuTree")), (QStringList{"mnuTreeOpen", "mnuTreeDelete"}));

    const QList<QPair<QString, QString>> captions{{"mnuOpenPort", "Open Port..."},
                                                  {"mnuSaveBuffer", "Save buffer to file..."},
                                                  {"mnuSendFile", "Send file..."},
                                                  {"mnuClearBuffers", "Clear Buffers"},
                                                  {"mnuExit", "Exit"},
                                                  {"mnuTileHorizontally", "Tile Horizontally"},
                                                  {"mnuTileVertically", "Tile Vertically"},
                                                  {"mnuCascade", "Cascade"},
                                                  {"mnuWiki", "Varnel Wiki"},
                                                  {"actSerialPorts", "&Serial ports..."},
                                                  {"mnuTreeOpen", "Open Terminal"},
                                                  {"mnuTreeDelete", "Delete Terminal"}};
    // Each captioned action must exist (QVERIFY2 prints its name if it does not), read exactly as
    // listed, be enabled and be a plain command rather than a checkable toggle.
    for (const auto& [name, caption] : captions) {
        const QAction* action = window_->findChild<QAction*>(name);
        QVERIFY2(action, qPrintable(name));
        QCOMPARE(action->text(), caption);
        QVERIFY(action->isEnabled());
        QVERIFY(!action->isCheckable());
    }
    for (const char* separator : {"mnuTerminalSep1", "mnuTerminalSep2", "mnuTerminalSep3"})
        QVERIFY(window_->findChild<QAction*>(separator)->isSeparator());
}

void MainWindowTest::functionKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("item");
    QTest::newRow("F2") << int(Qt::Key_F2) << "mnuOpenPort";
    QTest::newRow("F3") << int(Qt::Key_F3) << "mnuSaveBuffer";
    QTest::newRow("F4") << int(Qt::Key_F4) << "mnuSendFile";
    QTest::newRow("F5") << int(Qt::Key_F5) << "mnuClearBuffers";
    QTest::newRow("F6") << int(Qt::Key_F6) << "mnuTileHorizontally";
    QTest::newRow("F7") << int(Qt::Key_F7) << "mnuTileVertically";
    QTest::newRow("F8") << int(Qt::Key_F8) << "mnuCascade";
}

// Each data row pairs a function key with the menu action whose shortcut it must be.
void MainWindowTest::functionKeys() {
    QFETCH(int, key);
    QFETCH(QString, item);
    QAction* action = window_->findChild<QAction*>(item);
    QCOMPARE(action->shortcut(), QKeySequence(key));
    // Only which item the key reaches is checked here, not the command behind it.
    QObject::disconnect(action, &QAction::triggered, nullptr, nullptr);
    QSignalSpy triggered(action, &QAction::triggered);
    // Window-context shortcuts only fire while their window is active, so the test waits for
    // activation before sending the key.
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    // From anywhere in the main window: here the navigator has the focus.
    window_->navigator()->setFocus();
    QTest::keyClick(window_->navigator(), Qt::Key(key));
    // Exactly one trigger means the navigator did not swallow the key and the shortcut was not
    // delivered twice.
    QCOMPARE(triggered.count(), 1);
}

void MainWindowTest::clientAreaAndNavigatorPanel() {
    QCOMPARE(window_->mdiArea()->background().color(), QColor(192, 192, 192));
    QWidget* panel = window_->findChild<QWidget*>("picNavigator");
    QVERIFY(panel);
    Navigator* tree = window_->navigator();
    QCOMPARE(tree->objectName(), QStringLiteral("tvwNavigator"));
    QCOMPARE(tree->parentWidget(), panel);
    // The panel width is a fixed size in twips converted to pixels. It must survive the resize
    // below, while only the height follows the client area.
    QCOMPARE(panel->width(), TwipsToPixelsX(2925));
    QCOMPARE(tree->geometry(), panel->rect());
    // The panel is at the left edge and the tree takes the whole client height.
    QCOMPARE(panel->mapTo(window_.get(), QPoint(0, 0)).x(), 0);
    QCOMPARE(panel->height(), window_->centralWidget()->height());

    window_->resize(window_->width() + 100, window_->height() + 80);
    // QTRY because the layout reacts to the resize through the event loop, not at once.
    QTRY_COMPARE(tree->height(), window_->centralWidget()->height());
    QCOMPARE(panel->width(), TwipsToPixelsX(2925));
    QCOMPARE(tree->width(), panel->width());
}

void MainWindowTest::portsMenuListsTerminalWindows() {
    auto* one = StubTerminal::open(*window_, "S1", "One");
    auto* two = StubTerminal::open(*window_, "E1", "Two & more");
    auto* three = StubTerminal::open(*window_, "S2", "Three");
    window_->mdiArea()->setActiveSubWindow(two->subWindow());
    QCOMPARE(window_->activeTerminal(), two);

    QMenu* ports = window_->findChild<QMenu*>("mnuPorts");
    const auto listed = [ports] {
        QStringList captions;
        const QList<QAction*> actions = ports->actions();
        // The first three actions are the fixed tile and cascade commands, so the window list
        // starts at index 3, which must be a separator. A trailing " *" marks the checked entry,
        // which is the active window.
        for (int i = 3; i < actions.size(); ++i) {
            if (!actions.at(i)->isSeparator())
                captions << actions.at(i)->text() + (actions.at(i)->isChecked() ? " *" : "");
        }
        return captions;
    };
    emit ports->aboutToShow();
    emit ports->aboutToShow(); // rebuilt, not added twice
    // The caption "Two & more" comes back with "&&", so the menu shows the ampersand literally
    // instead of taking it as a mnemonic.
    QCOMPARE(listed(), (QStringList{"One", "Two && more *", "Three"}));
    QCOMPARE(ports->actions().at(3)->isSeparator(), true);

    // Picking a window activates it (and restores it when minimised).
    three->subWindow()->showMinimized();
    // Index 6 is three fixed commands, the separator at 3, then One at 4, Two at 5 and Three at 6.
    ports->actions().at(6)->trigger();
    QCOMPARE(window_->activeTerminal(), three);
    QVERIFY(!three->subWindow()->isMinimized());

    one->subWindow()->close();
    emit ports->aboutToShow();
    // The closed window drops out of the list, and the check mark now sits on Three, activated
    // above.
    QCOMPARE(listed(), (QStringList{"Two && more", "Three *"}));
}

void MainWindowTest::tile_data() {
    QTest::addColumn<bool>("horizontally");
    QTest::newRow("Tile Horizontally: one above the other") << true;
    QTest::newRow("Tile Vertically: side by side") << false;
}

// Opens S1, S2, E1 and E2, minimises E1 and maximises S1. Tiling must then share the viewport
// among the three other windows and leave the minimised one alone.
void MainWindowTest::tile() {
    QFETCH(bool, horizontally);
    QList<StubTerminal*> windows;
    for (const char* key : {"S1", "S2", "E1", "E2"})
        windows << StubTerminal::open(*window_, key, key);
    windows.at(2)->subWindow()->showMinimized();
    windows.at(0)->subWindow()->showMaximized();
    const QRect minimised = windows.at(2)->subWindow()->geometry();

    window_->findChild<QAction*>(horizontally ? "mnuTileHorizontally" : "mnuTileVertically")
        ->trigger();

    const QRect area = window_->mdiArea()->viewport()->rect();
    QList<QRect> cells;
    // Tiling also takes S1 out of its maximised state.
    for (int i : {0, 1, 3}) {
        QVERIFY(!windows.at(i)->subWindow()->isMaximized());
        cells << windows.at(i)->subWindow()->geometry();
    }
    QVERIFY(windows.at(2)->subWindow()->isMinimized());
    QCOMPARE(windows.at(2)->subWindow()->geometry(), minimised);
    for (int i = 0; i < 3; ++i) {
        if (horizontally) {
            QCOMPARE(cells[i].left(), 0);
            QCOMPARE(cells[i].width(), area.width());
            // The one-pixel slack covers an area not divisible by three. For example, with a
            // height of 601, area.height() / 3 is 200, so a cell of 200 or 201 passes.
            QVERIFY(qAbs(cells[i].height() - area.height() / 3) <= 1);
        } else {
            QCOMPARE(cells[i].top(), 0);
            QCOMPARE(cells[i].height(), area.height());
            QVERIFY(qAbs(cells[i].width() - area.width() / 3) <= 1);
        }
    }
    // The cells must follow each other with no gap or overlap, and the last must end at the far
    // edge, so together they fill the viewport.
    if (horizontally) {
        QCOMPARE(cells[0].top(), 0);
        QCOMPARE(cells[1].top(), cells[0].bottom() + 1);
        QCOMPARE(cells[2].bottom(), area.bottom());
    } else {
        QCOMPARE(cells[0].left(), 0);
        QCOMPARE(cells[1].left(), cells[0].right() + 1);
        QCOMPARE(cells[2].right(), area.right());
    }
}

// After Cascade, each later window sits further right and further down than the one before it, yet
// still overlaps it.
void MainWindowTest::cascade() {
    QList<StubTerminal*> windows;
    for (const char* key : {"S1", "S2", "S3"})
        windows << StubTerminal::open(*window_, key, key);
    window_->findChild<QAction*>("mnuCascade")->trigger();
    const QRect first = windows.at(0)->subWindow()->geometry();
    const QRect second = windows.at(1)->subWindow()->geometry();
    QVERIFY(second.left() > first.left());
    QVERIFY(second.top() > first.top());
    QVERIFY(second.intersects(first));
}

void MainWindowTest::helpOpensTheWiki() {
    UrlCatcher catcher;
    // Routes https addresses to catcher.open instead of the browser. It is unset before the
    // checks, because a failing QCOMPARE returns early and would leave the handler installed for
    // later slots.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    window_->findChild<QAction*>("mnuWiki")->trigger();
    QDesktopServices::unsetUrlHandler("https");
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(QString::fromLatin1(kWikiAddress))});
    // No prompt means opening the address did not report a failure to the user.
    QVERIFY(prompts_->shown.isEmpty());
}

void MainWindowTest::serialPortsOpensItsDialog() {
    SettingsSandbox sandbox; // the dialog reads the ports folder
    QMenu* options = window_->findChild<QMenu*>("mnuOptions");
    QAction* serialPorts = window_->findChild<QAction*>("actSerialPorts");
    // The entry stays last with a terminal window open, through every rebuild of the menu.
    StubTerminal::open(*window_, "S1", "One");
    for (int i = 0; i < 2; ++i) {
        emit options->aboutToShow();
        // The count stays at five on the second emit, so each rebuild replaces the entries instead
        // of appending to them.
        QCOMPARE(options->actions().size(), 5);
        QCOMPARE(options->actions().last(), serialPorts);
    }
    QString shownTitle;
    bool modal = false;
    // trigger() blocks in the dialog's modal loop, so a zero timer is the way to run code while
    // the dialog is up. If the active modal widget is not a SerialPortsDialog, nothing is recorded
    // and the title check below fails instead of the click.
    QTimer::singleShot(0, window_.get(), [&] {
        auto* dialog = qobject_cast<SerialPortsDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shownTitle = dialog->windowTitle();
        // Modal alone is not enough: the dialog must also be parented to the main window.
        modal = dialog->isModal() && dialog->parentWidget() == window_.get();
        QTest::mouseClick(dialog->findChild<QPushButton*>("cmdClose"), Qt::LeftButton);
    });
    serialPorts->trigger(); // returns once the dialog is closed
    QCOMPARE(shownTitle, QStringLiteral("Serial ports"));
    QVERIFY(modal);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(prompts_->shown.isEmpty());
}

// The next number for each kind is one above the highest key of that kind in use, or 1 when none
// is left. For example, with S1, S2 and S3, removing S3 gives S3 again. After removing S2, the
// highest is still S3, so the next key is S4 and S2 stays unused.
void MainWindowTest::keyNumberingAfterDeletes() {
    Navigator* tree = window_->navigator();
    QCOMPARE(tree->addTerminal(kModem), QStringLiteral("S1"));
    QCOMPARE(tree->addTerminal(kPlc), QStringLiteral("E1"));
    QCOMPARE(tree->addTerminal(kModem), QStringLiteral("S2"));
    QCOMPARE(tree->addTerminal(kModem), QStringLiteral("S3"));

    QVERIFY(tree->removeTerminal("S3"));
    QCOMPARE(tree->addTerminal(kModem), QStringLiteral("S3")); // the highest comes back
    QVERIFY(tree->removeTerminal("S2"));
    QCOMPARE(tree->addTerminal(kModem), QStringLiteral("S4")); // a lower one does not
    QCOMPARE(tree->addTerminal(kPlc), QStringLiteral("E2"));
    QVERIFY(tree->removeTerminal("E1"));
    QVERIFY(tree->removeTerminal("E2"));
    QCOMPARE(tree->addTerminal(kPlc), QStringLiteral("E1"));

    // Only terminal keys can be removed: group keys and property-line keys are refused and leave
    // the tree unchanged.
    QVERIFY(!tree->removeTerminal("SERIAL"));
    QVERIFY(!tree->removeTerminal("S1|P2"));
    QCOMPARE(tree->nodeKeys().filter(QRegularExpression("^S\\d+$")),
             (QStringList{"S1", "S3", "S4"}));
    QVERIFY(!tree->nodeKeys().contains("S2|P5")); // property lines went with their node
    // Four records remain: S1, S3, S4 and E1.
    QCOMPARE(tree->terminalRecords().size(), 4);
}

void MainWindowTest::invalidRecordsGetNoNode_data() {
    QTest::addColumn<QString>("record");
    QTest::newRow("ethernet with 12 fields")
        << "ETHERNET|PLC|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1";
    QTest::newRow("serial with 17 fields") << kModem + "|0";
    QTest::newRow("kind in small letters") << QString(kModem).replace("SERIAL", "Serial");
    QTest::newRow("name holding |") << QString(kModem).replace("Modem", "Mo|dem");
    QTest::newRow("empty") << "";
}

// A fresh navigator holds only the two group nodes. A rejected record must add nothing under
// either group and must not prompt the user.
void MainWindowTest::invalidRecordsGetNoNode() {
    QFETCH(QString, record);
    Navigator* tree = window_->navigator();
    QCOMPARE(tree->addTerminal(record), QString());
    QCOMPARE(tree->nodeKeys(), (QStringList{"SERIAL", "ETHERNET"}));
    QCOMPARE(tree->itemForKey("ETHERNET")->childCount(), 0);
    QVERIFY(prompts_->shown.isEmpty());
}

void MainWindowTest::newRecordRefreshesPropertyLines() {
    Navigator* tree = window_->navigator();
    const QString key = tree->addTerminal(kModem);
    QVERIFY(tree->setRecord(key, QString(kModem).replace("|9600|", "|19200|")));
    QCOMPARE(tree->itemForKey(key + "|P3")->text(0), QStringLiteral("Speed: 19200"));
    // A record of the wrong shape is stored but leaves the lines as they were.
    QVERIFY(tree->setRecord(key, "SERIAL|broken"));
    QCOMPARE(tree->itemForKey(key + "|P3")->text(0), QStringLiteral("Speed: 19200"));
    QCOMPARE(tree->recordOf(key), QStringLiteral("SERIAL|broken"));
    // setRecord reports false for a key that has no node.
    QVERIFY(!tree->setRecord("S9", kModem));
}

// Eighty-one terminals overflow the viewport, so the newest node can only be visible if the tree
// scrolled to it. QTRY allows for the scroll happening later.
void MainWindowTest::newNodeIsBroughtIntoView() {
    Navigator* tree = window_->navigator();
    for (int i = 0; i < 80; ++i)
        tree->addTerminal(i % 2 ? kModem : kPlc);
    const QString last = tree->addTerminal(kPlc);
    QTreeWidgetItem* node = tree->itemForKey(last);
    QVERIFY(tree->itemForKey("ETHERNET")->isExpanded());
    QVERIFY(!node->isExpanded());
    QTRY_VERIFY(tree->viewport()->rect().contains(tree->visualItemRect(node)));
}

// The panel is narrow: a long name or property line makes the tree scroll sideways, and
// every text stays whole.
void MainWindowTest::longTextsScrollInsteadOfBeingCut() {
    // The scroll bar range and the item rectangles are only computed for an exposed window.
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    Navigator* tree = window_->navigator();
    const QString longName = "Modem in the far corner of the second floor laboratory";
    const QString key = tree->addTerminal(QString(kModem).replace("Modem", longName));
    tree->addTerminal(kPlc);
    tree->expandAll();
    QTRY_VERIFY(tree->horizontalScrollBar()->maximum() > 0);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    int checked = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // The delegate's size hint is the width the text needs. A visual rectangle narrower than
        // that would mean the text is cut.
        const int needed = tree->itemDelegate()->sizeHint(option, tree->indexFromItem(*it)).width();
        QVERIFY2(tree->visualItemRect(*it).width() >= needed, qPrintable((*it)->text(0)));
        ++checked;
    }
    // Two group nodes, plus the serial terminal's ten items and the ethernet terminal's seven,
    // each node counted together with its property lines.
    QCOMPARE(checked, 2 + 10 + 7);
    QCOMPARE(tree->itemForKey(key)->text(0), longName);
}

// Fills the navigator to Navigator::kMaxTerminals, alternating ethernet (even i) and serial
// records. One more must be refused with a single exclamation prompt. Removing E7 then frees
// exactly the room for another terminal.
void MainWindowTest::navigatorHoldsAtMost1001Terminals() {
    Navigator* tree = window_->navigator();
    for (int i = 0; i < Navigator::kMaxTerminals; ++i)
        QVERIFY(!tree->addTerminal(i % 2 ? kModem : kPlc).isEmpty());
    QVERIFY(prompts_->shown.isEmpty());

    QCOMPARE(tree->addTerminal(kModem), QString());
    QCOMPARE(prompts_->shown.size(), 1); // the user is told, not left wondering
    QCOMPARE(prompts_->shown.at(0).title, QStringLiteral("Varnel"));
    QCOMPARE(prompts_->shown.at(0).icon, UserPrompts::Icon::Exclamation);
    QCOMPARE(tree->terminalRecords().size(), Navigator::kMaxTerminals);

    QVERIFY(tree->removeTerminal("E7"));
    QVERIFY(!tree->addTerminal(kModem).isEmpty());
}

// openTerminal must reuse a window already open for the key. It restores the window when
// minimised, keeps it maximised when maximised, and never adds a second window.
void MainWindowTest::openTerminalFindsTheOpenWindow() {
    Navigator* tree = window_->navigator();
    tree->addTerminal(kModem);
    tree->addTerminal(kPlc);
    auto* modem = StubTerminal::open(*window_, "S1", "Modem");
    auto* plc = StubTerminal::open(*window_, "E1", "PLC");

    modem->subWindow()->showMinimized();
    window_->openTerminal("S1");
    QCOMPARE(window_->activeTerminal(), modem);
    QVERIFY(!modem->subWindow()->isMinimized());

    plc->subWindow()->showMaximized();
    window_->openTerminal("E1");
    QCOMPARE(window_->activeTerminal(), plc);
    QVERIFY(plc->subWindow()->isMaximized());
    QCOMPARE(window_->terminalWindows().size(), 2);
}

void MainWindowTest::doubleClickOpensAndKeepsExpandedState_data() {
    QTest::addColumn<bool>("expanded");
    QTest::newRow("collapsed") << false;
    QTest::newRow("expanded") << true;
}

// Double-clicking a terminal node opens its window but must leave the node expanded or collapsed
// as it was. A group node keeps the tree's default double-click toggle.
void MainWindowTest::doubleClickOpensAndKeepsExpandedState() {
    QFETCH(bool, expanded);
    Navigator* tree = window_->navigator();
    tree->addTerminal(kPlc);
    tree->addTerminal(kModem);
    auto* modem = StubTerminal::open(*window_, "S1", "Modem");
    auto* plc = StubTerminal::open(*window_, "E1", "PLC");
    Q_UNUSED(plc);
    modem->subWindow()->showMinimized();
    tree->itemForKey("S1")->setExpanded(expanded);

    // Press and release, then the double-click, as the window system delivers them.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(tree, "S1"));
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(tree, "S1"));
    QCOMPARE(tree->selectedKey(), QStringLiteral("S1"));
    // Without this, the tree's default double-click handling would toggle the node's expansion.
    QCOMPARE(tree->itemForKey("S1")->isExpanded(), expanded);
    QCOMPARE(window_->activeTerminal(), modem);
    QVERIFY(!modem->subWindow()->isMinimized());
    QCOMPARE(window_->terminalWindows().size(), 2);

    // A group node only gets the tree's own reaction.
    QTreeWidgetItem* group = tree->itemForKey("ETHERNET");
    QVERIFY(group->isExpanded());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(tree, "ETHERNET"));
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(tree, "ETHERNET"));
    // Groups start expanded, so the tree's own double-click collapses this one, and the active
    // terminal stays unchanged.
    QVERIFY(!group->isExpanded());
    QCOMPARE(window_->activeTerminal(), modem);
}

void MainWindowTest::rightButtonMenuOnlyOnTerminalNodes_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("menu");
    QTest::newRow("serial terminal") << "S1" << true;
    QTest::newRow("ethernet terminal") << "E1" << true;
    QTest::newRow("group") << "SERIAL" << false;
    QTest::newRow("property line") << "E1|P3" << false;
}

void MainWindowTest::rightButtonMenuOnlyOnTerminalNodes() {
    QFETCH(QString, key);
    QFETCH(bool, menu);
    Navigator* tree = window_->navigator();
    tree->addTerminal(kModem);
    tree->addTerminal(kPlc);
    tree->itemForKey("E1")->setExpanded(true);
    QMenu* treeMenu = window_->findChild<QMenu*>("mnuTree");

    // A right click selects whichever node it hits. The popup appears only for serial and ethernet
    // terminal nodes.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, CentreOf(tree, key));
    QCOMPARE(tree->selectedKey(), key);
    QCOMPARE(treeMenu->isVisible(), menu);
    // Closed here so that the left-click check starts with no popup open.
    treeMenu->hide();

    // The left button never shows it.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, CentreOf(tree, key));
    QVERIFY(!treeMenu->isVisible());
}

void MainWindowTest::deleteTerminal_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("windowOpen");
    QTest::newRow("Yes, window open") << true << true;
    QTest::newRow("Yes, no window") << true << false;
    QTest::newRow("No, window open") << false << true;
}

// Deleting asks once. On No, nothing changes. On Yes, the node and its property lines go, and so
// does any window for that key, which is closed first.
void MainWindowTest::deleteTerminal() {
    QFETCH(bool, answer);
    QFETCH(bool, windowOpen);
    Navigator* tree = window_->navigator();
    tree->addTerminal(kPlc);
    tree->addTerminal(kModem);
    tree->addTerminal(kModem);
    const QStringList before = tree->nodeKeys();
    QPointer<StubTerminal> modem;
    if (windowOpen)
        modem = StubTerminal::open(*window_, "S1", "Modem",
                                   QString(kModem).replace("|1|-1|", "|0|-1|"));
    QPointer<StubTerminal> other = StubTerminal::open(*window_, "S2", "Modem");
    // One reply for the single confirmation.
    prompts_->yesNoAnswers = {answer};

    tree->setCurrentItem(tree->itemForKey("S1"));
    window_->findChild<QAction*>("mnuTreeDelete")->trigger();

    QCOMPARE(prompts_->shown.size(), 1);
    QCOMPARE(prompts_->shown.at(0).text, QStringLiteral("Delete terminal: Modem"));
    QCOMPARE(prompts_->shown.at(0).title, QStringLiteral("Varnel"));
    QCOMPARE(prompts_->shown.at(0).icon, UserPrompts::Icon::Question);
    // The only No row has a window open, because this branch dereferences modem.
    if (!answer) {
        QCOMPARE(tree->nodeKeys(), before);
        QCOMPARE(modem->closeCount, 0);
        QVERIFY(modem->isVisible());
        return;
    }
    if (windowOpen) {
        QCOMPARE(modem->closeCount, 1);
        QVERIFY(modem->wroteBack); // closed while its node was still there
        // modem is a QPointer, so it turns null once the closed window is destroyed, which may
        // happen after the event loop runs.
        QTRY_VERIFY(modem.isNull());
    }
    QVERIFY(tree->itemForKey("S1") == nullptr);
    QVERIFY(!tree->nodeKeys().contains("S1|P2"));
    // Ten keys go: the terminal node and its nine property lines.
    QCOMPARE(tree->nodeKeys().size(), before.size() - 10);
    // Deletion goes by key, so S2's window survives even though it shares the caption "Modem".
    QVERIFY(other); // the other window with the same name stays
    QCOMPARE(other->closeCount, 0);
}

void MainWindowTest::deleteOffersNothingForOtherNodes() {
    Navigator* tree = window_->navigator();
    tree->addTerminal(kModem);
    // Three Yes replies are queued, so that any unexpected confirmation would go through and show
    // up as a change in nodeKeys.
    prompts_->yesNoAnswers = {true, true, true};
    const QStringList before = tree->nodeKeys();
    for (const char* key : {"SERIAL", "S1|P4", ""}) {
        tree->setCurrentItem(tree->itemForKey(key));
        // The empty key finds no item, so the selection is cleared explicitly to cover the case
        // where nothing is selected.
        if (QByteArray(key).isEmpty())
            tree->clearSelection();
        window_->deleteSelectedTerminal();
        window_->openSelectedTerminal();
    }
    QVERIFY(prompts_->shown.isEmpty());
    QCOMPARE(tree->nodeKeys(), before);
}

void MainWindowTest::contextOpenTerminalOpensTheSelectedTerminal() {
    Navigator* tree = window_->navigator();
    // Empty host and port fields still make a valid 13-field ethernet record.
    const QString key =
        tree->addTerminal("ETHERNET|Quiet|TCP|||ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");
    QVERIFY(!key.isEmpty());
    QAction* open = window_->findChild<QAction*>("mnuTreeOpen");
    QVERIFY(open);
    tree->setCurrentItem(tree->itemForKey(key));
    open->trigger();
    // The opened window is tagged with the navigator key, and its title comes from the record's
    // name field.
    TerminalWindow* opened = window_->terminalWindowByTag(key);
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), QStringLiteral("Quiet"));
    QCOMPARE(window_->activeTerminal(), opened);
    // Chosen again, it brings the same window to the front instead of opening a second one.
    open->trigger();
    QCOMPARE(window_->terminalWindows().size(), 1);
    QVERIFY(prompts_->shown.isEmpty());
}

QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
