/*
 * Tests the ZMODEM layer: the byte escaper, header and subpacket encoding, the streaming Decoder,
 * the sender and receiver engines, and the scanner that spots a session start. The helpers at the
 * top build wire bytes with the same encoding calls the engines use, and turn engine output back
 * into Events so tests can check it frame by frame. Tests drive each engine by hand through start,
 * receive, poll and takeOutput, passing explicit millisecond times, so timers fire only when a
 * test moves the clock. Run pairs two engines like a line between them, and MemorySink records
 * what a receiver opens, writes and closes for comparison with the source bytes.
 */
#include "transfer/zmodem.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <memory>

using namespace Zmodem;

namespace {

// A fresh Decoder each call, so the bytes are read from a clean state; tests that need state kept
// across pieces (cutAnywhere, senderWindow) hold their own Decoder.
QList<Event> Decode(QByteArrayView bytes) {
    Decoder decoder;
    QList<Event> events;
    decoder.feed(bytes, &events);
    return events;
}

// Keeps headers in their order and drops subpackets and the bad-frame events, so garbage that the
// decoder reports does not upset a count of headers.
QList<Event> HeadersOnly(const QList<Event>& events) {
    QList<Event> headers;
    for (const Event& event : events) {
        if (event.kind == Event::HeaderReceived)
            headers.append(event);
    }
    return headers;
}

// Uses a fresh Escaper each time; the header's own format field picks hex or binary encoding.
QByteArray Encoded(const Header& header) {
    Escaper escaper;
    QByteArray out;
    AppendHeader(header, escaper, &out);
    return out;
}

// The header is taken by value, so the caller's copy keeps its format.
Header Typed(Header header, HeaderFormat format) {
    header.format = format;
    return header;
}

// The same size and seed always give the same bytes, so a failing row repeats exactly.
QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// The reader lambda owns a copy of the bytes. QByteArray::mid gives back fewer bytes than asked
// when the range runs past the end, which is how fileChanged gets short reads from a source that
// claims 6000 bytes.
TransferSource Source(const QString& name, const QByteArray& bytes) {
    TransferSource source;
    source.name = name;
    source.size = bytes.size();
    // Fixed modification time; engines() checks that the receiver's open gets this same value.
    source.modified = 0x5F000000;
    source.mode = 0100644;
    source.read = [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
    return source;
}

// Files received into memory.
struct MemorySink {
    // names, sizes, times and files each get one entry per accepted open, so one index refers to
    // the same file in all four lists.
    QStringList names;
    QList<qint64> sizes;
    QList<qint64> times;
    QList<QByteArray> files;
    // One entry per close call, holding the done flag; a refused file never opens and so gets
    // none.
    QList<bool> complete;
    // Names whose open is answered with false, the receiver's way to refuse a file.
    QStringList refuse;
    // When set, every write returns false and stores nothing.
    bool failWrites = false;

    // The lambdas capture this, so the MemorySink has to outlive the engine holding the
    // TransferSink; each test declares it before the engine for that reason.
    TransferSink sink() {
        TransferSink sink;
        sink.open = [this](const QString& name, qint64 size, qint64 modified) {
            if (refuse.contains(name))
                return false;
            names.append(name);
            sizes.append(size);
            times.append(modified);
            files.append(QByteArray());
            return true;
        };
        sink.write = [this](QByteArrayView bytes) {
            if (failWrites)
                return false;
            // Appends to the last opened file, so a write is expected only after a successful
            // open.
            files.last().append(bytes.data(), bytes.size());
            return true;
        };
        sink.close = [this](bool done) { complete.append(done); };
        return sink;
    }
};

// Runs two engines against each other: what one puts out the other receives, through
// `mangle` when given. Time moves on only when neither has anything to say.
void Run(TransferEngine& a, TransferEngine& b,
         const std::function<QByteArray(QByteArray)>& mangle = {}, int maxRounds = 200000) {
    // Both engines start at time 0; the clock moves only in the quiet branch below.
    qint64 now = 0;
    a.start(now);
    b.start(now);
    for (int round = 0; round < maxRounds; ++round) {
        // Stops only when both are out of Running and neither has bytes left, so the last bytes of
        // a finished engine still reach the other one.
        if (a.state() != TransferEngine::State::Running &&
            b.state() != TransferEngine::State::Running && !a.hasOutput() && !b.hasOutput())
            return;
        // Polling before taking output lets anything due at this time go out in this round.
        a.poll(now);
        b.poll(now);
        // Both outputs are taken before either side receives, so each round swaps what both said
        // at once, like a full-duplex line.
        QByteArray ab = a.takeOutput();
        QByteArray ba = b.takeOutput();
        // Damage is applied to each direction separately, with the same function.
        if (mangle) {
            ab = mangle(ab);
            ba = mangle(ba);
        }
        if (!ab.isEmpty())
            b.receive(ab, now);
        if (!ba.isEmpty())
            a.receive(ba, now);
        // Time moves on only when the line is silent, so no timeout fires while data is still
        // flowing.
        if (ab.isEmpty() && ba.isEmpty() && !a.hasOutput() && !b.hasOutput()) {
            qint64 next = -1;
            // The earliest deadline of the two; -1 means that engine has no timer.
            for (const TransferEngine* engine : {&a, &b}) {
                const qint64 at = engine->deadline();
                if (at >= 0 && (next < 0 || at < next))
                    next = at;
            }
            // Nothing to say and no timer: neither engine can move again, so Run returns and the
            // caller's state checks report the outcome.
            if (next < 0)
                return;
            // At least one millisecond forward, so a deadline already passed cannot stall the
            // loop. Example: now 500 and a deadline of 300 give 501; a deadline of 10500 gives
            // 10500.
            now = std::max(now + 1, next);
        }
    }
    // QFAIL returns from Run only; the calling test's checks after it still run.
    QFAIL("the engines never finished");
}

// No Typed call, so the header keeps the format Header::withPosition gives it.
QByteArray HexHeader(quint8 type, qint64 position) {
    return Encoded(Header::withPosition(type, position));
}

// Encoded with the format Header::withFlags gives; knownHeaderBytes pins the exact bytes for that
// default.
QByteArray FlagsHeader(quint8 type, quint8 f0) {
    return Encoded(Header::withFlags(type, f0));
}

// Defaults to Bin32, the form a sender uses once the receiver offers 32-bit CRCs.
QByteArray BinHeader(quint8 type, qint64 position, HeaderFormat format = HeaderFormat::Bin32) {
    return Encoded(Typed(Header::withPosition(type, position), format));
}

// crc32 defaults to true to go with Bin32 headers; a CRC-16 subpacket has to follow a Bin16 or hex
// header to decode.
QByteArray Subpacket(QByteArrayView data, SubpacketEnd end, bool crc32 = true) {
    Escaper escaper;
    QByteArray out;
    AppendSubpacket(data, end, crc32, escaper, &out);
    return out;
}

// A file information subpacket's text: the name, a NUL, the fields.
QByteArray Info(const char* name, const char* fields) {
    // The '\0' is appended as a char because a C string would stop at it; the fields follow the
    // NUL as text separated by spaces.
    return QByteArray(name) + '\0' + fields;
}

// A ZFILE header at 0 and the file information in a ZCRCW subpacket, the frame the receiver
// answers with ZRPOS or ZSKIP.
QByteArray FileFrame(const QByteArray& info) {
    return BinHeader(ZFILE, 0) + Subpacket(info, SubpacketEnd::Crcw);
}

// The types of the headers in `bytes`, in order.
QList<int> HeaderTypes(QByteArrayView bytes) {
    // Uses a fresh decoder, so it suits the complete output of one call to takeOutput.
    QList<int> types;
    for (const Event& event : HeadersOnly(Decode(bytes)))
        types.append(event.header.type);
    return types;
}

} // namespace

// Each slot with a _data partner runs once for each row that partner adds.
class TestZmodem : public QObject {
    Q_OBJECT
private slots:
    void escapeRoundTrip_data();
    void escapeRoundTrip();
    void headers_data();
    void headers();
    void knownHeaderBytes_data();
    void knownHeaderBytes();
    void cutAnywhere();
    void garbageBeforeHeader_data();
    void garbageBeforeHeader();
    void badDataAsksAgain_data();
    void badDataAsksAgain();
    void repeatedAsksForOnePlaceCountOnce_data();
    void repeatedAsksForOnePlaceCountOnce();
    void senderResumes_data();
    void senderResumes();
    void senderWindow_data();
    void senderWindow();
    void senderFramesStayWhole_data();
    void senderFramesStayWhole();
    void senderProgress_data();
    void senderProgress();
    void senderWaitsForAcks_data();
    void senderWaitsForAcks();
    void receiverAnswersAgain_data();
    void receiverAnswersAgain();
    void receiverSlowLine();
    void aborts_data();
    void aborts();
    void timeouts_data();
    void timeouts();
    void fileChanged();
    void engines_data();
    void engines();
    void batch_data();
    void batch();
    void startScanner_data();
    void startScanner();
};

// Every byte value goes through the escaping and comes back; the bytes that must not appear on
// the line never appear bare.
void TestZmodem::escapeRoundTrip_data() {
    QTest::addColumn<bool>("escapeControl");
    QTest::newRow("standard set") << false;
    QTest::newRow("control characters too") << true;
}

void TestZmodem::escapeRoundTrip() {
    // false uses the standard escape set, true also escapes every control character.
    QFETCH(bool, escapeControl);
    // Holds all 256 values, then each value after '@' and again after 0xC0; 0xC0 masks to '@'
    // under 0x7F, so the CR rule is checked with and without the high bit, 1280 bytes in all.
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(char(byte));
    // Each byte after an '@' as well, for the CR rule.
    for (int byte = 0; byte < 256; ++byte)
        all.append('@').append(char(byte)).append(char(0xC0)).append(char(byte));

    Escaper escaper(escapeControl);
    QByteArray wire;
    escaper.append(all, &wire);
    for (qsizetype i = 0; i < wire.size(); ++i) {
        const quint8 byte = quint8(wire[i]);
        // An escape lead: the byte after it is escaped and may be any value, so it is skipped, and
        // the lead must never be the last byte.
        if (byte == quint8(kDle)) {
            ++i; // the escaped byte
            QVERIFY(i < wire.size());
            continue;
        }
        // Masking with 0x7F catches the high-bit forms too: 0x91 masks to 0x11 and must not appear
        // bare either.
        const int low = byte & 0x7F;
        QVERIFY2(low != 0x10 && low != 0x11 && low != 0x13, qPrintable(QString::number(i)));
        // Bits 0x60 both clear means 0x00 to 0x1F or 0x80 to 0x9F, the ranges the control option
        // escapes.
        QVERIFY(!escapeControl || (byte & 0x60) != 0);
        if (low == '\r')
            QVERIFY(i == 0 || (quint8(wire[i - 1]) & 0x7F) != '@');
    }

    // Decoded as the data of a frame it gives back every byte.
    for (const bool crc32 : {false, true}) {
        // The header's CRC width must match the subpacket's, since the decoder checks each
        // subpacket with the CRC its frame header announced.
        QByteArray frame = BinHeader(ZDATA, 0, crc32 ? HeaderFormat::Bin32 : HeaderFormat::Bin16);
        AppendSubpacket(all, SubpacketEnd::Crce, crc32, escaper, &frame);
        const QList<Event> events = Decode(frame);
        // Exactly the header and one subpacket, whose data are all 1280 input bytes.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[1].kind, Event::Subpacket);
        QCOMPARE(events[1].data, all);
    }
}

void TestZmodem::headers_data() {
    QTest::addColumn<Header>("header");
    for (const HeaderFormat format :
         {HeaderFormat::Hex, HeaderFormat::Bin16, HeaderFormat::Bin32}) {
        const char* name = format == HeaderFormat::Hex     ? "hex"
                           : format == HeaderFormat::Bin16 ? "bin16"
                                                           : "bin32";
        // ZRINIT with the other flag bytes set too, so each of the four bytes is checked to come
        // back intact.
        QTest::addRow("%s ZRINIT flags", name)
            << Typed(Header::withFlags(ZRINIT, CANFDX | CANOVIO | CANFC32, 0, 0x04, 0x80), format);
        QTest::addRow("%s ZRPOS", name) << Typed(Header::withPosition(ZRPOS, 123456789), format);
        // Every byte of this one needs an escape in a binary header.
        QTest::addRow("%s escaped bytes", name)
            << Typed(Header::withPosition(ZDATA, 0x98181311), format);
        QTest::addRow("%s type 0x18", name) << Typed(Header::withPosition(0x18, 0x90), format);
    }
}

void TestZmodem::headers() {
    QFETCH(Header, header);
    // Encoding and then decoding must give back an equal header, format field included.
    const QByteArray wire = Encoded(header);
    const QList<Event> events = HeadersOnly(Decode(wire));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].header, header);

    // One changed bit anywhere after the frame start makes it a bad header, never another one.
    const qsizetype start = header.format == HeaderFormat::Hex ? 4 : 3;
    const qsizetype end = header.format == HeaderFormat::Hex ? start + 14 : wire.size();
    for (qsizetype i = start; i < end; ++i) {
        QByteArray broken = wire;
        // Flips the lowest bit of one byte per pass.
        broken[i] = char(broken[i] ^ 0x01);
        // A flip may lose the header or leave it unchanged, but must never decode as a different
        // header.
        for (const Event& event : Decode(broken))
            QVERIFY2(event.kind != Event::HeaderReceived || event.header == header,
                     qPrintable(QString::number(i)));
    }
}

// The exact bytes other ZMODEM programs put on the line.
void TestZmodem::knownHeaderBytes_data() {
    QTest::addColumn<Header>("header");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ZRQINIT") << Header::withFlags(ZRQINIT, 0)
                             << QByteArray("**\x18"
                                           "B00000000000000\r\x8a\x11");
    QTest::newRow("ZRINIT CANFDX|CANOVIO|CANFC32") << Header::withFlags(ZRINIT, 0x23)
                                                   << QByteArray("**\x18"
                                                                 "B0100000023be50\r\x8a\x11");
    QTest::newRow("ZFIN, no XON") << Header::withFlags(ZFIN, 0)
                                  << QByteArray("**\x18"
                                                "B0800000000022d\r\x8a");
}

void TestZmodem::knownHeaderBytes() {
    QFETCH(Header, header);
    QFETCH(QByteArray, bytes);
    // Byte-for-byte equality with what other ZMODEM programs send, line ending and trailing byte
    // included.
    QCOMPARE(Encoded(header), bytes);
}

// A stream of every kind of frame decodes the same however it is cut into two pieces, and
// when it comes one byte at a time.
void TestZmodem::cutAnywhere() {
    // The text between frames must produce no event: whole has exactly nine, all headers or
    // subpackets.
    QByteArray stream = FlagsHeader(ZRINIT, CANFDX | CANFC32) + "garbage\r\n";
    // A Bin16 header with a CRC-16 subpacket, so both CRC widths appear in one stream.
    stream += BinHeader(ZFILE, 0, HeaderFormat::Bin16) +
              Subpacket(Info("name", "12 0 0"), SubpacketEnd::Crcw, false);
    stream += BinHeader(ZDATA, 0) + Subpacket(RandomBytes(300, 1), SubpacketEnd::Crcg) +
              Subpacket(QByteArray("\x18\x11@\r", 4), SubpacketEnd::Crcq) +
              Subpacket(RandomBytes(50, 2), SubpacketEnd::Crce);
    // 354 is the data carried by the ZDATA frame: 300 + 4 + 50 bytes. The trailing "OO" must
    // produce no event.
    stream += BinHeader(ZEOF, 354) + HexHeader(ZFIN, 0) + "OO";
    const QList<Event> whole = Decode(stream);
    QCOMPARE(whole.size(), 9);
    for (const Event& event : whole)
        QVERIFY(event.kind == Event::HeaderReceived || event.kind == Event::Subpacket);

    // Cuts run from 0 to the full size inclusive, so an empty first piece and an empty second
    // piece are both tried.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        Decoder decoder;
        QList<Event> events;
        decoder.feed(QByteArrayView(stream).first(cut), &events);
        decoder.feed(QByteArrayView(stream).sliced(cut), &events);
        QVERIFY2(events == whole, qPrintable(QString::number(cut)));
    }
    Decoder decoder;
    QList<Event> events;
    // One byte per feed, the hardest case for state kept between calls.
    for (const char c : stream)
        decoder.feed(QByteArrayView(&c, 1), &events);
    QVERIFY(events == whole);
}

void TestZmodem::garbageBeforeHeader_data() {
    // Each row is text that looks like part of a frame, or is broken, placed before a good header.
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("shell text") << QByteArray("$ sz file\r\nrz waiting to receive.");
    QTest::newRow("stray pads") << QByteArray("***x*");
    QTest::newRow("half a hex header") << QByteArray("**\x18"
                                                     "B0100");
    QTest::newRow("half a binary header") << QByteArray("*\x18"
                                                        "C\x0a\x01");
    QTest::newRow("four CANs") << QByteArray("\x18\x18\x18\x18");
    QTest::newRow("8th-bit noise") << QByteArray("\xaa\x98\x91\xff\x80");
    QTest::newRow("bad escape in binary header") << QByteArray("*\x18"
                                                               "A\x18\x7f");
}

// The garbage comes before a header of each format in turn: the decoder must resynchronise and
// report exactly that one header; any bad-header events from the garbage are dropped by
// HeadersOnly.
void TestZmodem::garbageBeforeHeader() {
    QFETCH(QByteArray, garbage);
    for (const HeaderFormat format :
         {HeaderFormat::Hex, HeaderFormat::Bin16, HeaderFormat::Bin32}) {
        const Header header = Typed(Header::withPosition(ZRPOS, 4242), format);
        const QList<Event> events = HeadersOnly(Decode(garbage + Encoded(header)));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].header, header);
    }
}

// A damaged subpacket: the receiver keeps what came before it and asks for the rest from there.
void TestZmodem::badDataAsksAgain_data() {
    QTest::addColumn<QByteArray>("damaged");
    // The change hits byte 50 of the encoded subpacket, inside its data.
    const QByteArray data = RandomBytes(200, 7);
    QByteArray flippedData = Subpacket(data, SubpacketEnd::Crcg);
    flippedData[50] = char(flippedData[50] ^ 0x04);
    QTest::newRow("data byte changed") << flippedData;
    QByteArray flippedCrc = Subpacket(QByteArray(200, 'x'), SubpacketEnd::Crcg);
    flippedCrc[flippedCrc.size() - 1] = char(flippedCrc[flippedCrc.size() - 1] ^ 0x01);
    QTest::newRow("CRC byte changed") << flippedCrc;
    QTest::newRow("bad escape") << QByteArray("abc\x18\x05"
                                              "def");
    // One byte longer than kMaxSubpacket, which must be refused even though its CRC is right.
    QTest::newRow("too long") << Subpacket(QByteArray(kMaxSubpacket + 1, 'y'), SubpacketEnd::Crcg);
}

void TestZmodem::badDataAsksAgain() {
    QFETCH(QByteArray, damaged);
    MemorySink files;
    ZmodemReceiver receiver(files.sink());
    // Starting alone makes the receiver announce itself with ZRINIT.
    receiver.start(0);
    QCOMPARE(HeaderTypes(receiver.takeOutput()), QList<int>{ZRINIT});
    // The information declares 1000 bytes, so the receiver opens the file and asks where to start.
    receiver.receive(FileFrame(Info("f", "1000 0 0")), 1);
    QCOMPARE(HeaderTypes(receiver.takeOutput()), QList<int>{ZRPOS});
    const QByteArray good = RandomBytes(100, 3);
    // One good subpacket of 100 bytes, the damaged piece, then a good one that must be thrown away
    // because it follows the damage.
    receiver.receive(BinHeader(ZDATA, 0) + Subpacket(good, SubpacketEnd::Crcg) + damaged +
                         Subpacket(RandomBytes(100, 4), SubpacketEnd::Crcg),
                     2);
    const QList<Event> answer = HeadersOnly(Decode(receiver.takeOutput()));
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer[0].header.type, quint8(ZRPOS));
    // 100 is the length of the good subpacket, the last place known to be right.
    QCOMPARE(answer[0].header.position(), 100u);
    // One error for the damage; the subpacket thrown away after it adds none.
    QCOMPARE(receiver.progress().errors, 1);
    QCOMPARE(files.files, QList<QByteArray>{good});

    // A frame at another place is not taken; the one at the asked place is.
    receiver.receive(BinHeader(ZDATA, 50) + Subpacket("late", SubpacketEnd::Crce), 3);
    QCOMPARE(HeaderTypes(receiver.takeOutput()), QList<int>{ZRPOS});
    receiver.receive(BinHeader(ZDATA, 100) + Subpacket("more", SubpacketEnd::Crcw), 4);
    // Crcw asks for an answer, so the accepted subpacket is acknowledged with ZACK.
    QCOMPARE(HeaderTypes(receiver.takeOutput()), QList<int>{ZACK});
    QCOMPARE(files.files, QList<QByteArray>{good + "more"});
    // 104 of the 1000 declared bytes are in, so the transfer goes on.
    QCOMPARE(receiver.state(), TransferEngine::State::Running);
}

// The receiver names the place to start, at the first ZRPOS or in the middle of the data.
void TestZmodem::senderResumes_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("again"); // a ZRPOS after the first 4 KiB went out; -1 none
    QTest::newRow("from the start") << qint64(0) << qint64(-1);
    QTest::newRow("resume at 1000") << qint64(1000) << qint64(-1);
    // 20000 is the file's full size, so nothing is left to send.
    QTest::newRow("resume at the end") << qint64(20000) << qint64(-1);
    QTest::newRow("back to 500 mid-stream") << qint64(0) << qint64(500);
    QTest::newRow("forward to 9000 mid-stream") << qint64(0) << qint64(9000);
}

// Every damaged piece of what was on its way makes the receiver ask again for the same place:
// within a moment of the restart that is one try, while asks spread out in time each count.
void TestZmodem::repeatedAsksForOnePlaceCountOnce_data() {
    QTest::addColumn<qint64>("spacingMs");
    QTest::addColumn<bool>("fails");
    // 10 ms apart: the asks come as a burst; 1500 ms apart: each is a separate try.
    QTest::newRow("a burst while the line drains") << 10ll << false;
    QTest::newRow("spread over many seconds") << 1500ll << true;
}

void TestZmodem::repeatedAsksForOnePlaceCountOnce() {
    QFETCH(qint64, spacingMs);
    QFETCH(bool, fails);
    const QByteArray file = RandomBytes(200000, 5);
    ZmodemSender sender({Source("f", file)});
    sender.start(0);
    // Output is thrown away throughout: only the sender's state and failure text are checked.
    sender.takeOutput();
    sender.receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), 1);
    sender.takeOutput();
    sender.receive(HexHeader(ZRPOS, 0), 2);
    sender.takeOutput();
    qint64 now = 2;
    // Three times kRetries asks, all for 4096: if each counted as a try the limit would be passed
    // well before the loop ends.
    for (int ask = 0; ask < 3 * kRetries; ++ask) {
        now += spacingMs;
        sender.receive(HexHeader(ZRPOS, 4096), now);
        sender.takeOutput();
    }
    QCOMPARE(sender.state() == TransferEngine::State::Failed, fails);
    if (fails)
        QCOMPARE(sender.failure(), QStringLiteral("too many errors"));
}

void TestZmodem::senderResumes() {
    QFETCH(qint64, from);
    QFETCH(qint64, again);
    const QByteArray file = RandomBytes(20000, 11);
    ZmodemSender sender({Source("f", file)});
    sender.start(0);
    // A sender opens by sending this command text, so a shell on the other end can start a
    // receiver.
    QVERIFY(sender.takeOutput().startsWith("rz\r"));
    sender.receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), 1);
    // The ZRINIT is answered with the file's ZFILE frame and nothing else.
    QCOMPARE(HeaderTypes(sender.takeOutput()), QList<int>{ZFILE});
    sender.receive(HexHeader(ZRPOS, from), 2);

    // What the receiver gets from here on: the data of each ZDATA frame at its position. When
    // it asked again it looks for a header afresh (a new decoder).
    QList<Event> events;
    QByteArray wire = sender.takeOutput();
    if (again >= 0) {
        // Only the first 4096 bytes of that burst count as received: the decoder sees a frame cut
        // off, and then the second ZRPOS.
        events += Decode(wire.left(4096)); // the rest never arrives
        sender.receive(HexHeader(ZRPOS, again), 3);
        // The mid-stream ZRPOS counts as one retry.
        QCOMPARE(sender.progress().retries, 1);
        wire = sender.takeOutput();
    }
    // Fifty polls at a fixed time drain the data without any timer coming due.
    for (int i = 0; i < 50; ++i) {
        sender.poll(4);
        wire += sender.takeOutput();
    }
    // Acknowledging the whole file lets the sender send ZEOF.
    sender.receive(HexHeader(ZACK, file.size()), 5); // the last subpacket asked for it
    wire += sender.takeOutput();
    events += Decode(wire);
    QByteArray rebuilt;
    qint64 at = -1;
    qint64 eof = -1;
    // Each ZDATA header resets rebuilt to the file's prefix up to its position, as a receiver at
    // that place would hold it; subpackets after it append. Example: with again 500, the cut first
    // burst begins at 0, then the ZDATA at 500 cuts rebuilt back to 500 bytes and the resent data
    // follows.
    for (const Event& event : std::as_const(events)) {
        if (event.kind == Event::HeaderReceived && event.header.type == ZDATA) {
            at = event.header.position();
            rebuilt = file.left(at);
        } else if (event.kind == Event::Subpacket && at >= 0) {
            rebuilt += event.data;
        } else if (event.kind == Event::HeaderReceived && event.header.type == ZEOF) {
            eof = event.header.position();
        }
    }
    QVERIFY(at >= 0);
    // The last ZDATA must start where the receiver last asked.
    QCOMPARE(at, again >= 0 ? again : from);
    QCOMPARE(eof, qint64(file.size()));
    QCOMPARE(rebuilt.size(), file.size());
    QVERIFY(rebuilt == file);
}

// A receiver that gives its buffer size gets a ZCRCW at the end of each buffer's worth and
// nothing more until its ZACK; one without full duplex gets no ZCRCQ.
void TestZmodem::senderWindow_data() {
    QTest::addColumn<quint8>("flags");
    QTest::addColumn<int>("buffer");
    QTest::addColumn<qint64>("fileSize");
    QTest::newRow("buffer 4096") << quint8(CANFDX | CANOVIO | CANFC32) << 4096 << qint64(10000);
    QTest::newRow("buffer 1000, CRC-16") << quint8(CANFDX | CANOVIO) << 1000 << qint64(2500);
    QTest::newRow("streaming") << quint8(CANFDX | CANOVIO | CANFC32) << 0 << qint64(300000);
    QTest::newRow("no overlapped I/O") << quint8(CANFDX | CANFC32) << 0 << qint64(5000);
    QTest::newRow("half duplex") << quint8(CANOVIO) << 0 << qint64(300000);
}

void TestZmodem::senderWindow() {
    QFETCH(quint8, flags);
    QFETCH(int, buffer);
    QFETCH(qint64, fileSize);
    const QByteArray file = RandomBytes(fileSize, 21);
    ZmodemSender sender({Source("f", file)});
    sender.start(0);
    sender.takeOutput();
    sender.receive(
        Encoded(Header::withFlags(ZRINIT, flags, 0, quint8(buffer >> 8), quint8(buffer))), 1);
    const QList<Event> fileFrame = Decode(sender.takeOutput());
    // The ZFILE header's format follows whether the receiver offered CANFC32.
    QCOMPARE(fileFrame.value(0).header.format,
             flags & CANFC32 ? HeaderFormat::Bin32 : HeaderFormat::Bin16);
    sender.receive(HexHeader(ZRPOS, 0), 2);

    // Without a limit it is all one frame (paused at kWindow until a ZACK); with one, each
    // buffer's worth ends with ZCRCW and the sender waits for the ZACK of that place before the
    // next frame.
    const qint64 window = buffer > 0 ? buffer : (flags & CANOVIO) ? fileSize : 0;
    QByteArray rebuilt;
    int queries = 0;
    // One decoder for the whole transfer, since a frame can span rounds.
    Decoder decoder; // the receiver's, all along
    bool frameStarts = true;
    // Each round drains up to 100 polls, checks the frames, then acknowledges everything received
    // so far.
    for (int round = 0; rebuilt.size() < fileSize; ++round) {
        QByteArray wire;
        for (int i = 0; i < 100; ++i) {
            sender.poll(3);
            wire += sender.takeOutput();
        }
        QList<Event> events;
        decoder.feed(wire, &events);
        QVERIFY(!events.isEmpty());
        // After a ZCRCW the sender waits, and its next output must open a fresh ZDATA at exactly
        // the length received so far.
        if (frameStarts) {
            QCOMPARE(events[0].header.type, quint8(ZDATA));
            QCOMPARE(qint64(events[0].header.position()), qint64(rebuilt.size()));
            events.removeFirst();
        }
        for (const Event& event : std::as_const(events)) {
            if (event.kind != Event::Subpacket)
                continue;
            // Subpacket data never exceeds the receiver's buffer, or kMaxSubpacket when it gave
            // none.
            QVERIFY(event.data.size() <= (buffer > 0 ? buffer : kMaxSubpacket));
            rebuilt += event.data;
            queries += event.end == SubpacketEnd::Crcq;
            if (rebuilt.size() == fileSize) {
                QCOMPARE(event.end, SubpacketEnd::Crcw); // ZEOF once it is all in
            } else if (window > 0 && rebuilt.size() % window == 0) {
                QCOMPARE(event.end, SubpacketEnd::Crcw);
            } else if (window == 0) {
                QCOMPARE(event.end, SubpacketEnd::Crcw); // one subpacket at a time
            } else {
                QVERIFY(event.end != SubpacketEnd::Crcw && event.end != SubpacketEnd::Crce);
            }
            frameStarts = event.end == SubpacketEnd::Crcw;
        }
        // Each round must stop after a whole subpacket, never in the middle of one.
        QCOMPARE(events.last().kind, Event::Subpacket);
        sender.receive(HexHeader(ZACK, rebuilt.size()), 4);
        QVERIFY(round < 1000);
    }
    // After the final ZACK the only thing sent is ZEOF.
    QCOMPARE(HeaderTypes(sender.takeOutput()), QList<int>{ZEOF});
    QVERIFY(rebuilt == file);
    // So the half-duplex row must send no ZCRCQ at all, and the two 300000-byte streaming rows
    // must send at least one.
    QCOMPARE(queries > 0, bool(flags & CANFDX) && buffer == 0 && fileSize > 65536);
}

// Whatever the receiver answers and whenever, every header the sender puts out after a ZDATA
// frame began is read as a header: the frame is ended first.
void TestZmodem::senderFramesStayWhole_data() {
    QTest::addColumn<int>("buffer");
    QTest::addColumn<QList<QByteArray>>("replies"); // one per round; empty: time runs out
    const QByteArray rpos = HexHeader(ZRPOS, 0);
    QTest::newRow("ZRPOS after an unanswered ZCRCW")
        << 1024 << QList<QByteArray>{rpos, "", "", rpos, ""};
    QTest::newRow("ZRPOS before the first subpacket") << 0 << QList<QByteArray>{rpos + rpos, ""};
    QTest::newRow("ZSKIP mid-frame") << 0 << QList<QByteArray>{rpos, HexHeader(ZSKIP, 0), ""};
    QTest::newRow("ZCHALLENGE mid-frame")
        << 0 << QList<QByteArray>{rpos, HexHeader(ZCHALLENGE, 0x12345678), ""};
}

void TestZmodem::senderFramesStayWhole() {
    QFETCH(int, buffer);
    QFETCH(QList<QByteArray>, replies);
    const QByteArray file = RandomBytes(200000, 8);
    ZmodemSender sender({Source("a", file), Source("b", file)});
    qint64 now = 0;
    sender.start(now);
    // Everything the sender puts out, from its first bytes on, is decoded in one pass at the end.
    QByteArray wire = sender.takeOutput();
    sender.receive(
        Encoded(Header::withFlags(ZRINIT, CANFDX | CANOVIO | CANFC32, 0, 0, quint8(buffer >> 8))),
        now);
    for (const QByteArray& reply : replies) {
        // An empty reply stands for silence: the clock jumps to the sender's deadline, or 1 ms
        // ahead when it has none in the future.
        if (reply.isEmpty())
            now = sender.deadline() > now ? sender.deadline() : now + 1;
        else
            sender.receive(reply, now);
        // The second poll's output stays queued in the sender until the next round, so the next
        // reply lands while frame data is still pending.
        sender.poll(now);
        wire += sender.takeOutput(); // one piece of output on the line per round
        sender.poll(now);
    }
    // None of these replies ends the session; what counts is that the whole stream decodes without
    // a bad frame.
    QCOMPARE(sender.state(), TransferEngine::State::Running);
    for (const Event& event : Decode(wire))
        QVERIFY(event.kind != Event::BadHeader && event.kind != Event::BadSubpacket);
}

// The sender counts as done what the receiver confirmed, never more than it sent.
void TestZmodem::senderProgress_data() {
    QTest::addColumn<qint64>("ack");
    QTest::addColumn<qint64>("done");
    // The first fill sends 32 KiB of the 100000 bytes.
    QTest::newRow("within what was sent") << qint64(4096) << qint64(4096);
    QTest::newRow("all that was sent") << qint64(32768) << qint64(32768);
    QTest::newRow("beyond what was sent") << qint64(50000) << qint64(32768);
    QTest::newRow("beyond the file") << qint64(0x7FFFFFFF) << qint64(32768);
}

void TestZmodem::senderProgress() {
    QFETCH(qint64, ack);
    QFETCH(qint64, done);
    ZmodemSender sender({Source("f", RandomBytes(100000, 2))});
    sender.start(0);
    sender.receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), 1);
    sender.receive(HexHeader(ZRPOS, 0), 1);
    sender.takeOutput();
    sender.poll(2);
    // More than 32768 bytes because headers, CRCs and escapes come on top of the data.
    QVERIFY(sender.takeOutput().size() > 32768);
    // An acknowledgment beyond what was sent is capped: 50000 and 0x7FFFFFFF both count as 32768.
    sender.receive(HexHeader(ZACK, ack), 3);
    QCOMPARE(sender.progress().done, done);
    // With one file, the all-files count equals the count for the current file.
    QCOMPARE(sender.progress().bytesDoneAllFiles, done);
    QCOMPARE(sender.progress().total, qint64(100000));
}

// A frame the sender repeats because our answer went missing gets the same answer again.
void TestZmodem::receiverAnswersAgain_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("again");
    QTest::addColumn<int>("answer");
    QTest::addColumn<qint64>("position");
    // The information holds only a length of 3, no other fields.
    const QByteArray refused = FileFrame(Info("refused", "3"));
    const QByteArray taken = FileFrame(Info("taken", "3"));
    const QByteArray data = BinHeader(ZDATA, 0) + Subpacket("abc", SubpacketEnd::Crce);
    QTest::newRow("ZFILE of a refused file") << refused << refused << int(ZSKIP) << qint64(0);
    QTest::newRow("ZEOF after a refused file")
        << refused << data + BinHeader(ZEOF, 3) << int(ZSKIP) << qint64(0);
    QTest::newRow("ZFILE while the file is open")
        << taken + data << taken << int(ZRPOS) << qint64(3);
    QTest::newRow("ZEOF of a finished file")
        << taken + data + BinHeader(ZEOF, 3) << BinHeader(ZEOF, 3) << int(ZRINIT)
        << (qint64(CANFDX | CANOVIO | CANFC32) << 24); // the flags sit in the top byte
    QTest::newRow("ZFIN after ZFIN")
        << HexHeader(ZFIN, 0) << HexHeader(ZFIN, 0) << int(ZFIN) << qint64(0);
}

void TestZmodem::receiverAnswersAgain() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, again);
    QFETCH(int, answer);
    QFETCH(qint64, position);
    MemorySink files;
    // Makes the "refused" rows' open return false, so the receiver answers ZSKIP.
    files.refuse = QStringList{"refused"};
    ZmodemReceiver receiver(files.sink());
    receiver.start(0);
    receiver.receive(before, 1);
    // The answers to the first frames are dropped; only the answer to the repeat is checked.
    receiver.takeOutput();
    receiver.receive(again, 2);
    const QList<Event> answers = HeadersOnly(Decode(receiver.takeOutput()));
    // Exactly one header: a repeat is answered once, and no extra answers pile up.
    QCOMPARE(answers.size(), 1);
    QCOMPARE(int(answers[0].header.type), answer);
    QCOMPARE(qint64(answers[0].header.position()), position);
    // A repeated frame is not treated as an error that ends the session.
    QCOMPARE(receiver.state(), TransferEngine::State::Running);
}

// A caller may take every byte the sender makes at once (and keep what its channel has no
// room for): the sender still keeps no more than kWindow unacknowledged, and waits without a
// timeout of its own while the data drains, however slow the line; the receiver's ZACK lets it
// go on. (The receiver asks again with ZRPOS when data stops coming.)
void TestZmodem::senderWaitsForAcks_data() {
    QTest::addColumn<int>("buffer"); // the receiver's buffer size; 0 none
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<qint64>("blockedAt");
    QTest::addColumn<int>("next"); // the header after the ZACK; -1 the data goes on
    // In streaming the sender stops at kWindow bytes unacknowledged.
    QTest::newRow("streaming, window full") << 0 << qint64(4 << 20) << kWindow << -1;
    QTest::newRow("ZCRCW of the receiver's buffer")
        << 16384 << qint64(4 << 20) << qint64(16384) << int(ZDATA);
    // ZEOF, whose answer is timed, goes only once all the data is in.
    QTest::newRow("the end of the file") << 0 << qint64(100000) << qint64(100000) << int(ZEOF);
}

void TestZmodem::senderWaitsForAcks() {
    QFETCH(int, buffer);
    QFETCH(qint64, fileSize);
    QFETCH(qint64, blockedAt);
    QFETCH(int, next);
    const QByteArray file = RandomBytes(fileSize, 3);
    ZmodemSender sender({Source("f", file)});
    qint64 now = 0;
    sender.start(now);
    sender.receive(
        Encoded(Header::withFlags(ZRINIT, CANFDX | CANOVIO | CANFC32, 0, quint8(buffer >> 8), 0)),
        now);
    sender.receive(HexHeader(ZRPOS, 0), now);
    sender.takeOutput();
    QByteArray wire;
    // Polls while the sender's deadline is due now, meaning it wants to go on at once; the loop
    // stops when it has no timer (-1) or after 1000 polls.
    for (int i = 0; i < 1000 && sender.deadline() >= 0 && sender.deadline() <= now; ++i) {
        sender.poll(now);
        wire += sender.takeOutput();
    }
    // More than the data allowed but less than that plus an eighth and 4096 bytes, room for
    // escapes and framing. Example with buffer 16384: between 16384 and 22528 bytes.
    QVERIFY(wire.size() < blockedAt + blockedAt / 8 + 4096);
    QVERIFY(wire.size() > blockedAt);
    // Waiting for the ZACK, the sender keeps no timer of its own.
    QCOMPARE(sender.deadline(), qint64(-1));
    for (int i = 0; i < 30; ++i) { // ten minutes of a slow line
        now += 20000;
        sender.poll(now);
    }
    QVERIFY(!sender.hasOutput());
    QCOMPARE(sender.state(), TransferEngine::State::Running);
    QCOMPARE(sender.progress().retries, 0);

    // The ZACK of exactly the blocked place is what lets it go on.
    sender.receive(HexHeader(ZACK, blockedAt), now);
    QByteArray more = sender.takeOutput();
    sender.poll(now);
    more += sender.takeOutput();
    // With next -1 data keeps flowing; otherwise the first thing sent must be the named header at
    // blockedAt, in Bin32 because the ZRINIT offered CANFC32.
    if (next < 0)
        QVERIFY(more.size() > 1000);
    else
        QCOMPARE(Decode(more).value(0).header,
                 Typed(Header::withPosition(quint8(next), blockedAt), HeaderFormat::Bin32));
    // The acknowledged place becomes the progress, and the wait counted as no retry.
    QCOMPARE(sender.progress().done, blockedAt);
    QCOMPARE(sender.progress().retries, 0);
}

// On a slow line a subpacket takes longer than the reply timeout to come: the receiver waits
// as long as bytes keep coming.
void TestZmodem::receiverSlowLine() {
    MemorySink files;
    ZmodemReceiver receiver(files.sink());
    qint64 now = 0;
    receiver.start(now);
    // The ZDATA header is already in, so the receiver is now inside a frame waiting for its data.
    receiver.receive(FileFrame(Info("f", "100000")) + BinHeader(ZDATA, 0), now);
    receiver.takeOutput();
    const QByteArray data = RandomBytes(8192, 6);
    const QByteArray subpacket = Subpacket(data, SubpacketEnd::Crcg);
    // 8192 bytes of data take at least 32 pieces, so the subpacket arrives over 160 s or more.
    for (qsizetype at = 0; at < subpacket.size(); at += 256) { // 256 bytes every 5 s
        now += 5000;
        // Polling at the new time before the bytes arrive: the receiver sees 5 s of silence, which
        // must not trigger a ZRPOS.
        receiver.poll(now);
        receiver.receive(
            QByteArrayView(subpacket).sliced(at, std::min<qsizetype>(256, subpacket.size() - at)),
            now);
        QVERIFY2(!receiver.hasOutput(), qPrintable(QString::number(at)));
    }
    // The one subpacket's data is written whole, with no error counted.
    QCOMPARE(files.files, QList<QByteArray>{data});
    QCOMPARE(receiver.progress().errors, 0);
    // Silence is still noticed.
    receiver.poll(now + kReplyTimeoutMs);
    QCOMPARE(HeaderTypes(receiver.takeOutput()), QList<int>{ZRPOS});
}

// Five CANs from the other side end the transfer at any stage; four do not. The user's
// cancel sends eight CANs and ten backspaces.
void TestZmodem::aborts_data() {
    QTest::addColumn<bool>("sending");
    QTest::addColumn<int>("stage"); // 0 at the start, 1 in the data, 2 the user cancels
    QTest::addColumn<int>("cans");
    QTest::addColumn<QString>("failure");
    QTest::newRow("sender, start, 5") << true << 0 << 5 << "cancelled by the receiver";
    QTest::newRow("sender, data, 5") << true << 1 << 5 << "cancelled by the receiver";
    QTest::newRow("sender, data, 4") << true << 1 << 4 << "";
    QTest::newRow("sender, user") << true << 2 << 0 << "cancelled";
    QTest::newRow("receiver, start, 5") << false << 0 << 5 << "cancelled by the sender";
    QTest::newRow("receiver, data, 5") << false << 1 << 5 << "cancelled by the sender";
    QTest::newRow("receiver, data, 4") << false << 1 << 4 << "";
    QTest::newRow("receiver, user") << false << 2 << 0 << "cancelled";
}

void TestZmodem::aborts() {
    QFETCH(bool, sending);
    QFETCH(int, stage);
    QFETCH(int, cans);
    QFETCH(QString, failure);
    MemorySink files;
    // files is declared before engine, so it is destroyed after the receiver that holds its
    // lambdas.
    std::unique_ptr<TransferEngine> engine;
    if (sending)
        engine = std::make_unique<ZmodemSender>(
            std::vector<TransferSource>{Source("f", RandomBytes(100000, 5))});
    else
        engine = std::make_unique<ZmodemReceiver>(files.sink());
    engine->start(0);
    if (stage >= 1) {
        if (sending) {
            engine->receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), 1);
            engine->receive(HexHeader(ZRPOS, 0), 1);
        } else {
            // The receiver has an open file with 3 bytes in it, so a cancel must close it
            // unfinished.
            engine->receive(FileFrame(Info("f", "1000")) + BinHeader(ZDATA, 0) +
                                Subpacket("abc", SubpacketEnd::Crcg),
                            1);
        }
    }
    engine->takeOutput();
    // The user's cancel goes through cancel(); the other side's goes in as received bytes.
    if (stage == 2)
        engine->cancel(2);
    else
        engine->receive(QByteArray(cans, kDle), 2);
    if (failure.isEmpty()) {
        // Four are not enough: the engine keeps running.
        QCOMPARE(engine->state(), TransferEngine::State::Running);
        return;
    }
    QCOMPARE(engine->state(), TransferEngine::State::Failed);
    QCOMPARE(engine->failure(), failure);
    if (stage == 2)
        QVERIFY(engine->takeOutput().endsWith(AbortSequence()));
    QCOMPARE(AbortSequence(), QByteArray(8, '\x18') + QByteArray(10, '\b'));
    // The open file is closed with done false.
    if (!sending && stage == 1)
        QCOMPARE(files.complete, QList<bool>{false});
}

// With no answer each side asks again every 10 s, kRetries times, then gives up.
void TestZmodem::timeouts_data() {
    QTest::addColumn<bool>("sending");
    QTest::addColumn<int>("stage"); // 0 at the start; 1 with a file under way; 2 at the end
    // Every retry repeats exactly this header type.
    QTest::addColumn<int>("asks");  // the header type sent again
    QTest::addColumn<qint64>("interval");
    // A sender with no answer to its opening repeats ZRQINIT.
    QTest::newRow("sender waits for ZRINIT") << true << 0 << int(ZRQINIT) << kReplyTimeoutMs;
    QTest::newRow("sender waits for ZEOF's answer") << true << 1 << int(ZEOF) << kReplyTimeoutMs;
    // Sooner than the receiver stops waiting for "OO", so that a lost ZFIN goes again in time.
    QTest::newRow("sender waits for ZFIN's answer") << true << 2 << int(ZFIN) << kFinishRetryMs;
    QTest::newRow("receiver waits for a sender") << false << 0 << int(ZRINIT) << kReplyTimeoutMs;
    QTest::newRow("receiver waits for data") << false << 1 << int(ZRPOS) << kReplyTimeoutMs;
}

void TestZmodem::timeouts() {
    QFETCH(bool, sending);
    QFETCH(int, stage);
    QFETCH(int, asks);
    QFETCH(qint64, interval);
    // The ZFIN retry interval must be shorter than the time the receiver keeps waiting at the end.
    QVERIFY(kFinishRetryMs < kFinishTimeoutMs);
    MemorySink files;
    std::unique_ptr<TransferEngine> engine;
    if (sending)
        engine = std::make_unique<ZmodemSender>(
            std::vector<TransferSource>{Source("f", RandomBytes(100, 5))});
    else
        engine = std::make_unique<ZmodemReceiver>(files.sink());
    // Starting at 1000 rather than 0 checks that deadlines are counted from the start time, not
    // from zero.
    qint64 now = 1000;
    engine->start(now);
    if (stage >= 1) {
        if (sending) {
            engine->receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), now);
            engine->receive(HexHeader(ZRPOS, 0), now);
            engine->takeOutput();
            engine->poll(now);                          // the data
            engine->receive(HexHeader(ZACK, 100), now); // all in: ZEOF
            if (stage == 2)
                engine->receive(FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32), now);
        } else {
            // A receiver with a file open repeats ZRPOS when no data comes.
            engine->receive(FileFrame(Info("f", "1000")), now);
        }
    }
    engine->takeOutput();
    // Each retry: the deadline is exactly one interval ahead, 1 ms early nothing is sent, and at
    // the deadline the same header goes out again.
    for (int i = 0; i < kRetries; ++i) {
        QCOMPARE(engine->deadline(), now + interval);
        engine->poll(now + interval - 1);
        QVERIFY(!engine->hasOutput());
        now += interval;
        engine->poll(now);
        QCOMPARE(HeaderTypes(engine->takeOutput()), QList<int>{asks});
    }
    QCOMPARE(engine->state(), TransferEngine::State::Running);
    // One interval past the last retry the engine gives up.
    engine->poll(now + interval);
    QCOMPARE(engine->state(), TransferEngine::State::Failed);
    QCOMPARE(engine->failure(), QStringLiteral("timeout"));
    // Giving up also puts the abort sequence on the line.
    QVERIFY(engine->takeOutput().endsWith(AbortSequence()));
    // A failed engine keeps no timer.
    QCOMPARE(engine->deadline(), qint64(-1));
    // A receiver that had a file open closes it unfinished.
    if (!sending && stage == 1)
        QCOMPARE(files.complete, QList<bool>{false});
}

void TestZmodem::fileChanged() {
    TransferSource source = Source("f", RandomBytes(5000, 1));
    source.size = 6000; // the file shrank after it was announced
    ZmodemSender sender({source});
    MemorySink files;
    ZmodemReceiver receiver(files.sink());
    // Reads past byte 5000 come back short, which the sender notices as a changed file.
    Run(sender, receiver);
    QCOMPARE(sender.state(), TransferEngine::State::Failed);
    QCOMPARE(sender.failure(), QStringLiteral("file changed while being sent"));
    // The receiver also ends as Failed, and its file is closed unfinished.
    QCOMPARE(receiver.state(), TransferEngine::State::Failed);
    QCOMPARE(files.complete, QList<bool>{false});
}

// Our sender against our receiver, on a clean line and on one that loses bytes now and then.
void TestZmodem::engines_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("damageEvery"); // change a byte in one of this many pieces; 0 never
    QTest::addColumn<quint32>("seed");
    // Sizes at and around 128 and 1024, plus empty and 1 MiB.
    for (const qint64 size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 1024 * 1024})
        QTest::addRow("%lld bytes", size) << size << 0 << 0u;
    for (quint32 seed = 1; seed <= 16; ++seed) {
        // Fixed seeds make each damaged run repeat exactly.
        QTest::addRow("1 MiB, damaged line, seed %u", seed) << qint64(1024 * 1024) << 7 << seed;
        QTest::addRow("5000 bytes, damaged line, seed %u", seed) << qint64(5000) << 4 << seed;
    }
}

void TestZmodem::engines() {
    QFETCH(qint64, size);
    QFETCH(int, damageEvery);
    QFETCH(quint32, seed);
    // The content seed is the size, so rows of equal size share their content; the damage uses the
    // row's own seed.
    const QByteArray file = RandomBytes(size, quint32(size));
    ZmodemSender sender({Source("data.bin", file)});
    MemorySink files;
    ZmodemReceiver receiver(files.sink());
    QRandomGenerator random(seed);
    Run(sender, receiver, [&](QByteArray bytes) {
        // With probability one in damageEvery, one bit of one byte in this round's output is
        // flipped.
        if (damageEvery > 0 && !bytes.isEmpty() && random.bounded(damageEvery) == 0) {
            const int at = random.bounded(int(bytes.size()));
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
        }
        return bytes;
    });
    QCOMPARE(receiver.failure(), QString());
    QCOMPARE(sender.failure(), QString());
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QCOMPARE(receiver.state(), TransferEngine::State::Succeeded);
    QCOMPARE(files.names, QStringList{"data.bin"});
    QCOMPARE(files.sizes, QList<qint64>{size});
    // The modification time from Source reaches the receiver's open.
    QCOMPARE(files.times, QList<qint64>{0x5F000000});
    QCOMPARE(files.complete, QList<bool>{true});
    QVERIFY(files.files[0] == file);
    QCOMPARE(sender.progress().done, size);
    QCOMPARE(sender.progress().filesDone, 1);
    QCOMPARE(receiver.progress().bytesDoneAllFiles, size);
    // A clean line must cause no errors. On a damaged line only the 1 MiB rows are checked, since
    // they run enough rounds for damage to reach the receiver; a 5000-byte run may see none.
    if (damageEvery == 0)
        QCOMPARE(receiver.progress().errors, 0);
    else if (size > 100000)
        QVERIFY(receiver.progress().errors > 0);
}

void TestZmodem::batch_data() {
    QTest::addColumn<QStringList>("refuse");
    QTest::newRow("all three") << QStringList();
    QTest::newRow("the second refused") << QStringList{"b"};
    QTest::newRow("all refused") << QStringList{"a", "b", "c"};
}

void TestZmodem::batch() {
    QFETCH(QStringList, refuse);
    // The middle file is empty, so an empty file is sent within a batch.
    const QList<QByteArray> contents = {RandomBytes(3000, 1), RandomBytes(0, 2),
                                        RandomBytes(70000, 3)};
    const QStringList names = {"a", "b", "c"};
    std::vector<TransferSource> sources;
    for (int i = 0; i < 3; ++i)
        sources.push_back(Source(names[i], contents[i]));
    ZmodemSender sender(sources);
    MemorySink files;
    // Refused files are skipped with ZSKIP while the rest go through.
    files.refuse = refuse;
    ZmodemReceiver receiver(files.sink());
    Run(sender, receiver);
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QCOMPARE(receiver.state(), TransferEngine::State::Succeeded);
    QStringList expected;
    for (int i = 0; i < 3; ++i) {
        if (refuse.contains(names[i]))
            continue;
        expected.append(names[i]);
        // Looked up by name, so each accepted file is checked against its own source.
        QVERIFY(files.files.value(files.names.indexOf(names[i])) == contents[i]);
    }
    // Accepted files arrive in the sender's order.
    QCOMPARE(files.names, expected);
    QCOMPARE(files.complete, QList<bool>(expected.size(), true));
    // Only accepted files count as done: 3, 2 and 0 for the three rows.
    QCOMPARE(sender.progress().filesDone, expected.size());
}

// The start of a session found in what the device prints, however the reads cut it.
void TestZmodem::startScanner_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("kind");
    // Text before the header, as a device prints when it starts a transfer.
    const QByteArray sz = "sz file\r\n" + FlagsHeader(ZRQINIT, 0);
    const QByteArray rz = "rz\r\n" + FlagsHeader(ZRINIT, CANFDX | CANOVIO | CANFC32);
    QTest::newRow("device sends") << sz << int(StartKind::DeviceSends);
    QTest::newRow("device receives") << rz << int(StartKind::DeviceReceives);
    // A hex header of another type is not a session start.
    QTest::newRow("other header") << "x" + HexHeader(ZRPOS, 0) << int(StartKind::None);
    // Only the hex form of ZRQINIT counts; a binary one does not.
    QTest::newRow("ZRQINIT as binary") << BinHeader(ZRQINIT, 0) << int(StartKind::None);
    // Text with pad characters and 'B' that is not a header.
    QTest::newRow("plain text") << QByteArray("**B00 ** B01") << int(StartKind::None);
}

void TestZmodem::startScanner() {
    QFETCH(QByteArray, stream);
    QFETCH(int, kind);
    // FindStart scans the whole stream in one call.
    QCOMPARE(int(FindStart(stream)), kind);
    // Every pair of cut points splits the stream into three pieces, some possibly empty: a stream
    // of n bytes gives (n+1)(n+2)/2 splits.
    for (qsizetype first = 0; first <= stream.size(); ++first) {
        for (qsizetype second = first; second <= stream.size(); ++second) {
            // A fresh scanner for each split, so no state from another split carries over.
            StartScanner scanner;
            QList<int> found;
            for (const QByteArrayView piece : {QByteArrayView(stream).first(first),
                                               QByteArrayView(stream).sliced(first, second - first),
                                               QByteArrayView(stream).sliced(second)}) {
                const StartKind hit = scanner.feed(piece);
                if (hit != StartKind::None)
                    found.append(int(hit));
            }
            // The start must be reported exactly once however it is cut, and never for a row with
            // no start.
            const QList<int> expected =
                kind == int(StartKind::None) ? QList<int>{} : QList<int>{kind};
            QVERIFY2(found == expected, qPrintable(QStringLiteral("%1 %2").arg(first).arg(second)));
        }
    }
}

QTEST_APPLESS_MAIN(TestZmodem)
#include "tst_zmodem.moc"
