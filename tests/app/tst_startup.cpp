/*
 * Runs the main window through start-up and exit against a sandboxed settings file. Each test
 * writes an INI with a [MainWindow] section and a [Terminals] list, calls StartUp, inspects the
 * navigator tree or the window geometry, then closes the window and compares the rewritten bytes.
 * The geometry helpers StartGeometry and FitOnScreens are fed twip rectangles directly, with no
 * window involved. Some tests launch the real program as a child process with chosen screens,
 * environment and file-size limits, then end it with a signal. The record constants and the
 * SettingsFile builder let every expected file be rebuilt from its inputs.
 */
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/signalclose.h"
#include "app/startup.h"
#include "common/filesizelimit.h"
#include "common/recordingprompts.h"
#include "common/runningprogram.h"
#include "common/settingssandbox.h"
#include "common/stubterminal.h"
#include "version.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <signal.h>

namespace {

// A serial record with 16 pipe-separated fields. Tests rely on it loading as the first serial
// terminal, key S1.
const QByteArray kA = "SERIAL|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0";
// An Ethernet record with 13 fields. The same record with its last field removed is one of the
// entries rejected in startAndExitRewriteTheFile.
const QByteArray kB = "ETHERNET|B|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0";
// A second valid serial record, so it loads as S2 after kA. Its values differ from kA's, which
// lets the navigator's property lines be checked field by field.
const QByteArray kC =
    "SERIAL|C|COM2|19200|7|2|EVEN|RTS/CTS|ASCII <LF>|ASCII <CR>|0|15|30|7200|7600|2";
// Added at run time rather than loaded, so it takes the next Ethernet key after kB, which is E2.
const QByteArray kD = "ETHERNET|D|UDP|127.0.0.1|5000|ASCII <CR+LF>|ASCII <LF>|1|-1|-1|-1|-1|0";

// Appends CR LF after every line, the last one included, to match the line ends in the written
// file. An empty list gives an empty array.
QByteArray Crlf(const QByteArrayList& lines) {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

// A main-window section whose values convert to whole pixels at 15 twips per pixel.
const QByteArrayList kPlacedWindow{"[MainWindow]", "Top=1440",     "Left=2880",
                                   "Width=13500",  "Height=10500", "State=0"};

// Builds the main-window lines, a blank line, then [Terminals] with Count equal to the number of
// records, numbered Terminal0 upwards. Empty records are counted too, so six entries give Count=6
// and Terminal0 to Terminal5.
QByteArray SettingsFile(const QByteArrayList& mainWindow, const QByteArrayList& records) {
    QByteArrayList lines = mainWindow;
    lines += QByteArrayList{"", "[Terminals]", "Count=" + QByteArray::number(records.size())};
    for (int i = 0; i < records.size(); ++i)
        lines.append("Terminal" + QByteArray::number(i) + "=" + records.at(i));
    return Crlf(lines);
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void startAndExitRewriteTheFile();
    void navigatorAfterStartUp();
    void firstRun();
    void exitWindowState_data();
    void exitWindowState();
    void storedMaximisedStateOpensMaximised();
    void smallStoredSizeIsRaised();
    void outerWindowIsStored();
    void startGeometry_data();
    void startGeometry();
    void fitOnScreens_data();
    void fitOnScreens();
    void realProgramBringsAWindowBack_data();
    void realProgramBringsAWindowBack();
    void signalsCloseThroughUnload_data();
    void signalsCloseThroughUnload();
    void failedSaveOnExitIsShown();
    void realProgramOnAFreshAccount_data();
    void realProgramOnAFreshAccount();

private:
    // Set only when both axes convert at exactly 15 twips per pixel (96 DPI). Tests that compare
    // exact twip values skip otherwise, because pixel rounding would change the written numbers.
    bool whole15TwipsPerPixel_ = false;
};

// Runs before every test function, so each one sees the current pixel ratio.
void StartupTest::init() {
    whole15TwipsPerPixel_ =
        qFuzzyCompare(TwipsPerPixelX(), 15.0) && qFuzzyCompare(TwipsPerPixelY(), 15.0);
}

void StartupTest::startAndExitRewriteTheFile() {
    if (!whole15TwipsPerPixel_)
        QSKIP("the byte-for-byte comparison needs 96 DPI");
    SettingsSandbox sandbox;
    // Three valid records among invalid ones, with a hand-added key and a leftover record.
    QByteArray file = SettingsFile(
        kPlacedWindow,
        {kA, "SERIAL|short|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1", kB,
         "Serial|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0", "",
         "ETHERNET|B|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500", kC});
    // Terminal9 lies outside Count=6 and Hand is not a settings key. Neither appears in the
    // expected rewrite below.
    file += "Terminal9=" + kA + "\r\nHand=1\r\n";
    sandbox.writeIni(file);

    RecordingPrompts prompts;
    // This single yes answers the confirmation for deleting A, so the deletion goes ahead without
    // a real dialog.
    prompts.yesNoAnswers = {true};
    {
        MainWindow window;
        StartUp(window);
        QCOMPARE(window.windowTitle(), QStringLiteral("Varnel V%1.%2.%3")
                                           .arg(VARNEL_VERSION_MAJOR)
                                           .arg(VARNEL_VERSION_MINOR)
                                           .arg(VARNEL_VERSION_PATCH));
        Navigator* navigator = window.navigator();
        // Only kA, kB and kC load. The record named short lacks its last field, "Serial" is not
        // the upper-case type tag, the empty entry is skipped, and the second Ethernet B lacks its
        // last field. Keys are numbered per type in load order.
        QCOMPARE(navigator->recordOf("S1"), QString::fromLatin1(kA));
        QCOMPARE(navigator->recordOf("E1"), QString::fromLatin1(kB));
        QCOMPARE(navigator->recordOf("S2"), QString::fromLatin1(kC));
        QCOMPARE(navigator->terminalRecords().size(), 3);

        // B's window is open and writes its final record when the main window closes.
        const QByteArray finalB =
            "ETHERNET|B|TCP|127.0.0.1|24|ASCII <LF>|ASCII <CR+LF>|1|150|300|7500|7800|0";
        // QPointer becomes null if the stub window is deleted, so a guarded handle is kept rather
        // than a raw pointer.
        QPointer<StubTerminal> windowB =
            StubTerminal::open(window, "E1", "B", QString::fromLatin1(finalB));
        QCOMPARE(navigator->addTerminal(QString::fromLatin1(kD)), QStringLiteral("E2"));
        navigator->setCurrentItem(navigator->itemForKey("S1"));
        // Deletes the current item, S1. Exactly one prompt must be shown: the confirmation
        // answered yes above.
        window.deleteSelectedTerminal();
        QCOMPARE(prompts.shown.size(), 1);

        QVERIFY(window.close());
        QVERIFY(window.isUnloaded());
        // Expected rewrite: B's final record replaces kB, A is gone, and kC and kD follow. The
        // placement is unchanged because 96 DPI round-trips whole pixels exactly.
        const QByteArray expected = SettingsFile(kPlacedWindow, {finalB, kC, kD});
        QCOMPARE(sandbox.readIni(), expected);
    }

    // The rewritten file starts the next run the same way, and is written back unchanged.
    const QByteArray second = sandbox.readIni();
    // Created after the first window's scope has ended, so the second run starts from the file the
    // first exit wrote.
    MainWindow window;
    StartUp(window);
    QCOMPARE(window.navigator()->terminalRecords().size(), 3);
    window.close();
    QCOMPARE(sandbox.readIni(), second);
}

void StartupTest::navigatorAfterStartUp() {
    SettingsSandbox sandbox;
    sandbox.writeIni(SettingsFile(kPlacedWindow, {kA, kB, kC}));
    MainWindow window;
    StartUp(window);
    Navigator* navigator = window.navigator();

    // Tree order: the two type nodes, then each terminal key followed by its property-line keys
    // starting at P2. A serial terminal has nine lines (P2 to P10) and an Ethernet terminal six
    // (P2 to P7).
    QStringList keys{"SERIAL", "ETHERNET", "S1"};
    for (int k = 2; k <= 10; ++k)
        keys << "S1|P" + QString::number(k);
    keys << "E1";
    for (int k = 2; k <= 7; ++k)
        keys << "E1|P" + QString::number(k);
    keys << "S2";
    for (int k = 2; k <= 10; ++k)
        keys << "S2|P" + QString::number(k);
    QCOMPARE(navigator->nodeKeys(), keys);

    QTreeWidgetItem* serial = navigator->itemForKey("SERIAL");
    QTreeWidgetItem* ethernet = navigator->itemForKey("ETHERNET");
    QCOMPARE(navigator->topLevelItemCount(), 2);
    QCOMPARE(navigator->topLevelItem(0), serial);
    QCOMPARE(serial->text(0), QStringLiteral("Serial"));
    QCOMPARE(ethernet->text(0), QStringLiteral("Ethernet"));
    QCOMPARE(serial->childCount(), 2);
    QCOMPARE(serial->child(0)->text(0), QStringLiteral("A"));
    QCOMPARE(serial->child(1)->text(0), QStringLiteral("C"));
    QCOMPARE(ethernet->childCount(), 1);
    // Type nodes start expanded while terminal nodes start collapsed, so the property lines are
    // hidden at start-up.
    QVERIFY(serial->isExpanded());
    QVERIFY(ethernet->isExpanded());
    QVERIFY(!serial->child(0)->isExpanded());
    QVERIFY(!ethernet->child(0)->isExpanded());

    QStringList linesC;
    for (int i = 0; i < serial->child(1)->childCount(); ++i)
        linesC << serial->child(1)->child(i)->text(0);
    QCOMPARE(linesC, (QStringList{"Port: COM2", "Speed: 19200", "Data bits: 7", "Stop bits: 2",
                                  "Parity: EVEN", "Handshake: RTS/CTS", "Mode TX: ASCII <LF>",
                                  "Mode RX: ASCII <CR>", "Local echo: 0"}));
    QStringList linesB;
    for (int i = 0; i < ethernet->child(0)->childCount(); ++i)
        linesB << ethernet->child(0)->child(i)->text(0);
    QCOMPARE(linesB,
             (QStringList{"Protocol: TCP", "IP: 127.0.0.1", "Port: 23", "Mode TX: ASCII <CR>",
                          "Mode RX: ASCII <CR+LF>", "Local Echo: 0"}));

    QVERIFY(window.isVisible());
    QVERIFY(window.terminalWindows().isEmpty()); // nothing opens at start-up
    // The tree's context-menu entry is hidden on the menu bar after start-up.
    QVERIFY(!window.findChild<QMenu*>("mnuTree")->menuAction()->isVisible());
}

void StartupTest::firstRun() {
    SettingsSandbox sandbox;
    // Deleting the settings folder makes this a first run. StartUp must recreate the folder but
    // write no INI until exit.
    QDir(sandbox.settingsFolder()).removeRecursively();
    MainWindow window;
    StartUp(window);
    QVERIFY(QFileInfo(sandbox.settingsFolder()).isDir());
    QVERIFY(!QFileInfo::exists(sandbox.iniPath()));
    QCOMPARE(window.navigator()->nodeKeys(), (QStringList{"SERIAL", "ETHERNET"}));
    // The outer window, frame included, is 13000 by 10000 twips.
    QCOMPARE(window.frameGeometry().size(), QSize(TwipsToPixelsX(13000), TwipsToPixelsY(10000)));
    // Exit goes through the menu action rather than close(), and must still reach the unload path.
    window.findChild<QAction*>("mnuExit")->trigger();
    QVERIFY(window.isUnloaded());
    QVERIFY(!window.isVisible());
    const QByteArray written = sandbox.readIni();
    // With no stored section, exit writes the default size and an empty terminal list ending in
    // Count=0.
    QVERIFY(written.endsWith("\r\n\r\n[Terminals]\r\nCount=0\r\n"));
    QVERIFY2(written.contains("\r\nWidth=13000\r\nHeight=10000\r\n"), written.constData());
}

// Each row gives the branch to take (2 maximises, any other value minimises) and the [MainWindow]
// lines expected at exit, joined with '|' so they fit in one column.
void StartupTest::exitWindowState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("mainWindow");
    QTest::newRow("maximised") << 2
                               << QByteArray("Top=100|Left=200|Width=14000|Height=11000|State=2");
    QTest::newRow("minimised") << 1
                               << QByteArray("Top=100|Left=200|Width=14000|Height=11000|State=0");
}

void StartupTest::exitWindowState() {
    QFETCH(int, state);
    QFETCH(QByteArray, mainWindow);
    SettingsSandbox sandbox;
    sandbox.writeIni(SettingsFile(
        {"[MainWindow]", "Top=100", "Left=200", "Width=14000", "Height=11000", "State=0"}, {kA}));
    MainWindow window;
    StartUp(window);
    // Although the window is moved 40 pixels first, both rows expect Top=100 and Left=200. The
    // moved place is not written when the window ends maximised or minimised, and a minimised
    // window is written as State=0.
    window.move(window.pos() + QPoint(40, 40)); // moved, then left maximised or minimised
    if (state == 2)
        window.showMaximized();
    else
        window.showMinimized();
    window.close();
    QCOMPARE(sandbox.readIni(),
             SettingsFile(QByteArrayList{"[MainWindow]"} + mainWindow.split('|'), {kA}));
}

void StartupTest::storedMaximisedStateOpensMaximised() {
    SettingsSandbox sandbox;
    // -1 in every geometry field marks the values as unset, as in startGeometry's first-start row.
    sandbox.writeIni(SettingsFile(
        {"[MainWindow]", "Top=-1", "Left=-1", "Width=-1", "Height=-1", "State=2"}, {}));
    MainWindow window;
    StartUp(window);
    QVERIFY(window.isMaximized());
    // It was placed at the default size first: that is where it goes when restored.
    QCOMPARE(window.normalGeometry().size(), QSize(TwipsToPixelsX(13000), TwipsToPixelsY(10000)));
}

void StartupTest::smallStoredSizeIsRaised() {
    SettingsSandbox sandbox;
    sandbox.writeIni(SettingsFile(
        {"[MainWindow]", "Top=0", "Left=0", "Width=9000", "Height=7000", "State=0"}, {}));
    MainWindow window;
    StartUp(window);
    const QSize minimum(TwipsToPixelsX(13000), TwipsToPixelsY(10000));
    QCOMPARE(window.frameGeometry().size(), minimum);
    // The user cannot make it smaller either.
    window.resize(100, 100);
    QCOMPARE(window.frameGeometry().size(), minimum);
}

void StartupTest::outerWindowIsStored() {
    if (!whole15TwipsPerPixel_)
        QSKIP("the exact values are checked at 96 DPI");
    SettingsSandbox sandbox;
    sandbox.writeIni(SettingsFile(
        {"[MainWindow]", "Top=100", "Left=200", "Width=14000", "Height=11000", "State=0"}, {}));
    MainWindow window;
    StartUp(window);
    // Top and Left are the frame's corner; Width and Height are the frame's size too.
    const QRect frame = window.frameGeometry();
    QCOMPARE(frame.size(), QSize(TwipsToPixelsX(14000), TwipsToPixelsY(11000)));
    QVERIFY(window.size() != frame.size()); // the offscreen platform draws a frame
    // Resized by the user: the frame's new size in twips.
    window.resize(window.size() + QSize(20, 10));
    window.close();
    QVERIFY2(sandbox.readIni().startsWith(
                 Crlf({"[MainWindow]", "Top=100", "Left=200",
                       "Width=" + QByteArray::number((frame.width() + 20) * 15),
                       "Height=" + QByteArray::number((frame.height() + 10) * 15)})),
             sandbox.readIni().constData());
}

void StartupTest::startGeometry_data() {
    // Rows list top, left, width, height, and are checked against a 28800 x 16200 twip screen.
    QTest::addColumn<QList<double>>("stored"); // top, left, width, height
    QTest::addColumn<QList<double>>("placed");
    // 1920 x 1080 pixels at 15 twips per pixel.
    QTest::newRow("first start") << QList<double>{-1, -1, -1, -1}
                                 << QList<double>{2480, 7900, 13000, 10000};
    QTest::newRow("stored") << QList<double>{1440, 2880, 14000, 11000}
                            << QList<double>{1440, 2880, 14000, 11000};
    // The stored size is raised to 13000 x 10000 first, so the placement matches the first-start
    // row.
    QTest::newRow("too small, centred with the raised size")
        << QList<double>{-1, -1, 9000, 7000} << QList<double>{2480, 7900, 13000, 10000};
    // Only the negative left is replaced, by centring the 15000-wide window at (28800 - 15000) / 2
    // = 6900. The top of 300 is kept.
    QTest::newRow("left dragged off the screen")
        << QList<double>{300, -450, 15000, 12000} << QList<double>{300, 6900, 15000, 12000};
    // Unlike -1, zero is a stored value and is kept as it is.
    QTest::newRow("zero counts as set")
        << QList<double>{0, 0, 20000, 10000} << QList<double>{0, 0, 20000, 10000};
}

void StartupTest::startGeometry() {
    QFETCH(QList<double>, stored);
    QFETCH(QList<double>, placed);
    AppSettings settings;
    settings.mainTop = stored[0];
    settings.mainLeft = stored[1];
    settings.mainWidth = stored[2];
    settings.mainHeight = stored[3];
    // The work area passed is the 28800 x 16200 screen from the rows' comment.
    const TwipsRect rect = StartGeometry(settings, 28800, 16200);
    QCOMPARE((QList<double>{rect.top, rect.left, rect.width, rect.height}), placed);
}

void StartupTest::fitOnScreens_data() {
    // Twips at 96 DPI: the desk screen is 1920 x 1080 pixels, the side screen 1280 x 1024 to its
    // right. A first start on the desk puts a 14000 x 11000 window at top 2080, left 7400.
    using Rect = QList<double>; // top, left, width, height
    QTest::addColumn<Rect>("wanted");
    QTest::addColumn<bool>("sideScreen");
    QTest::addColumn<Rect>("placed");
    QTest::newRow("fits on the desk")
        << Rect{1440, 2880, 14000, 11000} << false << Rect{1440, 2880, 14000, 11000};
    QTest::newRow("on the side screen")
        << Rect{1440, 30000, 14000, 11000} << true << Rect{1440, 30000, 14000, 11000};
    QTest::newRow("side screen removed")
        << Rect{1440, 30000, 14000, 11000} << false << Rect{2080, 7400, 14000, 11000};
    // Left 27300 leaves 1500 twips (100 pixels) of the window on the desk, which is enough to keep
    // it in place.
    QTest::newRow("title bar grabbable at the right edge")
        << Rect{0, 27300, 14000, 11000} << false << Rect{0, 27300, 14000, 11000};
    // Left 28700 leaves only 100 twips on screen, so the window goes to the first-start place for
    // 14000 x 11000.
    QTest::newRow("only a sliver at the right edge")
        << Rect{0, 28700, 14000, 11000} << false << Rect{2080, 7400, 14000, 11000};
    // A top above every screen is moved even with the side screen present.
    QTest::newRow("title bar above the screens")
        << Rect{-200, 2880, 14000, 11000} << true << Rect{2080, 7400, 14000, 11000};
    QTest::newRow("far below") << Rect{1e7, 0, 13000, 10000} << false
                               << Rect{2480, 7900, 13000, 10000};
    // Height is capped at 16200, the desk's height and the taller of the two screens, while the
    // top and left are kept.
    QTest::newRow("taller than any screen shrinks, place kept")
        << Rect{0, 0, 14000, 1e20} << true << Rect{0, 0, 14000, 16200};
    // Width is capped at 28800, one screen's width rather than both screens together. Top becomes
    // (16200 - 11000) * 2 / 5 = 2080 and left 0.
    QTest::newRow("wider than any screen shrinks and is placed")
        << Rect{1e7, 1e7, 1e9, 11000} << true << Rect{2080, 0, 28800, 11000};
}

void StartupTest::fitOnScreens() {
    using Rect = QList<double>;
    QFETCH(Rect, wanted);
    QFETCH(bool, sideScreen);
    QFETCH(Rect, placed);
    // TwipsRect is built left first here: the side screen's 28800 is its left edge. That is why
    // the row values, which are top first, are reordered in the call below.
    const TwipsRect desk{0, 0, 28800, 16200};
    QList<TwipsRect> screens{desk};
    if (sideScreen)
        screens.append({28800, 0, 19200, 15360});
    const TwipsRect rect =
        FitOnScreens({wanted[1], wanted[0], wanted[2], wanted[3]}, screens, desk);
    QCOMPARE((Rect{rect.top, rect.left, rect.width, rect.height}), placed);
}

void StartupTest::realProgramBringsAWindowBack_data() {
    QTest::addColumn<QByteArrayList>("stored");
    QTest::addColumn<QString>("screens");
    QTest::addColumn<QByteArrayList>("written");
    // screens names a screen-layout file passed to RunningProgram::Environment.
    QTest::newRow("on the side screen, still there")
        << QByteArrayList{"Top=1500", "Left=30000", "Width=14000", "Height=11000"}
        << "screens-two.json"
        << QByteArrayList{"Top=1500", "Left=30000", "Width=14000", "Height=11000"};
    QTest::newRow("on the side screen, since removed")
        << QByteArrayList{"Top=1500", "Left=30000", "Width=14000", "Height=11000"}
        << "screen-1920x1080.json"
        << QByteArrayList{"Top=2080", "Left=7400", "Width=14000", "Height=11000"};
    // Height is capped at 16200, so top becomes (16200 - 16200) * 2 / 5 = 0. The window is centred
    // at (28800 - 14000) / 2 = 7400, replacing the stored left of 0.
    QTest::newRow("damaged: absurd top and height")
        << QByteArrayList{"Top=1e30", "Left=0", "Width=14000", "Height=99999999999999999999"}
        << "screen-1920x1080.json"
        << QByteArrayList{"Top=0", "Left=7400", "Width=14000", "Height=16200"};
}

void StartupTest::realProgramBringsAWindowBack() {
    // The real program on the screens a user has now; the corrected place is written at exit.
    QFETCH(QByteArrayList, stored);
    QFETCH(QString, screens);
    QFETCH(QByteArrayList, written);
    QTemporaryDir appData;
    QVERIFY(QDir().mkpath(appData.path() + "/Varnel"));
    const QString ini = appData.path() + "/Varnel/varnel.ini";
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(SettingsFile(QByteArrayList{"[MainWindow]"} + stored + QByteArrayList{"State=0"},
                                {kA}));
    }
    QProcessEnvironment environment = RunningProgram::Environment(screens);
    environment.insert("APPDATA", appData.path());
    RunningProgram program;
    QVERIFY(program.start(environment));
    QVERIFY(program.waitUntilReady());
    // The signal is sent only after the ready check, so start-up placement has run before exit
    // writes the file.
    program.signal(SIGTERM);
    QVERIFY(program.waitForExit());
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected =
        SettingsFile(QByteArrayList{"[MainWindow]"} + written + QByteArrayList{"State=0"}, {kA});
    QCOMPARE(file.readAll(), expected);
}

void StartupTest::signalsCloseThroughUnload_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void StartupTest::signalsCloseThroughUnload() {
    QFETCH(int, signal);
    SettingsSandbox sandbox;
    sandbox.writeIni(SettingsFile(kPlacedWindow, {kA}));
    MainWindow window;
    StartUp(window);
    const QByteArray finalA =
        "SERIAL|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|0|0|7100|7500|0";
    // finalA differs from kA in fields 12 to 15, so the file shows the record the stub window gave
    // back during unload.
    StubTerminal::open(window, "S1", "A", QString::fromLatin1(finalA));
    // A modal dialog is open when the signal arrives.
    QDialog dialog(&window);
    dialog.setModal(true);
    dialog.show();
    QCOMPARE(QApplication::activeModalWidget(), &dialog);
    {
        // The closer is active only inside this block. QTRY_VERIFY keeps processing events until
        // the unload finishes or its default timeout expires.
        SignalCloser closer(&window);
        QVERIFY(::raise(signal) == 0);
        QTRY_VERIFY(window.isUnloaded());
    }
    // The modal dialog must not block the signal-driven close; it ends up hidden as well.
    QVERIFY(!dialog.isVisible());
    QVERIFY(!window.isVisible());
    QVERIFY(sandbox.readIni().endsWith("Count=1\r\nTerminal0=" + finalA + "\r\n"));
}

void StartupTest::failedSaveOnExitIsShown() {
    SettingsSandbox sandbox;
    const QByteArray old = SettingsFile(kPlacedWindow, {kA});
    sandbox.writeIni(old);
    RecordingPrompts prompts;
    MainWindow window;
    StartUp(window);
    // Forty extra records make the rewrite far larger than the 64-byte limit set below.
    for (int i = 0; i < 40; ++i) {
        window.navigator()->addTerminal(
            QString::fromLatin1(kD).replace("|D|", QStringLiteral("|D%1|").arg(i)));
    }
    {
        // The limit applies only inside this block, so the reads after it work normally.
        FileSizeLimit limit(64); // the disk fills up during the rewrite
        window.findChild<QAction*>("mnuExit")->trigger();
    }
    QVERIFY(window.isUnloaded());
    QCOMPARE(prompts.shown.size(), 1);
    const RecordingPrompts::Shown& shown = prompts.shown.first();
    // The message shows the path with native separators, followed by the reason.
    QVERIFY2(shown.text.startsWith("The settings could not be saved to " +
                                   QDir::toNativeSeparators(sandbox.iniPath()) + ": "),
             qPrintable(shown.text));
    QVERIFY2(shown.text.contains("too large", Qt::CaseInsensitive), qPrintable(shown.text));
    QCOMPARE(shown.title, QStringLiteral("Varnel"));
    QCOMPARE(shown.icon, UserPrompts::Icon::Critical);
    // The earlier bytes remain, so a failed save leaves the previous file as it was.
    QCOMPARE(sandbox.readIni(), old);
}

void StartupTest::realProgramOnAFreshAccount_data() {
    QTest::addColumn<bool>("diskFull");
    QTest::newRow("settings saved") << false;
    QTest::newRow("disk full: the reason on standard error") << true;
}

void StartupTest::realProgramOnAFreshAccount() {
    // A new user: no APPDATA, no XDG_CONFIG_HOME, a home without ~/.config. The program is
    // closed by SIGTERM, as a session's end or `kill` does.
    QFETCH(bool, diskFull);
    QTemporaryDir home;
    QProcessEnvironment environment = RunningProgram::Environment();
    environment.insert("HOME", home.path());
    RunningProgram program;
    // With the disk "full" every write fails (EFBIG; SIGXFSZ is ignored across exec).
    QVERIFY(program.start(environment,
                          diskFull ? QStringLiteral("trap '' XFSZ; ulimit -f 0; ") : QString()));
    QVERIFY(program.waitUntilReady());
    // With only HOME set, the folder is created under ~/.config.
    const QString folder = home.path() + "/.config/Varnel";
    QVERIFY(QFileInfo(folder).isDir());
    const QFile::Permissions othersMay = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                         QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The .config folder the program created must give no permissions to group or others.
    QVERIFY(!(QFileInfo(home.path() + "/.config").permissions() & othersMay));
    program.signal(SIGTERM);
    QVERIFY(program.waitForExit());
    // The exit counts as normal even when the save failed.
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    const QByteArray errors = program.process().readAllStandardError();
    const QString ini = folder + "/varnel.ini";
    // When the disk is full, the reason goes to standard error and no settings file is left
    // behind.
    if (diskFull) {
        QVERIFY2(errors.contains("The settings could not be saved to " + ini.toLocal8Bit() + ": "),
                 errors.constData());
        QVERIFY(!QFileInfo::exists(ini));
    } else {
        QVERIFY2(!errors.contains("could not be saved"), errors.constData());
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith("[Terminals]\r\nCount=0\r\n"));
    }
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
