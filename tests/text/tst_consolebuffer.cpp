/*
 * Checks the console buffer's free functions without a GUI: CutDisplayBuffer trimming the front of
 * the display bytes, ReceiveBytes matching a byte-by-byte ApplyRxMode reference however the stream
 * is chunked, the buffer's growth under large bursts, ConsoleViewText turning bytes into shown
 * text, FindCrLf, and the CharTestText table. Most slots take their cases from a `_data` table,
 * and the rows state the sizes and positions each function must give.
 */
#include "channels/lineend.h"
#include "model/codepage.h"
#include "text/consolebuffer.h"

#include <QRandomGenerator>

#include <QtTest>

class ConsoleBufferTest : public QObject {
    Q_OBJECT
private slots:
    void cut_data();
    void cut();
    void hardBoundHoldsUnderFlood();
    void receiveMatchesByteByByte_data();
    void receiveMatchesByteByByte();
    void largeBurstsGrowTheBufferByHalvesOrMore();
    void viewText_data();
    void viewText();
    void findCrLf_data();
    void findCrLf();
    void charTestTable();
};

namespace {
// `size` bytes of 'x' with line feeds at the given 1-based positions.
QByteArray Filled(qsizetype size, const QList<qsizetype>& lineFeeds) {
    QByteArray text(size, 'x');
    for (const qsizetype position : lineFeeds)
        text[position - 1] = '\n';
    return text;
}
} // namespace

void ConsoleBufferTest::cut_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<qsizetype>("expectedSize");

    QTest::newRow("exactly 32000, line feed in the middle: not cut")
        << Filled(32000, {16000}) << qsizetype(32000);
    // Traced: the line feed at 1-based 16000 is index 15999, so the kept tail starts just after
    // it, 32001 - 16000 = 16001 bytes.
    QTest::newRow("32001, line feed at 16000: 16001 remain")
        << Filled(32001, {16000}) << qsizetype(16001);
    QTest::newRow("line feed only before 16000: not cut")
        << Filled(40000, {15999}) << qsizetype(40000);
    QTest::newRow("first line feed at or after 16000 wins")
        << Filled(40000, {100, 20000, 30000}) << qsizetype(20000);
    // Kept is 50000 - 40000 = 10000; a position of 40000 no longer fits a signed 16-bit value,
    // which this row covers.
    QTest::newRow("line feed beyond the 16-bit range")
        << Filled(50000, {40000}) << qsizetype(10000);
    QTest::newRow("no line feed, under the hard bound: shown whole")
        << Filled(64000, {}) << qsizetype(64000);
    QTest::newRow("no line feed above the hard bound: exact cut")
        << Filled(64001, {}) << qsizetype(64000);
    // The first line feed past 16000 would keep 184000 bytes, so the cut moves on to the one at
    // 150000, keeping 200000 - 150000 = 50000.
    QTest::newRow("soft cut leaves too much, line feed in the dropped part")
        << Filled(200000, {16000, 150000}) << qsizetype(50000);
    // Cutting after 190000 would keep only 10000, so the rows expect the exact 64000-byte tail
    // instead.
    QTest::newRow("soft cut leaves too much, line feed would keep too little")
        << Filled(200000, {16000, 190000}) << qsizetype(64000);
}

void ConsoleBufferTest::cut() {
    QFETCH(QByteArray, buffer);
    QFETCH(qsizetype, expectedSize);
    const QByteArray before = buffer;
    // The return value must equal the number of bytes removed from the front.
    const qsizetype dropped = CutDisplayBuffer(buffer);
    QCOMPARE(buffer.size(), expectedSize);
    QCOMPARE(dropped, before.size() - expectedSize);
    // What remains is always the unchanged tail.
    QCOMPARE(buffer, before.right(expectedSize));
}

void ConsoleBufferTest::hardBoundHoldsUnderFlood() {
    // Lines of 80 bytes arriving in large bursts: every tick ends within the hard bound and
    // the kept text starts at a line start.
    QByteArray line(79, 'a');
    line.append('\n');
    QByteArray buffer;
    for (int tick = 0; tick < 20; ++tick) {
        for (int i = 0; i < 5000; ++i)
            buffer.append(line);
        CutDisplayBuffer(buffer);
        QVERIFY(buffer.size() <= kConsoleHardBound);
        // Each tick keeps at least half the soft bound, and the kept text begins with a whole
        // 80-byte line.
        QVERIFY(buffer.size() >= kConsoleSoftBound / 2);
        QVERIFY(buffer.startsWith(line));
    }
}

void ConsoleBufferTest::receiveMatchesByteByByte_data() {
    QTest::addColumn<int>("rxMode");
    QTest::newRow("CR") << int(LineEndMode::Cr);
    QTest::newRow("LF") << int(LineEndMode::Lf);
    QTest::newRow("CR+LF") << int(LineEndMode::CrLf);
    QTest::newRow("none selected") << int(LineEndMode::None);
}

void ConsoleBufferTest::receiveMatchesByteByByte() {
    QFETCH(int, rxMode);
    // Text with CR, LF, backspaces, NULs and high bytes, received in chunks of random sizes
    // (a CR and its LF often in different chunks).
    QRandomGenerator random(4711 + rxMode);
    QByteArray stream;
    const char specials[] = {'\r', '\n', '\b', '\0', char(0x95), char(0xe9), '\t', char(0x7f)};
    for (int i = 0; i < 20000; ++i) {
        const quint32 r = random.bounded(100);
        stream.append(r < 20 ? specials[r % sizeof specials] : char(32 + random.bounded(95)));
    }
    stream.prepend("\b\b"); // backspaces on an empty buffer

    // The reference result, built one byte at a time with the previous byte carried along.
    QByteArray expected;
    quint8 previous = 0;
    for (const char c : stream) {
        ApplyRxMode(quint8(c), previous, rxMode, expected);
        previous = quint8(c);
    }

    QByteArray buffer;
    quint8 previousByte = 0;
    qsizetype at = 0;
    while (at < stream.size()) {
        // Chunks of 1 to 40 bytes, drawn from the same generator after the stream, so the splits
        // are also reproducible.
        const qsizetype length = 1 + random.bounded(40);
        const QByteArray chunk = stream.mid(at, length);
        const qsizetype before = buffer.size();
        qsizetype shortest = -1;
        ReceiveBytes(chunk, previousByte, rxMode, buffer, &shortest);
        // The reported `shortest` size may not exceed the buffer's size either before or after the
        // call.
        QVERIFY(shortest <= before);
        QVERIFY(shortest <= buffer.size());
        // ReceiveBytes leaves the chunk's last byte in `previousByte`, which carries a CR into the
        // next chunk.
        QCOMPARE(previousByte, quint8(chunk.back()));
        at += length;
    }
    QCOMPARE(buffer, expected);
}

// Bursts of 64 KiB one after the other (a port drained at once in a flood) must not
// reallocate the buffer for each: its room grows by at least half each time it grows.
void ConsoleBufferTest::largeBurstsGrowTheBufferByHalvesOrMore() {
    const QByteArray burst(64 * 1024, 'x');
    QByteArray buffer;
    quint8 previousByte = 0;
    int grown = 0;
    for (int i = 0; i < 32; ++i) {
        const qsizetype before = buffer.capacity();
        ReceiveBytes(burst, previousByte, 0, buffer);
        if (buffer.capacity() != before) {
            ++grown;
            // Each growth must multiply the capacity by at least 1.5, so a run of 64 KiB appends
            // reallocates only a few times.
            QVERIFY2(buffer.capacity() >= before + before / 2,
                     qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(buffer.capacity())));
        }
    }
    QCOMPARE(buffer.size(), 32 * burst.size());
    // 32 bursts make 2 MiB; at most 10 capacity changes are allowed for them.
    QVERIFY2(grown <= 10, qPrintable(QString::number(grown)));
}

void ConsoleBufferTest::viewText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("afterCr");
    QTest::addColumn<QString>("text");

    QTest::newRow("CR LF is one break") << QByteArray("a\r\nb\r\n") << false << QString("a\nb\n");
    QTest::newRow("lone CR and lone LF break nothing")
        << QByteArray("a\rb\nc") << false << QString("abc");
    // `afterCr` says the byte before this chunk was a CR, so the leading LF completes a break.
    QTest::newRow("LF completing an earlier CR") << QByteArray("\nx") << true << QString("\nx");
    QTest::newRow("LF without an earlier CR") << QByteArray("\nx") << false << QString("x");
    QTest::newRow("backspace took the LF of a break") << QByteArray("ab\rc") << false
                                                       << QString("abc");
    QTest::newRow("Windows-1252 bullet") << QByteArray("\x95") << false << QString(QChar(0x2022));
    QTest::newRow("CR CR LF") << QByteArray("\r\r\n") << false << QString("\n");
    QByteArray allBytes;
    // CR and LF are left out because they form breaks; every other byte must show exactly as
    // FromCodePage maps it.
    for (int i = 0; i < 256; ++i) {
        if (i != '\r' && i != '\n')
            allBytes.append(char(i));
    }
    QTest::newRow("every other byte as the code page has it")
        << allBytes << false << FromCodePage(allBytes);
}

void ConsoleBufferTest::findCrLf_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("found");
    QTest::newRow("none") << QByteArray("abc") << 0 << -1;
    QTest::newRow("empty") << QByteArray() << 0 << -1;
    QTest::newRow("at the start") << QByteArray("\r\nx") << 0 << 0;
    QTest::newRow("at the end") << QByteArray("ab\r\n") << 0 << 2;
    QTest::newRow("lone LFs and CRs before it") << QByteArray("\na\n\rb\r\r\n") << 0 << 6;
    // A pair counts only in the order CR then LF.
    QTest::newRow("LF first, CR after") << QByteArray("\n\r") << 0 << -1;
    QTest::newRow("from the pair's CR") << QByteArray("a\r\nb\r\n") << 1 << 1;
    // Starting at the LF (index 2) skips the first pair, so the next one, at 4, is found.
    QTest::newRow("from the pair's LF") << QByteArray("a\r\nb\r\n") << 2 << 4;
    // A start beyond the end gives -1.
    QTest::newRow("from past the end") << QByteArray("a\r\n") << 5 << -1;
}

void ConsoleBufferTest::findCrLf() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, from);
    QFETCH(int, found);
    QCOMPARE(FindCrLf(bytes, from), qsizetype(found));
}

void ConsoleBufferTest::viewText() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, afterCr);
    QFETCH(QString, text);
    QCOMPARE(ConsoleViewText(bytes, afterCr), text);
}

void ConsoleBufferTest::charTestTable() {
    const QByteArray table = CharTestText();
    QVERIFY(table.startsWith(QByteArray("001 - \x01\r\n")));
    QVERIFY(table.contains(QByteArray("\r\n065 - A\r\n")));
    QVERIFY(table.endsWith(QByteArray("255 - \xff\r\n")));
    QCOMPARE(table.size(), 255 * 9); // "nnn - " + the character + CR LF
    // Byte 10 appears raw in its own row, so that row holds a bare LF right before its CR LF.
    QVERIFY(table.contains(QByteArray("\r\n010 - \n\r\n011 - ")));
}

// Runs with a QCoreApplication only, since nothing here needs widgets.
QTEST_GUILESS_MAIN(ConsoleBufferTest)
#include "tst_consolebuffer.moc"
