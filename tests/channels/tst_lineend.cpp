/*
 * Tests line-end handling: the mode labels, ApplyTxMode, which turns a key code into bytes to send
 * and bytes to echo, and ApplyRxMode, which adds one received byte to a display buffer given the
 * previous byte and the mode. Modes 3 and 100 are included to show that values outside the lists
 * behave like None for line ends and like every other mode for the remaining bytes.
 * receivedStreams feeds whole receive events byte by byte, carrying the previous byte across
 * events the way the window does.
 */
#include "channels/lineend.h"

#include <QTest>

namespace {
// The single byte 149 appears in the echo and the display in place of control and non-ASCII bytes.
const QByteArray kMark(1, char(149));
// The CR LF pair that stands for a line break in both the echo and the display.
const QByteArray kBreak("\r\n");
// Every mode the lists can yield, plus values no list yields.
const QList<int> kAllModes{LineEndMode::Cr, LineEndMode::Lf, LineEndMode::CrLf, LineEndMode::None,
                           3, 100};

QByteArray ModeName(int mode) {
    return "mode " + QByteArray::number(mode);
}
} // namespace

class LineEndTest : public QObject {
    Q_OBJECT
private slots:
    void modeTexts();
    void applyTxMode_data();
    void applyTxMode();
    void applyRxMode_data();
    void applyRxMode();
    void receivedStreams_data();
    void receivedStreams();
};

void LineEndTest::modeTexts() {
    // Only the three modes with a line end have labels; None has no text.
    const QStringList expected{"ASCII <CR>", "ASCII <LF>", "ASCII <CR+LF>"};
    QCOMPARE(LineEndModeTexts(), expected);
}

void LineEndTest::applyTxMode_data() {
    QTest::addColumn<int>("keyCode");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("echo");
    QTest::addColumn<bool>("result");

    // Enter: the line end of the mode, always echoed as a line break.
    QTest::newRow("enter, CR") << 13 << int(LineEndMode::Cr) << QByteArray("\r") << kBreak << true;
    QTest::newRow("enter, LF") << 13 << int(LineEndMode::Lf) << QByteArray("\n") << kBreak << true;
    QTest::newRow("enter, CR+LF") << 13 << int(LineEndMode::CrLf) << kBreak << kBreak << true;
    QTest::newRow("enter, none selected") << 13 << int(LineEndMode::None) << QByteArray() << kBreak
                                          << true;
    QTest::newRow("enter, mode 3") << 13 << 3 << QByteArray() << kBreak << true;

    // Everything else is the same in every mode.
    for (int mode : kAllModes) {
        const QByteArray m = " " + ModeName(mode);
        // Control codes other than 13, LF included, are sent as they are and echoed as the mark.
        for (int code : {0, 1, 8, 9, 10, 12, 14, 27, 31})
            QTest::newRow("control " + QByteArray::number(code) + m)
                << code << mode << QByteArray(1, char(code)) << kMark << true;
        for (int code : {32, 48, 65, 97, 126})
            QTest::newRow("printable " + QByteArray::number(code) + m)
                << code << mode << QByteArray(1, char(code)) << QByteArray(1, char(code)) << true;
        // Codes from 127 up, and negative ones, send and echo nothing and return false; 149 itself
        // is among them.
        for (int code : {127, 128, 149, 255, 256, 32767, -1, -32768})
            QTest::newRow("ignored " + QByteArray::number(code) + m)
                << code << mode << QByteArray() << QByteArray() << false;
    }
}

void LineEndTest::applyTxMode() {
    QFETCH(int, keyCode);
    QFETCH(int, mode);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, echo);
    QFETCH(bool, result);
    QByteArray toSend;
    QByteArray toEcho;
    QCOMPARE(ApplyTxMode(keyCode, mode, toSend, toEcho), result);
    QCOMPARE(toSend, sent);
    QCOMPARE(toEcho, echo);
}

void LineEndTest::applyRxMode_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("result");

    const QByteArray text("ab");
    for (int mode : kAllModes) {
        const QByteArray m = " " + ModeName(mode);
        // NUL is dropped with false, whatever came before it.
        QTest::newRow("NUL" + m) << 0 << 0 << mode << text << text << false;
        QTest::newRow("NUL after CR" + m) << 0 << 13 << mode << text << text << false;
        for (int byte : {32, 65, 126})
            QTest::newRow("printable " + QByteArray::number(byte) + m)
                << byte << 0 << mode << text << text + char(byte) << true;
        // Backspace removes one byte, so after a line break only the LF goes, leaving "a\r"; on an
        // empty buffer it does nothing but still returns true.
        QTest::newRow("backspace" + m) << 8 << 0 << mode << text << QByteArray("a") << true;
        QTest::newRow("backspace, empty" + m) << 8 << 0 << mode << QByteArray() << QByteArray()
                                              << true;
        QTest::newRow("backspace after break" + m)
            << 8 << 10 << mode << QByteArray("a\r\n") << QByteArray("a\r") << true;
        // Other control bytes, DEL and every byte from 128 up, including 149, are shown as the
        // mark.
        for (int byte : {1, 7, 9, 11, 12, 14, 27, 31, 127, 128, 149, 200, 255})
            QTest::newRow("other " + QByteArray::number(byte) + m)
                << byte << 0 << mode << text << text + kMark << true;
        // The previous byte counts for nothing but LF in CR+LF mode.
        QTest::newRow("other after CR" + m) << 9 << 13 << mode << text << text + kMark << true;
    }

    // LF by mode, and in CR+LF mode by the byte before it.
    QTest::newRow("LF, CR") << 10 << 0 << int(LineEndMode::Cr) << text << text + kMark << true;
    QTest::newRow("LF after CR, CR") << 10 << 13 << int(LineEndMode::Cr) << text << text + kMark
                                     << true;
    QTest::newRow("LF, LF") << 10 << 0 << int(LineEndMode::Lf) << text << text + kBreak << true;
    QTest::newRow("LF after LF, LF") << 10 << 10 << int(LineEndMode::Lf) << text << text + kBreak
                                     << true;
    QTest::newRow("LF after CR, CR+LF") << 10 << 13 << int(LineEndMode::CrLf) << text
                                        << text + kBreak << true;
    // In CR+LF mode, LF becomes a break only directly after CR; after any other byte, NUL or LF
    // included, it is shown as the mark.
    QTest::newRow("LF after x, CR+LF") << 10 << int('x') << int(LineEndMode::CrLf) << text
                                       << text + kMark << true;
    QTest::newRow("LF after NUL, CR+LF") << 10 << 0 << int(LineEndMode::CrLf) << text
                                         << text + kMark << true;
    QTest::newRow("LF after LF, CR+LF") << 10 << 10 << int(LineEndMode::CrLf) << text
                                        << text + kMark << true;
    QTest::newRow("LF after CR, none") << 10 << 13 << int(LineEndMode::None) << text
                                       << text + kMark << true;
    QTest::newRow("LF after CR, mode 3") << 10 << 13 << 3 << text << text + kMark << true;

    // CR by mode.
    QTest::newRow("CR, CR") << 13 << 0 << int(LineEndMode::Cr) << text << text + kBreak << true;
    QTest::newRow("CR, LF") << 13 << 0 << int(LineEndMode::Lf) << text << text + kMark << true;
    QTest::newRow("CR, CR+LF") << 13 << 0 << int(LineEndMode::CrLf) << text << text << true;
    QTest::newRow("CR after CR, CR+LF") << 13 << 13 << int(LineEndMode::CrLf) << text << text
                                        << true;
    QTest::newRow("CR, none") << 13 << 0 << int(LineEndMode::None) << text << text << true;
    QTest::newRow("CR, mode 3") << 13 << 0 << 3 << text << text << true;
}

void LineEndTest::applyRxMode() {
    QFETCH(int, byte);
    QFETCH(int, previous);
    QFETCH(int, mode);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, result);
    QByteArray buffer = before;
    // The ints are narrowed to quint8, the byte type ApplyRxMode takes.
    QCOMPARE(ApplyRxMode(quint8(byte), quint8(previous), mode, buffer), result);
    QCOMPARE(buffer, after);
}

// Received data as the window feeds it: receive events one after another, the window keeping
// the last byte it passed as the previous byte from one event to the next.
void LineEndTest::receivedStreams_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QList<QByteArray>>("events");
    QTest::addColumn<QByteArray>("shown");

    using Events = QList<QByteArray>;
    const int cr = LineEndMode::Cr;
    const int lf = LineEndMode::Lf;
    const int crLf = LineEndMode::CrLf;
    // The pair still forms a break when CR and LF arrive in separate events, because the previous
    // byte is carried over.
    QTest::newRow("CR+LF split over two events") << crLf << Events{"one\r", "\ntwo"}
                                                 << QByteArray("one\r\ntwo");
    QTest::newRow("CR+LF, LF alone in its event") << crLf << Events{"a\r", "\n", "b"}
                                                  << QByteArray("a\r\nb");
    QTest::newRow("CR+LF, lone CR leaves no trace") << crLf << Events{"a\rb"} << QByteArray("ab");
    // The first CR is dropped and the second one precedes the LF, so a single break results.
    QTest::newRow("CR+LF, CR CR LF") << crLf << Events{"a\r\r\nb"} << QByteArray("a\r\nb");
    QTest::newRow("CR+LF, LF CR") << crLf << Events{"a\n\rb"} << "a" + kMark + "b";
    // A dropped NUL still becomes the previous byte, so the LF after it is no longer directly
    // after CR and shows as the mark.
    QTest::newRow("CR+LF, CR NUL LF") << crLf << Events{QByteArray("a\r\0\nb", 5)}
                                      << "a" + kMark + "b";
    QTest::newRow("CR+LF, CR then NUL in the next event")
        << crLf << Events{"a\r", QByteArray("\0", 1), "\nb"} << "a" + kMark + "b";
    // On CR LF lines, CR mode turns the CR into a break and shows the LF as the mark; LF mode does
    // the reverse, leaving the mark before the break.
    QTest::newRow("CR on CR LF lines") << cr << Events{"x\r\ny\r\n"}
                                       << "x\r\n" + kMark + "y\r\n" + kMark;
    QTest::newRow("LF on CR LF lines") << lf << Events{"x\r\ny\r\n"}
                                       << "x" + kMark + "\r\ny" + kMark + "\r\n";
    QTest::newRow("backspace over a line break") << crLf << Events{"ab\r\n\b"}
                                                 << QByteArray("ab\r");
    // Backspaces past the start of the buffer do nothing, so only "c" remains.
    QTest::newRow("backspaces past the start") << cr << Events{"ab\b\b\b\bc"} << QByteArray("c");
    QByteArray high;
    for (int byte = 128; byte < 256; ++byte)
        high.append(char(byte));
    QTest::newRow("bytes 128 to 255") << cr << Events{high} << kMark.repeated(128);
    QTest::newRow("tab and DEL") << lf << Events{"a\tb\x7f"} << "a" + kMark + "b" + kMark;
}

void LineEndTest::receivedStreams() {
    QFETCH(int, mode);
    QFETCH(QList<QByteArray>, events);
    QFETCH(QByteArray, shown);
    QByteArray buffer;
    // previous starts as 0 and is updated with every byte, including dropped ones, just as the
    // window keeps it.
    quint8 previous = 0;
    for (const QByteArray& event : events) {
        for (const char c : event) {
            ApplyRxMode(quint8(c), previous, mode, buffer);
            previous = quint8(c);
        }
    }
    QCOMPARE(buffer, shown);
}

QTEST_GUILESS_MAIN(LineEndTest)
#include "tst_lineend.moc"
