// The console's other views (hex, UTF-8, control names, timestamps, ANSI colours), its send
// line and its extras as a user meets them: a network terminal on a real UDP peer on 127.0.0.1.

#include "app/startup.h"
#include "channels/socketservice.h"
#include "commands/buffercommands.h"
#include "common/recordingprompts.h"
#include "logs/terminallog.h"
#include "model/extras.h"
#include "terminal/consoleextras.h"
#include "terminal/networkterminalwindow.h"
#include "terminal/sendline.h"
#include "text/consolebuffer.h"

#include "terminal/terminalfixture.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QUdpSocket>
#include <QtTest>

namespace {

QString UdpRecord(quint16 port, const QString& echo, const QString& name = "Probe") {
    return QStringLiteral("ETHERNET|%1|UDP|127.0.0.1|%2|ASCII <CR>|ASCII <CR+LF>|%3|-1|-1|-1|-1|0")
        .arg(name)
        .arg(port)
        .arg(echo);
}

// A network window on a UDP peer; what the peer sends arrives in the window's console.
struct ViewRig {
    TerminalFixture f;
    QUdpSocket peer;
    NetworkTerminalWindow* window = nullptr;
    QString key;
    quint16 windowPort = 0;

    bool start(const QString& echo = "0") {
        if (!peer.bind(QHostAddress::LocalHost, 0))
            return false;
        window = f.open<NetworkTerminalWindow>(UdpRecord(peer.localPort(), echo), &key);
        return window && learnWindowPort();
    }
    // The window's address as the peer sees it, from a key typed in the console; then the
    // console is cleared, so each test starts empty.
    bool learnWindowPort() {
        if (!QTest::qWaitFor([this] { return window->statusText().endsWith(",Open"); }, 3000))
            return false;
        windowPort = WindowUdpPort(window, peer);
        if (windowPort == 0)
            return false;
        ClearActiveBuffers(f.main->commandContext());
        return WaitForRefresh(window) && window->rawLog().bytes().isEmpty();
    }
    bool send(const QByteArray& bytes) {
        const qsizetype before = window->rawLog().bytes().size();
        peer.writeDatagram(bytes, QHostAddress::LocalHost, windowPort);
        return QTest::qWaitFor(
            [&] { return window->rawLog().bytes().size() >= before + bytes.size(); }, 3000);
    }
    QByteArray received(qsizetype count) { return ReceiveDatagrams(peer, count); }
    QString shown() {
        WaitForRefresh(window);
        return ViewText(window);
    }
    void view(ViewMode mode) {
        ViewOptions options = window->viewOptions();
        options.mode = mode;
        window->setViewOptions(options);
    }
    QAction* action(const char* name) const {
        for (QAction* each : window->extraActions()) {
            if (each->objectName() == QLatin1String(name))
                return each;
        }
        return nullptr;
    }
};

bool IsPrintable(uchar byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

QByteArray PrintableOf(const QString& text) {
    QByteArray printable;
    for (const QChar c : text) {
        if (c.unicode() < 0x80 && IsPrintable(uchar(c.unicode())))
            printable += char(c.unicode());
    }
    return printable;
}

// The printable bytes of `in` that lie outside every complete escape sequence, worked out on
// their own terms: a CSI (ESC [, bytes 0x20..0x3F, then any byte, an ESC starting anew); ESC
// with intermediates 0x20..0x2F, then any byte; a two-byte ESC; and a string (ESC ] P X ^ _)
// that ends at BEL, ESC \ or another ESC within 4096 bytes and before any line feed: else
// it is text.
QByteArray PrintableOutsideSequences(const QByteArray& in) {
    constexpr qsizetype kStringBound = 4096;
    QByteArray out;
    const qsizetype n = in.size();
    const auto keep = [&](qsizetype from, qsizetype to) {
        for (qsizetype k = from; k < to; ++k) {
            if (IsPrintable(uchar(in[k])))
                out += in[k];
        }
    };
    const auto skipWhile = [&](qsizetype k, uchar low, uchar high) {
        while (k < n && uchar(in[k]) >= low && uchar(in[k]) <= high)
            ++k;
        return k;
    };
    qsizetype i = 0;
    while (i < n) {
        if (in[i] != '\x1b') {
            keep(i, i + 1);
            ++i;
            continue;
        }
        const qsizetype j = i + 1;
        if (j == n)
            break;
        const char c = in[j];
        if (c == '\x1b') {
            i = j;
        } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
            qsizetype k = j + 1;
            for (; k < n; ++k) {
                if (in[k] == '\a') {
                    i = k + 1;
                    break;
                }
                if (in[k] == '\x1b') {
                    i = k + 1 < n && in[k + 1] == '\\' ? k + 2 : k;
                    break;
                }
                if (in[k] == '\n') {
                    keep(i, k);
                    i = k;
                    break;
                }
                if (k - j > kStringBound) {
                    keep(i, k + 1);
                    i = k + 1;
                    break;
                }
            }
            if (k == n)
                break;
        } else if (c == '[' || (uchar(c) >= 0x20 && uchar(c) <= 0x2F)) {
            const qsizetype k =
                c == '[' ? skipWhile(j + 1, 0x20, 0x3F) : skipWhile(j + 1, 0x20, 0x2F);
            if (k == n)
                break;
            i = in[k] == '\x1b' ? k : k + 1;
        } else {
            i = j + 1;
        }
    }
    return out;
}

// Device output full of stray and real escapes; it ends with a line feed, so that nothing is
// left undecided.
QByteArray StrayEscapes(QRandomGenerator& random) {
    static const QByteArray alphabet("abcxyz0123 ;[m]P_^X(\\\a\n\r\x1b\x1b\x1b\xb0");
    QByteArray bytes;
    const int size = random.bounded(1, 3000);
    while (bytes.size() < size) {
        if (random.bounded(200) == 0) // now and then a string near its bound
            bytes += "\x1b]" + QByteArray(4094 + random.bounded(5), 'w');
        bytes += alphabet.at(random.bounded(int(alphabet.size())));
    }
    return bytes + '\n';
}

} // namespace

class ConsoleViewsTest : public QObject {
    Q_OBJECT
private slots:
    void hexShowsTheBytesAsTheyCame();
    void switchingViewsLosesNothing();
    void utf8CharactersSplitAcrossReads();
    void controlCharactersByName();
    void timestampsAreTakenAtArrival_data();
    void timestampsAreTakenAtArrival();
    void ansiColoursAreDrawn();
    void strayEscapesHideNothing();
    void echoedBytesHaveTheirOwnColourInHex();
    void hexRowsStayOnSixteenByteOffsets();
    void sendLineSendsTextAndHex();
    void badSendLineIsMarkedAndNothingSent();
    void sendLineEndFollowsTxMode_data();
    void sendLineEndFollowsTxMode();
    void optionsMenuActsOnTheActiveWindow();
    void saveAsShownWritesTheView();
    void extrasComeBackAfterARestart();
    void coveredConsoleCatchesUpWhenShown();
};

void ConsoleViewsTest::hexShowsTheBytesAsTheyCame() {
    ViewRig rig;
    QVERIFY(rig.start());
    rig.view(ViewMode::Hex);
    QVERIFY(rig.send("Hello\r\n"));
    QCOMPARE(rig.shown(), QStringLiteral("00000000  48 65 6C 6C 6F 0D 0A") + QString(30, u' ') +
                              QStringLiteral("|Hello..|\n"));
    // The unfinished row grows as more comes; full rows follow.
    QVERIFY(rig.send(QByteArray(20, 'A')));
    const QStringList rows = rig.shown().split(u'\n');
    QCOMPARE(rows.size(), 3);
    QVERIFY(rows.at(0).startsWith("00000000  48 65 6C 6C 6F 0D 0A 41  41 41 41 41 41 41 41 41"));
    QVERIFY(rows.at(1).startsWith("00000010  41 41 41 41 41 41 41 41  41 41 41"));
    // The status bar says which view is on.
    auto* panel = rig.window->findChild<QLabel*>("sbrTerminalView");
    QVERIFY(panel && panel->isVisibleTo(rig.window));
    QCOMPARE(panel->text(), QStringLiteral("Hex"));
}

void ConsoleViewsTest::switchingViewsLosesNothing() {
    ViewRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.send("line one\r\nline two\r\n"));
    QCOMPARE(rig.shown(), QStringLiteral("line one\nline two\n"));
    rig.view(ViewMode::Hex);
    QVERIFY(rig.shown().startsWith("00000000  6C 69 6E 65 20 6F 6E 65  0D 0A 6C 69 6E 65 20 74"));
    QVERIFY(rig.send("three\r\n"));
    rig.view(ViewMode::Utf8);
    QCOMPARE(rig.shown(), QStringLiteral("line one\nline two\nthree\n"));
    // Back to the plain view: the console's own text, as always.
    rig.view(ViewMode::Text);
    QCOMPARE(rig.shown(), QStringLiteral("line one\nline two\nthree\n"));
    QVERIFY(!rig.window->findChild<QLabel*>("sbrTerminalView")->isVisibleTo(rig.window));
    QCOMPARE(rig.window->displayBuffer(), QByteArray("line one\r\nline two\r\nthree\r\n"));
}

void ConsoleViewsTest::utf8CharactersSplitAcrossReads() {
    ViewRig rig;
    QVERIFY(rig.start());
    rig.view(ViewMode::Utf8);
    // "µ 25°C" with each two-byte character cut between two datagrams, then a stray byte.
    QVERIFY(rig.send("\xC2"));
    QVERIFY(rig.send("\xB5 25\xC2"));
    QVERIFY(rig.send("\xB0"
                     "C \xFF!\r\n"));
    QCOMPARE(rig.shown(), QString::fromUtf8("µ 25°C \xEF\xBF\xBD!\n"));
}

void ConsoleViewsTest::controlCharactersByName() {
    ViewRig rig;
    QVERIFY(rig.start());
    ViewOptions options;
    options.controlNames = true;
    rig.window->setViewOptions(options);
    QVERIFY(rig.send(QByteArray("ok\r\n\x1b\x00\x85!\n", 9)));
    QCOMPARE(rig.shown(), QStringLiteral("ok<CR><LF>\n<ESC><NUL><0x85>!<LF>\n"));
    QCOMPARE(rig.window->findChild<QLabel*>("sbrTerminalView")->text(),
             QStringLiteral("Text, names"));
}

void ConsoleViewsTest::timestampsAreTakenAtArrival_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("time of day") << int(TimestampMode::TimeOfDay)
                                 << "12:34:56.789 first\n12:34:57.000 second\n";
    QTest::newRow("since the previous line") << int(TimestampMode::SincePrevious)
                                             << "+0.000 first\n+0.211 second\n";
}

void ConsoleViewsTest::timestampsAreTakenAtArrival() {
    QFETCH(int, mode);
    QFETCH(QString, expected);
    ViewRig rig;
    QVERIFY(rig.start());
    // A clock of the test's own: 12:34:56.789, then 211 ms later.
    const qint64 base = QDate(2026, 12, 13).startOfDay(Qt::UTC).toMSecsSinceEpoch() +
                        QTime(12, 34, 56, 789).msecsSinceStartOfDay();
    qint64 clock = base;
    rig.window->setClock([&clock] { return clock; });
    ViewOptions options;
    options.timestamps = TimestampMode(mode);
    rig.window->setViewOptions(options);
    QVERIFY(rig.send("first\r\n"));
    clock = base + 211;
    QVERIFY(rig.send("sec"));
    // The line's time is when its first byte came, not when the rest did or the view drew it.
    clock = base + 900;
    QVERIFY(rig.send("ond\r\n"));
    clock = base + 5000;
    QCOMPARE(rig.shown(), expected);
}

void ConsoleViewsTest::ansiColoursAreDrawn() {
    ViewRig rig;
    QVERIFY(rig.start());
    ViewOptions options;
    options.ansi = true;
    rig.window->setViewOptions(options);
    QVERIFY(rig.send("\x1b[1;32mI (42) boot\x1b[0m: ready\x1b[2K\r\n"));
    QVERIFY(rig.send("\x1b[38;5;196mred\x1b[39m"));
    QCOMPARE(rig.shown(), QStringLiteral("I (42) boot: ready\nred"));
    QTextDocument* document = rig.window->view()->document();
    const auto formatAt = [document](int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position + 1); // the format of the character before the cursor
        return cursor.charFormat();
    };
    QCOMPARE(formatAt(0).foreground().color(), PaletteColor(2));
    QCOMPARE(formatAt(0).fontWeight(), int(QFont::Bold));
    QVERIFY(formatAt(14).foreground().style() == Qt::NoBrush); // ": ready" after the reset
    QCOMPARE(formatAt(19).foreground().color(), PaletteColor(196));
}

void ConsoleViewsTest::strayEscapesHideNothing() {
    ViewOptions options;
    options.ansi = true;
    QRandomGenerator random(20261213);
    for (int round = 0; round < 300; ++round) {
        const QByteArray input = StrayEscapes(random);
        const QByteArray expected = PrintableOutsideSequences(input);
        // The view and the text log, fed in pieces of any size as reads bring them.
        RawLog log;
        ViewRenderer renderer;
        renderer.setOptions(options, 2);
        QTextDocument document;
        TextLogFormatter formatter;
        formatter.setOptions(options, 2);
        QByteArray logged;
        for (qsizetype at = 0; at < input.size();) {
            const qsizetype length = std::min<qsizetype>(random.bounded(1, 600), input.size() - at);
            log.append(input.mid(at, length), at, false);
            renderer.update(&document, log);
            formatter.add(QByteArrayView(input).sliced(at, length), at, false, logged);
            at += length;
        }
        QCOMPARE(PrintableOf(document.toPlainText()), expected);
        QCOMPARE(PrintableOf(QString::fromUtf8(logged)), expected);
    }
}

void ConsoleViewsTest::echoedBytesHaveTheirOwnColourInHex() {
    ViewRig rig;
    QVERIFY(rig.start("1"));
    rig.view(ViewMode::Hex);
    QVERIFY(rig.send("ab"));
    TypeInto(rig.window, QStringLiteral("c"));
    QCOMPARE(rig.received(1), QByteArray("c"));
    const QString row = rig.shown();
    QVERIFY2(row.startsWith("00000000  61 62 63"), qPrintable(row));
    QTextDocument* document = rig.window->view()->document();
    const auto colourAt = [document](int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position + 1);
        return cursor.charFormat().foreground();
    };
    const int received = int(row.indexOf("62"));
    const int sent = int(row.indexOf("63"));
    QVERIFY(colourAt(received) != colourAt(sent));
    QCOMPARE(colourAt(sent), colourAt(int(row.indexOf("|ab") + 3))); // "c" in the text column
}

// Once the console has dropped its oldest bytes, hex rows still start on 16-byte offsets: the
// first row is drawn from its offset with the bytes no longer kept left blank, and every byte
// stands in its own column.
void ConsoleViewsTest::hexRowsStayOnSixteenByteOffsets() {
    ViewOptions options;
    options.mode = ViewMode::Hex;
    RawLog log;
    ViewRenderer renderer;
    renderer.setOptions(options, 2);
    QTextDocument document;
    // Lines of odd lengths in uneven pieces, so that the cuts fall anywhere.
    QByteArray all;
    for (int line = 0; all.size() < 200000; ++line)
        all += QByteArray("line ") + QByteArray::number(line) + QByteArray(line % 7, 'x') + "\n";
    for (qsizetype at = 0; at < all.size();) {
        const qsizetype length = std::min<qsizetype>(1 + at % 997, all.size() - at);
        log.append(all.mid(at, length), 0, false);
        log.cut();
        renderer.update(&document, log);
        at += length;
    }
    QVERIFY(log.firstOffset() % 16 != 0); // the case this is about
    const QStringList rows = document.toPlainText().split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!rows.isEmpty());
    quint64 expectedOffset = log.firstOffset() - log.firstOffset() % 16;
    for (const QString& row : rows) {
        bool ok = false;
        const quint64 offset = row.section(u' ', 0, 0).toULongLong(&ok, 16);
        QVERIFY2(ok && offset == expectedOffset, qPrintable(row));
        const int digits = int(row.indexOf(u' '));
        for (int slot = 0; slot < 16; ++slot) {
            const quint64 at = offset + quint64(slot);
            const QString cell = row.mid(digits + 2 + 3 * slot + (slot >= 8 ? 1 : 0), 2);
            const bool kept = at >= log.firstOffset() && at < quint64(all.size());
            const QString expected =
                kept ? QString::number(quint8(all.at(qsizetype(at))), 16).rightJustified(2, u'0')
                           .toUpper()
                     : QStringLiteral("  ");
            QVERIFY2(cell == expected, qPrintable(row));
        }
        expectedOffset += 16;
    }
    QCOMPARE(expectedOffset, quint64(all.size()) + (16 - all.size() % 16) % 16);
}

void ConsoleViewsTest::sendLineSendsTextAndHex() {
    ViewRig rig;
    QVERIFY(rig.start());
    QAction* show = rig.action("actSendLine");
    QVERIFY(show && !rig.window->sendLine()->isVisible());
    show->trigger();
    SendLine* line = rig.window->sendLine();
    QVERIFY(line->isVisible());
    // The console is shorter by the line, which stands above the status bar.
    QCOMPARE(rig.window->view()->geometry().bottom() + 1, line->geometry().top());

    QTest::keyClicks(line->edit(), QStringLiteral("AT\\x2B"));
    QTest::keyClick(line->edit(), Qt::Key_Return);
    QCOMPARE(rig.received(4), QByteArray("AT+\r")); // the TX line end after it
    line->setAppendsLineEnd(false);
    line->setMode(SendLineMode::Hex);
    QTest::keyClicks(line->edit(), QStringLiteral("01 03 000A"));
    QTest::keyClick(line->edit(), Qt::Key_Return);
    QCOMPARE(rig.received(4), QByteArray("\x01\x03\x00\x0A", 4));
    QVERIFY(line->edit()->text().isEmpty());

    // Up and Down walk what was sent.
    QTest::keyClicks(line->edit(), QStringLiteral("draft"));
    QTest::keyClick(line->edit(), Qt::Key_Up);
    QCOMPARE(line->edit()->text(), QStringLiteral("01 03 000A"));
    QTest::keyClick(line->edit(), Qt::Key_Up);
    QCOMPARE(line->edit()->text(), QStringLiteral("AT\\x2B"));
    QTest::keyClick(line->edit(), Qt::Key_Up);
    QCOMPARE(line->edit()->text(), QStringLiteral("AT\\x2B"));
    QTest::keyClick(line->edit(), Qt::Key_Down);
    QTest::keyClick(line->edit(), Qt::Key_Down);
    QCOMPARE(line->edit()->text(), QStringLiteral("draft"));
}

void ConsoleViewsTest::sendLineEndFollowsTxMode_data() {
    QTest::addColumn<QString>("txMode");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("CR") << "ASCII <CR>" << QByteArray("ok\r");
    QTest::newRow("LF") << "ASCII <LF>" << QByteArray("ok\n");
    QTest::newRow("CR+LF") << "ASCII <CR+LF>" << QByteArray("ok\r\n");
}

// The send line ends a line as the Enter key does in the terminal's TX mode.
void ConsoleViewsTest::sendLineEndFollowsTxMode() {
    QFETCH(QString, txMode);
    QFETCH(QByteArray, sent);
    ViewRig rig;
    QVERIFY(rig.start());
    auto* mode = rig.window->findChild<QComboBox*>(QStringLiteral("cmbMode0"));
    mode->setCurrentIndex(mode->findText(txMode));
    QCOMPARE(mode->currentText(), txMode);
    rig.window->setSendLineShown(true);
    QTest::keyClicks(rig.window->sendLine()->edit(), QStringLiteral("ok"));
    QTest::keyClick(rig.window->sendLine()->edit(), Qt::Key_Return);
    QCOMPARE(rig.received(sent.size()), sent);
}

void ConsoleViewsTest::badSendLineIsMarkedAndNothingSent() {
    ViewRig rig;
    QVERIFY(rig.start());
    rig.window->setSendLineShown(true);
    SendLine* line = rig.window->sendLine();
    line->setMode(SendLineMode::Hex);
    QTest::keyClicks(line->edit(), QStringLiteral("01 0G 02"));
    QTest::keyClick(line->edit(), Qt::Key_Return);
    QTest::qWait(200);
    QVERIFY(!rig.peer.hasPendingDatagrams());
    QCOMPARE(line->edit()->text(), QStringLiteral("01 0G 02")); // kept for mending
    QCOMPARE(line->edit()->selectionStart(), 4);
    QVERIFY(!line->edit()->toolTip().isEmpty());
    QVERIFY(line->history().isEmpty());
    // Mended, it goes.
    line->edit()->setText(QStringLiteral("01 0F 02"));
    QTest::keyClick(line->edit(), Qt::Key_Return);
    QCOMPARE(rig.received(3), QByteArray("\x01\x0F\x02", 3));
    QVERIFY(line->edit()->toolTip().isEmpty());
}

void ConsoleViewsTest::optionsMenuActsOnTheActiveWindow() {
    ViewRig rig;
    QMenu* options = rig.f.main->findChild<QMenu*>("mnuOptions");
    QVERIFY(options);
    emit options->aboutToShow();
    // No terminal window yet: a disabled note, then the main window's own entries.
    QCOMPARE(options->actions().first()->objectName(), QStringLiteral("mnuOptionsNone"));
    QVERIFY(!options->actions().first()->isEnabled());
    QCOMPARE(options->actions().last()->objectName(), QStringLiteral("actSerialPorts"));
    QVERIFY(rig.start());
    emit options->aboutToShow();
    QVERIFY(options->actions().contains(rig.action("actViewHex")));
    // Chosen from the menu, it changes the active window's view.
    rig.action("actViewHex")->trigger();
    QCOMPARE(rig.window->viewOptions().mode, ViewMode::Hex);
    rig.action("actControlNames")->trigger();
    QVERIFY(rig.window->viewOptions().controlNames);
    rig.action("actTimeSincePrevious")->trigger();
    QCOMPARE(rig.window->viewOptions().timestamps, TimestampMode::SincePrevious);
}

void ConsoleViewsTest::saveAsShownWritesTheView() {
    ViewRig rig;
    QVERIFY(rig.start());
    rig.view(ViewMode::Hex);
    QVERIFY(rig.send("Hi\r\n"));
    QVERIFY(!rig.shown().isEmpty());
    QTemporaryDir files;
    const QString path = files.filePath("shown.txt");
    rig.f.prompts.fileAnswers = {path};
    rig.action("actSaveShown")->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ("00000000  48 69 0D 0A" + QByteArray(39, ' ') + "|Hi..|\r\n\r\n"));
    // Save buffer still saves the raw console text.
    const QString raw = files.filePath("raw.txt");
    rig.f.prompts.fileAnswers = {raw};
    SaveActiveBuffer(rig.f.main->commandContext());
    QFile rawFile(raw);
    QVERIFY(rawFile.open(QIODevice::ReadOnly));
    QCOMPARE(rawFile.readAll(), QByteArray("Hi\r\n\r\n"));
}

void ConsoleViewsTest::extrasComeBackAfterARestart() {
    QString ini;
    QByteArray withoutExtras;
    {
        ViewRig rig;
        StartUp(*rig.f.main); // an empty settings folder
        QVERIFY(rig.start());
        ini = rig.f.sandbox.iniPath();
        ViewOptions options;
        options.mode = ViewMode::Hex;
        options.timestamps = TimestampMode::TimeOfDay;
        rig.window->setViewOptions(options);
        rig.window->setSendLineShown(true);
        rig.window->sendLine()->edit()->setText(QStringLiteral("ATI"));
        rig.window->sendLine()->send();
        QCOMPARE(rig.received(4), QByteArray("ATI\r"));
        rig.f.main->close();
        withoutExtras = rig.f.sandbox.readIni();

        // The settings file is the one a Varnel without extras writes; the extras are beside it.
        QVERIFY(!withoutExtras.contains("hex"));
        QFile extras(ExtrasPath(ini));
        QVERIFY(extras.exists());

        MainWindow next;
        StartUp(next);
        next.openTerminal(rig.key);
        auto* window = qobject_cast<NetworkTerminalWindow*>(next.terminalWindowByTag(rig.key));
        QVERIFY(window);
        QCOMPARE(window->viewOptions(), options);
        QVERIFY(window->sendLine()->isVisibleTo(window));
        QCOMPARE(window->sendLine()->history(), QStringList{"ATI"});
        next.mdiArea()->closeAllSubWindows();
    }
}

void ConsoleViewsTest::coveredConsoleCatchesUpWhenShown() {
    ViewRig rig;
    QVERIFY(rig.start());
    // Another window right on top of it hides its console completely.
    auto* top = rig.f.open<NetworkTerminalWindow>(
        "ETHERNET|Top|TCP|||ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");
    QVERIFY(top);
    SubWindowOf(top)->setGeometry(SubWindowOf(rig.window)->geometry());
    QApplication::processEvents();
    QVERIFY(rig.window->view()->visibleRegion().isEmpty());
    QByteArray lines;
    for (int i = 0; i < 2000; ++i)
        lines += "covered line " + QByteArray::number(i) + "\r\n";
    for (qsizetype at = 0; at < lines.size(); at += 1000)
        QVERIFY(rig.send(lines.mid(at, 1000)));
    QVERIFY(WaitForRefresh(rig.window));
    QVERIFY(lines.endsWith(rig.window->displayBuffer())); // the buffer kept up, bounded
    QVERIFY(ViewText(rig.window).isEmpty());              // nothing laid out while hidden
    // Brought to the front, it shows exactly what it holds.
    rig.f.main->mdiArea()->setActiveSubWindow(SubWindowOf(rig.window));
    QTRY_COMPARE(ViewText(rig.window), ConsoleViewText(rig.window->displayBuffer()));
    QVERIFY(ViewText(rig.window).endsWith("covered line 1999\n"));
}

QTEST_MAIN(ConsoleViewsTest)
#include "tst_consoleviews.moc"
