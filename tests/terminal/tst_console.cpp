// The console both terminal windows share, driven through real windows on the offscreen
// platform. The windows here never reach a device: the network records carry no address and
// the serial records name a port that does not exist.

#include "app/startup.h"
#include "model/terminalrecord.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/serialterminalwindow.h"
#include "text/consolebuffer.h"
#include "widgets/consoleview.h"

#include "terminal/terminalfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// Empty address and port fields. The eighth field, local echo, is 1. The four -1 geometry fields
// (top, left, width, height) count as not set, and the final 0 is the window state.
const QString kQuietNetwork =
    QStringLiteral("ETHERNET|Quiet|TCP|||ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0");
// Differs from kQuietNetwork only in the local echo field, which is 0.
const QString kQuietNetworkEchoOff =
    QStringLiteral("ETHERNET|Quiet|TCP|||ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");
const QString kMissingSerial = QStringLiteral(
    "SERIAL|Nowhere|COM250|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0");

// Local echo is off. The geometry arrives as strings so rows can also feed text that is not a
// number; the arguments are placed top, left, width, height, state.
QString EthernetRecordWithGeometry(const QString& top, const QString& left, const QString& width,
                                   const QString& height, const QString& state) {
    return QStringLiteral("ETHERNET|Geo|TCP|||ASCII <CR>|ASCII <CR+LF>|0|%1|%2|%3|%4|%5")
        .arg(top, left, width, height, state);
}

// Delivers a drag enter and then a drop synchronously with sendEvent, with no real drag. The
// caller keeps ownership of the mime data, and the point (10, 10) lies inside the target.
void Drop(QWidget* target, QMimeData* data) {
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}
} // namespace

class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void loadShowsEmptyBufferAndStopsTimer();
    void echoIsAppendedAndShown();
    void echoOffShowsNothing();
    void unsendableKeyIsSwallowed();
    void altCombinationsSendNothing_data();
    void altCombinationsSendNothing();
    void replacedBufferRewritesView();
    void tickCutsBuffer_data();
    void tickCutsBuffer();
    void fileDrops_data();
    void fileDrops();
    void layout_data();
    void layout();
    void minimumSizeIsEnforced();
    void openingPlacesWindow_data();
    void openingPlacesWindow();
    void closeWritesGeometry();
    void maximisedWindowKeepsNormalGeometry();
    void exitSavesOpenWindowsRecord();
    void separatorTypedIntoTextBoxKeepsRecordValid();
    void openTerminalTwiceGivesOneWindow();
    void wrongKindOpensNothing();
    void charTestShowsTableOnly();
};

void ConsoleTest::loadShowsEmptyBufferAndStopsTimer() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    // The refresh timer runs at 20 ms.
    QCOMPARE(window->refreshTimer()->interval(), 20);
    QVERIFY(WaitForRefresh(window));
    QVERIFY(window->displayBuffer().isEmpty());
    QCOMPARE(ViewText(window), QString());
    // A long line stays one line: the view scrolls across instead of wrapping it.
    window->setDisplayBuffer(QByteArray(400, 'x'));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QString(400, u'x'));
    QVERIFY(window->view()->horizontalScrollBar()->maximum() > 0);
}

void ConsoleTest::echoIsAppendedAndShown() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    QVERIFY(WaitForRefresh(window));

    TypeInto(window, QStringLiteral("ab"));
    // Echoed keys start the refresh timer; the view only changes on a tick.
    QVERIFY(window->refreshTimer()->isActive());
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QStringLiteral("ab"));

    // Enter echoes CR LF in every TX mode; later keys are appended after it.
    TypeInto(window, QStringLiteral("\rcd"));
    QVERIFY(WaitForRefresh(window));
    // The buffer keeps the raw CR LF, while the view shows it as a single line break.
    QCOMPARE(window->displayBuffer(), QByteArray("ab\r\ncd"));
    QCOMPARE(ViewText(window), QStringLiteral("ab\ncd"));

    // A control key echoes the substitute mark.
    QTest::keyClick(window->view(), Qt::Key_G, Qt::ControlModifier);
    QVERIFY(WaitForRefresh(window));
    // Ctrl+G puts byte 0x95 into the buffer, and the view shows that byte as U+2022.
    QCOMPARE(window->displayBuffer(), QByteArray("ab\r\ncd\x95"));
    QCOMPARE(ViewText(window), QStringLiteral("ab\ncd") + QChar(0x2022));
}

void ConsoleTest::altCombinationsSendNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("echoed");
    // Each row gives a key, its modifiers, its text and the bytes that should be echoed; an empty
    // echo means the key is rejected.
    QTest::newRow("Alt+Q") << int(Qt::Key_Q) << int(Qt::AltModifier) << "q" << QByteArray();
    QTest::newRow("Alt+Shift+F") << int(Qt::Key_F) << int(Qt::AltModifier | Qt::ShiftModifier)
                                 << "F" << QByteArray();
    QTest::newRow("Alt+1") << int(Qt::Key_1) << int(Qt::AltModifier) << "1" << QByteArray();
    // Ctrl+Alt is AltGr on Windows: its character is typed.
    QTest::newRow("AltGr @") << int(Qt::Key_At) << int(Qt::ControlModifier | Qt::AltModifier) << "@"
                             << QByteArray("@");
    // A control row: the same key with no modifier is typed and echoed.
    QTest::newRow("plain q") << int(Qt::Key_Q) << int(Qt::NoModifier) << "q" << QByteArray("q");
}

void ConsoleTest::altCombinationsSendNothing() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, echoed);
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork); // local echo on
    QVERIFY(window);
    QVERIFY(WaitForRefresh(window));
    // The event is built by hand so its accepted flag can be read after sendEvent returns.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(window->view(), &press);
    // An Alt combination is left to the menus and the window system.
    QCOMPARE(press.isAccepted(), !echoed.isEmpty());
    QCOMPARE(window->displayBuffer(), echoed);
}

void ConsoleTest::echoOffShowsNothing() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetworkEchoOff);
    QVERIFY(window);
    QVERIFY(WaitForRefresh(window));
    TypeInto(window, QStringLiteral("hello\r"));
    // With echo off, typing, Enter included, never starts the refresh timer.
    QVERIFY(!window->refreshTimer()->isActive());
    QVERIFY(window->displayBuffer().isEmpty());
    QCOMPARE(ViewText(window), QString());
}

void ConsoleTest::unsendableKeyIsSwallowed() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    QVERIFY(WaitForRefresh(window));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, QString(QChar(0xE9)));
    QApplication::sendEvent(window->view(), &press); // é: not sent, not echoed
    // é is accepted by the view, so it goes no further, yet nothing is sent or echoed.
    QVERIFY(press.isAccepted());
    QVERIFY(!window->refreshTimer()->isActive());
    QVERIFY(window->displayBuffer().isEmpty());
    QCOMPARE(ViewText(window), QString());
}

void ConsoleTest::replacedBufferRewritesView() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    TypeInto(window, QStringLiteral("abc"));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QStringLiteral("abc"));

    // Setting the buffer replaces what was shown rather than appending to it; an empty buffer
    // clears the view.
    window->setDisplayBuffer(QByteArray("xy"));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QStringLiteral("xy"));

    window->setDisplayBuffer(QByteArray());
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QString());

    // After the clear, typing starts again from an empty view.
    TypeInto(window, QStringLiteral("z"));
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(ViewText(window), QStringLiteral("z"));
}

void ConsoleTest::tickCutsBuffer_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("lineFeedAt"); // 1-based, 0 for none
    QTest::addColumn<qsizetype>("expectedSize");
    // At 32000 bytes nothing is cut. At 32001 with a line feed at position 16000, the cut keeps
    // what follows it: 32001 - 16000 = 16001 bytes. Without a line feed, 40000 bytes are kept
    // whole, but 300000 are cut to their last 64000.
    QTest::newRow("32000 kept") << qsizetype(32000) << qsizetype(16000) << qsizetype(32000);
    QTest::newRow("32001 cut at 16000") << qsizetype(32001) << qsizetype(16000) << qsizetype(16001);
    QTest::newRow("no line feed kept whole")
        << qsizetype(40000) << qsizetype(0) << qsizetype(40000);
    QTest::newRow("flood without line feeds bounded")
        << qsizetype(300000) << qsizetype(0) << qsizetype(64000);
}

void ConsoleTest::tickCutsBuffer() {
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, lineFeedAt);
    QFETCH(qsizetype, expectedSize);
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    QByteArray text(size, 'q');
    if (lineFeedAt > 0)
        text[lineFeedAt - 1] = '\n';
    window->setDisplayBuffer(text);
    QVERIFY(WaitForRefresh(window));
    QCOMPARE(window->displayBuffer().size(), expectedSize);
    // The kept part is always the tail. For 32001 bytes, right(16001) starts at index 16000, just
    // past the line feed.
    QCOMPARE(window->displayBuffer(), text.right(expectedSize));
    // The view is drawn from the cut buffer, not from the text that was set.
    QCOMPARE(ViewText(window), ConsoleViewText(window->displayBuffer()));
}

void ConsoleTest::fileDrops_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("withText");
    QTest::newRow("one file") << 1 << false;
    QTest::newRow("two files") << 2 << false;
    QTest::newRow("text only") << 0 << true;
}

void ConsoleTest::fileDrops() {
    QFETCH(int, files);
    QFETCH(bool, withText);
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    QTemporaryDir dir;
    QList<QUrl> urls;
    for (int i = 0; i < files; ++i)
        urls.append(QUrl::fromLocalFile(dir.filePath(QStringLiteral("f%1.txt").arg(i))));
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (withText)
        data.setText(QStringLiteral("some text"));
    QSignalSpy dropped(window, &TerminalWindow::fileDropped);

    Drop(window->view()->viewport(), &data);

    // Exactly one file emits fileDropped with its local path. QTRY_COMPARE waits because the send,
    // and its error message, comes only after the drop has returned.
    if (files == 1) {
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped.at(0).at(0).toString(), urls.at(0).toLocalFile());
        // The drop starts the send once the drop is over; it finds no such file and says so.
        QTRY_COMPARE(f.prompts.shown.size(), 1);
        QVERIFY(f.prompts.shown.at(0).text.startsWith(QStringLiteral("Error opening file: ") +
                                                      urls.at(0).toLocalFile()));
    } else if (files > 1) {
        QCOMPARE(dropped.size(), 0);
        QCOMPARE(f.prompts.shown.size(), 1);
        QCOMPARE(f.prompts.shown.at(0).text, QStringLiteral("Cannot send more than one file."));
        QCOMPARE(f.prompts.shown.at(0).title, QStringLiteral("Send File"));
        QCOMPARE(f.prompts.shown.at(0).icon, UserPrompts::Icon::Information);
    } else {
        QCOMPARE(dropped.size(), 0);
        QVERIFY(f.prompts.shown.isEmpty());
    }
    // In every case, nothing reaches the console buffer.
    QVERIFY(window->displayBuffer().isEmpty());
}

void ConsoleTest::layout_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("consoleTopTwips");
    QTest::newRow("network") << kQuietNetwork << 1380;
    // The serial console starts 60 twips lower than the network one, at 1440 instead of 1380.
    QTest::newRow("serial") << kMissingSerial << 1440;
    // Checks that the status panel is wide enough for this record's status text.
    QTest::newRow("serial, longest status text")
        << QStringLiteral("SERIAL|Long|COM250|115200|8|2|SPACE|Both|ASCII <CR+LF>|ASCII "
                          "<CR+LF>|1|-1|-1|-1|-1|0")
        << 1440;
}

void ConsoleTest::layout() {
    QFETCH(QString, record);
    QFETCH(int, consoleTopTwips);
    TerminalFixture f;
    // Opened as the base ConsoleWindow, so both kinds go through the same layout checks.
    auto* window = f.open<ConsoleWindow>(record);
    QVERIFY(window);
    auto* frame = window->findChild<QGroupBox*>(QStringLiteral("fraSettings"));
    QVERIFY(frame);

    // In the smallest window every text of the settings frame is whole, and the controls
    // neither overlap nor reach past the frame.
    QApplication::processEvents();
    const QList<QWidget*> controls = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* control : controls) {
        const QString name = control->objectName();
        // Labels, check boxes and combo boxes must be at least as wide as their size hint.
        if (qobject_cast<const QLabel*>(control) || qobject_cast<const QCheckBox*>(control) ||
            qobject_cast<const QComboBox*>(control))
            QVERIFY2(control->sizeHint().width() <= control->width(), qPrintable(name));
        if (const auto* button = qobject_cast<const QPushButton*>(control)) {
            // A button's text must be strictly narrower than the button.
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(),
                     qPrintable(name));
        }
        QVERIFY2(frame->contentsRect().contains(control->geometry()), qPrintable(name));
        // Every pair of controls is compared, both ways, and the failure names the pair that
        // overlaps.
        for (const QWidget* other : controls) {
            QVERIFY2(other == control || !other->geometry().intersects(control->geometry()),
                     qPrintable(name + " / " + other->objectName()));
        }
    }

    auto* statusPanel = window->findChild<QLabel*>(QStringLiteral("sbrTerminalPanel"));
    QVERIFY(statusPanel);
    QVERIFY2(statusPanel->sizeHint().width() <= statusPanel->width(),
             qPrintable(statusPanel->text()));

    // A fixed 9000 × 9000 twips window, so the twips positions below can be checked.
    SubWindowOf(window)->resize(TwipsToPixelsX(9000), TwipsToPixelsY(9000));
    QApplication::processEvents();

    auto* status = window->findChild<QStatusBar*>(QStringLiteral("sbrTerminal"));
    QVERIFY(frame && status);
    const QRect client = window->rect();
    QCOMPARE(frame->geometry().left(), TwipsToPixelsX(60));
    QCOMPARE(frame->geometry().top(), 0);
    // The frame is inset 60 twips on each side, 120 in all.
    QCOMPARE(frame->width(), client.width() - TwipsToPixelsX(120));
    QCOMPARE(frame->height(), TwipsToPixelsY(1335));
    QCOMPARE(status->height(), TwipsToPixelsY(375));
    QCOMPARE(status->geometry().bottom(), client.bottom());
    const QRect console = window->view()->geometry();
    QCOMPARE(console.top(), TwipsToPixelsY(consoleTopTwips));
    QCOMPARE(console.left(), TwipsToPixelsX(60));
    QCOMPARE(console.right(), client.right());
    // QRect's bottom is inclusive, so the console ends one pixel above the status bar.
    QCOMPARE(console.bottom() + 1, status->geometry().top());
}

void ConsoleTest::minimumSizeIsEnforced() {
    TerminalFixture f;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork);
    QVERIFY(window);
    QMdiSubWindow* sub = SubWindowOf(window);
    // A request far below the minimum, in pixels.
    sub->resize(100, 80);
    QApplication::processEvents();
    QVERIFY(TwipsX(sub->width()) >= 7100);
    QVERIFY(TwipsY(sub->height()) >= 7500);
    // At 15 twips per pixel, 30 twips is two pixels, so the width is raised to the minimum and no
    // further.
    QVERIFY(TwipsX(sub->width()) < 7100 + 30);

    // A minimised window is not held at the minimum.
    sub->showMinimized();
    QApplication::processEvents();
    QVERIFY(sub->isMinimized());
    // Minimising is not held back by the minimum height.
    QVERIFY(TwipsY(sub->height()) < 7500);
}

void ConsoleTest::openingPlacesWindow_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<QRect>("twips"); // expected x = left, y = top, width (< 0: any), height
    QTest::addColumn<int>("state");
    QTest::newRow("fresh record") << EthernetRecordWithGeometry("-1", "-1", "-1", "-1", "0")
                                  << QRect(0, 0, 7100, 7500) << 0;
    // Width 5000 is raised to 7100 and height 2000 to 7500, while the place is kept.
    QTest::newRow("stored size below the minimum raised")
        << EthernetRecordWithGeometry("300", "600", "5000", "2000", "0")
        << QRect(600, 300, 7100, 7500) << 0;
    QTest::newRow("stored place and size")
        << EthernetRecordWithGeometry("450", "900", "8100", "9000", "0")
        << QRect(900, 450, 8100, 9000) << 0;
    QTest::newRow("state 2 maximised")
        << EthernetRecordWithGeometry("150", "150", "7505", "8000", "2")
        << QRect(150, 150, 7505, 8000) << 2;
    QTest::newRow("state 1 minimised")
        << EthernetRecordWithGeometry("150", "150", "7500", "8000", "1")
        << QRect(150, 150, 7500, 8000) << 1;
    // A negative top (-500) and left (-20) become 0. Height -7 becomes the minimum 7500. Width
    // 1e300 is only checked to be at least 7100.
    QTest::newRow("negative place and absurd size")
        << EthernetRecordWithGeometry("-500", "-20", "1e300", "-7", "0") << QRect(0, 0, -1, 7500)
        << 0;
    // A place beyond the main window moves to the corner, but the stored size is kept.
    QTest::newRow("beyond the main window: to the corner, size kept")
        << EthernetRecordWithGeometry("60000", "90000", "8100", "9000", "0")
        << QRect(0, 0, 8100, 9000) << 0;
    QTest::newRow("fields that are no numbers count as not set")
        << EthernetRecordWithGeometry("top", "x1", "", "big", "max") << QRect(0, 0, 7100, 7500)
        << 0;
}

void ConsoleTest::openingPlacesWindow() {
    QFETCH(QString, record);
    QFETCH(QRect, twips);
    QFETCH(int, state);
    TerminalFixture f;
    QString key;
    // key receives the record's key, so the record can be read back after the window closes.
    auto* window = f.open<NetworkTerminalWindow>(record, &key);
    QVERIFY(window);
    QMdiSubWindow* sub = SubWindowOf(window);
    QCOMPARE(sub->isMinimized(), state == 1);
    QCOMPARE(sub->isMaximized(), state == 2);

    // Closing writes the window's geometry and state back into the record and removes the window.
    SubWindowOf(window)->close();
    QVERIFY(!f.main->terminalWindowByTag(key));
    const QStringList fields = SplitRecord(f.recordOf(key));
    QCOMPARE(fields.size(), kEthernetFieldCount);
    // A window the user has not moved or resized keeps the record's twips exactly (the
    // minimum raised to 7100 x 7500, not rounded up to whole pixels).
    if (TwipsPerPixelX() != 15.0 || TwipsPerPixelY() != 15.0)
        QSKIP("the exact values are checked at 96 DPI");
    QCOMPARE(fields.at(EthernetField::Top).toInt(), twips.y());
    QCOMPARE(fields.at(EthernetField::Left).toInt(), twips.x());
    if (twips.width() >= 0)
        QCOMPARE(fields.at(EthernetField::Width).toInt(), twips.width());
    else
        QVERIFY2(fields.at(EthernetField::Width).toInt() >= 7100, qPrintable(fields.join('|')));
    QCOMPARE(fields.at(EthernetField::Height).toInt(), twips.height());
    QCOMPARE(fields.at(EthernetField::State), QString::number(state));
    // The rows' local echo of 0 comes back unchanged.
    QCOMPARE(fields.at(EthernetField::LocalEcho), QStringLiteral("0"));
}

void ConsoleTest::closeWritesGeometry() {
    TerminalFixture f;
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork, &key);
    QVERIFY(window);
    QMdiSubWindow* sub = SubWindowOf(window);
    // The place and size are set in pixels, so the record holds them converted back to twips.
    sub->setGeometry(40, 30, TwipsToPixelsX(8000), TwipsToPixelsY(8200));
    sub->close();
    // The record stores top before left, so the y value comes first. The width and height go
    // through a twips-to-pixels-to-twips round trip because the window was resized in pixels.
    QCOMPARE(f.recordOf(key),
             QStringLiteral("ETHERNET|Quiet|TCP|||ASCII <CR>|ASCII <CR+LF>|1|%1|%2|%3|%4|0")
                 .arg(TwipsY(30))
                 .arg(TwipsX(40))
                 .arg(TwipsX(TwipsToPixelsX(8000)))
                 .arg(TwipsY(TwipsToPixelsY(8200))));
    // The navigator's property lines follow the record.
    QVERIFY(f.main->navigator()->nodeTexts().contains(QStringLiteral("Local Echo: 1")));
}

void ConsoleTest::maximisedWindowKeepsNormalGeometry() {
    TerminalFixture f;
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(
        EthernetRecordWithGeometry("600", "300", "7800", "7900", "0"), &key);
    QVERIFY(window);
    QMdiSubWindow* sub = SubWindowOf(window);
    sub->showMaximized();
    QApplication::processEvents();
    sub->close();
    const QStringList fields = SplitRecord(f.recordOf(key));
    // The state is maximised, while top, width and height keep the normal geometry from before
    // maximising.
    QCOMPARE(fields.at(EthernetField::State), QStringLiteral("2"));
    QCOMPARE(fields.at(EthernetField::Top), QStringLiteral("600"));
    QCOMPARE(fields.at(EthernetField::Width), QStringLiteral("7800"));
    QCOMPARE(fields.at(EthernetField::Height), QStringLiteral("7900"));
}

void ConsoleTest::exitSavesOpenWindowsRecord() {
    TerminalFixture f;
    // Loads the empty settings folder so that closing the main window has a place to save to.
    StartUp(*f.main); // an empty settings folder: no records yet
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork, &key);
    QVERIFY(window);
    SubWindowOf(window)->setGeometry(30, 45, TwipsToPixelsX(7600), TwipsToPixelsY(7700));
    // Closing the main window saves the open window's record into the settings file.
    f.main->close();
    const QString expected =
        QStringLiteral("ETHERNET|Quiet|TCP|||ASCII <CR>|ASCII <CR+LF>|1|%1|%2|%3|%4|0")
            .arg(TwipsY(45))
            .arg(TwipsX(30))
            .arg(TwipsX(TwipsToPixelsX(7600)))
            .arg(TwipsY(TwipsToPixelsY(7700)));
    QVERIFY2(f.sandbox.readIni().contains(expected.toLatin1()), f.sandbox.readIni().constData());
}

void ConsoleTest::separatorTypedIntoTextBoxKeepsRecordValid() {
    TerminalFixture f;
    QString key;
    // A record with a real address and port, so the text boxes start filled.
    auto* window = f.open<NetworkTerminalWindow>(
        QStringLiteral("ETHERNET|Sep|TCP|10.1.2.3|7|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0"),
        &key);
    QVERIFY(window);
    auto* address = window->findChild<QLineEdit*>(QStringLiteral("txtIpAddress"));
    auto* port = window->findChild<QLineEdit*>(QStringLiteral("txtPortNumber"));
    QVERIFY(address && port);
    // Puts the record separator into both fields.
    address->setText(QStringLiteral("10.1|.2.3"));
    port->setText(QStringLiteral("7|"));
    SubWindowOf(window)->close();
    const QString record = f.recordOf(key);
    QVERIFY2(IsValidRecord(record), qPrintable(record));
    QCOMPARE(SplitRecord(record).at(EthernetField::IpAddress), QStringLiteral("10.1.2.3"));
    QCOMPARE(SplitRecord(record).at(EthernetField::PortNumber), QStringLiteral("7"));
    // The pipes did not split the terminal into extra records.
    QCOMPARE(f.main->navigator()->terminalRecords().size(), 1);
}

void ConsoleTest::openTerminalTwiceGivesOneWindow() {
    TerminalFixture f;
    QString key;
    auto* window = f.open<NetworkTerminalWindow>(kQuietNetwork, &key);
    QVERIFY(window);
    SubWindowOf(window)->showMinimized();
    // Opening a key that is already open restores its window instead of making a second one.
    f.main->openTerminal(key);
    QCOMPARE(f.main->terminalWindows().size(), 1);
    QCOMPARE(f.main->mdiArea()->subWindowList().size(), 1);
    QVERIFY(!SubWindowOf(window)->isMinimized());
}

void ConsoleTest::wrongKindOpensNothing() {
    TerminalFixture f;
    const QString serialKey = f.main->navigator()->addTerminal(kMissingSerial);
    const QString networkKey = f.main->navigator()->addTerminal(kQuietNetwork);
    // A serial record opened as a network terminal, a network record opened as serial, and a key
    // with no record all open nothing and show no message.
    OpenNetworkTerminal(*f.main, serialKey);
    OpenSerialTerminal(*f.main, networkKey);
    OpenSerialTerminal(*f.main, QStringLiteral("S99"));
    QCOMPARE(f.main->mdiArea()->subWindowList().size(), 0);
    QVERIFY(f.prompts.shown.isEmpty());
}

void ConsoleTest::charTestShowsTableOnly() {
    TerminalFixture f;
    auto* window = f.open<SerialTerminalWindow>(kMissingSerial);
    QVERIFY(window);
    // Gives the buffer content that must survive the table.
    TypeInto(window, QStringLiteral("ok"));
    QVERIFY(WaitForRefresh(window));
    auto* button = window->findChild<QPushButton*>(QStringLiteral("cmdCharTest"));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    const QStringList lines = ViewText(window).split(u'\n');
    // 255 lines, one per code (the text ends with a line break); the CR and LF of codes 10
    // and 13 do not break a line of their own.
    QCOMPARE(lines.size(), 256);
    QCOMPARE(lines.at(0), QStringLiteral("001 - ") + QChar(1));
    // Codes 10 and 13 show with nothing after the dash.
    QCOMPARE(lines.at(9), QStringLiteral("010 - "));
    QCOMPARE(lines.at(12), QStringLiteral("013 - "));
    QCOMPARE(lines.at(64), QStringLiteral("065 - A"));
    QCOMPARE(lines.at(254), QStringLiteral("255 - ") + QChar(0xFF));
    QCOMPARE(window->displayBuffer(), QByteArray("ok"));
    // The table is drawn straight into the view: the buffer keeps "ok" and no refresh is pending.
    QVERIFY(!window->refreshTimer()->isActive());

    // The next change of the buffer brings the buffer back into the view.
    TypeInto(window, QStringLiteral("!"));
    QVERIFY(WaitForRefresh(window));
    // The next buffer change redraws the view from the buffer, so the table is gone.
    QCOMPARE(ViewText(window), QStringLiteral("ok!"));
}

QTEST_MAIN(ConsoleTest)
#include "tst_console.moc"
