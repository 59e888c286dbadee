/*
 * Tests the XMODEM and YMODEM sender and receiver engines with no real line or clock. Play starts
 * one engine, runs a list of steps against it and keeps a millisecond counter that only Wait
 * moves. Every Out step must match exactly what the engine emitted since the previous Out. Frame
 * and Header build the expected blocks from the checksum functions alone, so the scripts do not
 * depend on the engine's own block builder. The data-driven slots pair each script with the
 * expected failure text, retry and error counts and sink calls. Converse then connects a sender to
 * a receiver directly, jumping time to the nearer deadline and optionally losing or damaging
 * traffic.
 */
#include "transfer/checksums.h"
#include "transfer/xmodem.h"

#include <QRandomGenerator>
#include <QTest>

// The XMODEM and YMODEM engines driven by scripts of bytes in, bytes out and time passing on a
// clock of the test's own, then a sender and a receiver talking to each other.

namespace {

// One step of a script: bytes from the far end, the bytes the engine must have sent since the
// last Out, time passing, the user's cancel, or a look at the state.
struct Step {
    // The kind decides which fields count: `bytes` for In and Out, `ms` for Wait; Cancel and
    // Running use neither.
    enum Kind { In, Out, Wait, Cancel, Running } kind;
    QByteArray bytes;
    qint64 ms = 0;
};
using Script = QList<Step>;

// These helpers fill the step by aggregate initialisation, so any field left out keeps its default
// (empty bytes, 0 ms).
Step In(const QByteArray& bytes) {
    return {Step::In, bytes};
}
Step Out(const QByteArray& bytes) {
    return {Step::Out, bytes};
}
Step Wait(qint64 ms) {
    return {Step::Wait, {}, ms};
}
Step UserCancel() {
    return {Step::Cancel, {}};
}
Step StillRunning() {
    return {Step::Running, {}};
}

// The protocol's single control bytes, kept as byte arrays so that scripts can concatenate them,
// for example ACK + C.
const QByteArray C("C");
const QByteArray ACK("\x06");
const QByteArray NAK("\x15");
const QByteArray EOT("\x04");
const QByteArray CAN2("\x18\x18");
// What an engine emits when it aborts: eight CAN bytes followed by eight backspaces, matched byte
// for byte in the scripts.
const QByteArray CancelOut = QByteArray(8, '\x18') + QByteArray(8, '\x08');

// Deterministic bytes of every value.
QByteArray Bytes(qsizetype size, quint32 seed = 1) {
    // The same seed always gives the same bytes, so the frames built in the _data functions match
    // what the sources hand the sender later.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (char& c : bytes)
        c = char(rng.bounded(256));
    return bytes;
}

// A block as it goes on the line, built here from the checksum functions alone.
QByteArray Frame(int number, const QByteArray& payload, int size = 128, bool crc = true,
                 char pad = 0x1A) {
    QByteArray data = payload;
    // Fills the data area up to the block size; callers pass payloads no longer than `size`.
    data.append(size - payload.size(), pad);
    QByteArray frame;
    // A 1024-byte block gets its own header byte and any other size gets the 128-byte one, as the
    // framing test expects.
    frame.append(size == 1024 ? '\x02' : '\x01');
    // The block number is taken mod 256 and followed by its complement: block 258 goes out as
    // 0x02, 0xFD.
    frame.append(char(number & 0xFF));
    frame.append(char(255 - (number & 0xFF)));
    frame += data;
    // CRC mode appends the 16-bit CRC high byte first and checksum mode appends one sum byte. A
    // 128-byte block is therefore 133 or 132 bytes, and a 1K CRC block is 1029.
    if (crc) {
        const quint16 sum = Crc16(data);
        frame.append(char(sum >> 8));
        frame.append(char(sum & 0xFF));
    } else {
        frame.append(char(Checksum8(data)));
    }
    return frame;
}

// Block 0 of a YMODEM batch: "name\0fields", zero-filled.
QByteArray Header(const QByteArray& name, const QByteArray& fields, bool crc = true) {
    // The header is padded with NULs rather than SUBs. A payload shorter than 128 bytes gets a
    // 128-byte block and anything longer gets a 1K block, as in the "1K block 0" row.
    QByteArray payload = name + '\0' + fields;
    return Frame(0, payload, payload.size() < 128 ? 128 : 1024, crc, '\0');
}
// Block 0 with an all-zero payload, which parses as a header with an empty name; the batch tests
// use it to end a batch.
const QByteArray EndOfBatch = Frame(0, {}, 128, true, '\0');

// The frame is taken by value, so the caller's copy stays intact. Offset 40 lies in the data area
// for either block size, so the header still parses and only the check fails.
QByteArray Corrupt(QByteArray frame, qsizetype at = 40) {
    frame[at] = char(frame[at] ^ 0x5A);
    return frame;
}

// Maps the mode column: "x1k" gives XMODEM with 1K blocks, "y" YMODEM, "y128" YMODEM held to
// 128-byte blocks, and anything else plain XMODEM.
XmodemOptions Options(const QString& mode) {
    if (mode == "x1k")
        return XmodemOptions::Xmodem(true);
    if (mode == "y")
        return XmodemOptions::Ymodem();
    if (mode == "y128")
        return XmodemOptions::Ymodem(false);
    return XmodemOptions::Xmodem();
}

// Runs a script against an engine already made; the end result is checked by the caller.
void Play(TransferEngine& engine, const Script& script) {
    // Time starts at 0 and moves only on Wait, so In and Cancel act at whatever time the waits
    // have reached.
    qint64 now = 0;
    QByteArray sent;
    engine.start(now);
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::In:
            engine.receive(step.bytes, now);
            break;
        case Step::Out:
            // Output is collected across Waits too, so an Out checks everything since the previous
            // Out; Out("") asserts the engine said nothing. QCOMPARE returns from Play on a
            // mismatch, which is why callers check currentTestFailed.
            sent += engine.takeOutput();
            // The bytes are compared as spaced hex so that a failure shows them readably.
            QCOMPARE(sent.toHex(' '), step.bytes.toHex(' '));
            sent.clear();
            break;
        case Step::Wait: {
            // Output from before the wait is taken first, and the state and deadline are read
            // before the time moves, so the check below sees only what the poll itself did.
            sent += engine.takeOutput();
            const auto before = engine.state();
            const qint64 due = engine.deadline();
            // With Wait(9999) then Wait(1) against a 10 s timeout, the poll at 9999 must do
            // nothing, and the poll at 10000 acts with a deadline of at most 10000.
            now += step.ms;
            engine.poll(now);
            // Whatever a poll does must have been announced by the deadline, or a pump that
            // polls only then would never see it happen.
            if (engine.hasOutput() || engine.state() != before)
                QVERIFY2(due >= 0 && due <= now, qPrintable(QString::number(due)));
            break;
        }
        case Step::Cancel:
            engine.cancel(now);
            break;
        case Step::Running:
            QCOMPARE(engine.state(), TransferEngine::State::Running);
            break;
        }
    }
    // Output nobody's Out accounted for fails the script.
    sent += engine.takeOutput();
    QCOMPARE(sent.toHex(' '), QByteArray()); // nothing the script did not expect
}

// What a receiver's sink was told.
struct Recorder {
    // Each open is logged as "name size modified". An accepted open appends an empty file, and
    // every close logs whether it was complete.
    QStringList opens;
    QList<QByteArray> files;
    QStringList closes;
    // `refuse` makes open return false without adding a file, and `writeFails` makes every write
    // return false.
    bool refuse = false;
    bool writeFails = false;

    TransferSink sink() {
        TransferSink sink;
        sink.open = [this](const QString& name, qint64 size, qint64 modified) {
            opens << QStringLiteral("%1 %2 %3").arg(name).arg(size).arg(modified);
            if (refuse)
                return false;
            files.append(QByteArray());
            return true;
        };
        sink.write = [this](QByteArrayView bytes) {
            if (writeFails)
                return false;
            // Appends to the file of the last accepted open, so a write depends on an open having
            // succeeded first.
            files.back() += bytes.toByteArray();
            return true;
        };
        sink.close = [this](bool complete) {
            closes << (complete ? QStringLiteral("complete") : QStringLiteral("incomplete"));
        };
        return sink;
    }
};

// Names are file<i>.bin with fixed time 1700000000 and mode 0644, so that Fields() reproduces
// their headers. When `shortAt` is set, a read crossing it returns only the bytes before it. With
// 300 bytes and shortAt 200, the read at 128 for 128 bytes returns 72 bytes.
std::vector<TransferSource> Sources(const QList<QByteArray>& contents, qint64 shortAt = -1) {
    std::vector<TransferSource> sources;
    for (qsizetype i = 0; i < contents.size(); ++i) {
        TransferSource source;
        source.name = QStringLiteral("file%1.bin").arg(i);
        source.size = contents[i].size();
        source.modified = 1700000000;
        source.mode = 0644;
        // A copy is captured so the read function does not depend on the caller's list staying
        // alive.
        const QByteArray bytes = contents[i];
        source.read = [bytes, shortAt](qint64 offset, qint64 length) {
            if (shortAt >= 0 && offset + length > shortAt)
                return bytes.mid(offset, qMax<qint64>(0, shortAt - offset));
            return bytes.mid(offset, length);
        };
        sources.push_back(source);
    }
    return sources;
}

// The size field followed by 14524770400, which is the octal form of 1700000000, and mode 644,
// matching what Sources sets; Fields0 is for an empty file.
const QByteArray Fields0 = "0 14524770400 644";
QByteArray Fields(qint64 size) {
    return QByteArray::number(size) + " 14524770400 644";
}

} // namespace

// Needed for Script to serve as a QTest data column.
Q_DECLARE_METATYPE(Script)

class XmodemTest : public QObject {
    Q_OBJECT
private slots:
    void framing();
    void batchHeader_data();
    void batchHeader();
    void sender_data();
    void sender();
    void receiver_data();
    void receiver();
    void blockNumbersWrap();
    void pair_data();
    void pair();
    void noisyLine_data();
    void noisyLine();
};

// One block's bytes worked out by hand (CRC-16/XMODEM and the sum of "hello" and 123 SUBs).
void XmodemTest::framing() {
    // "hello" padded with 123 SUBs to 128 bytes; the CRC and sum bytes below were worked out by
    // hand.
    const QByteArray payload = QByteArray("hello") + QByteArray(123, '\x1A');
    QCOMPARE(Xmodem::MakeBlock(1, "hello", 128, true),
             QByteArray("\x01\x01\xFE", 3) + payload + QByteArray("\x74\x90", 2));
    QCOMPARE(Xmodem::MakeBlock(1, "hello", 128, false),
             QByteArray("\x01\x01\xFE", 3) + payload + QByteArray("\x92", 1));
    // Block 0xFF carries complement 0x00, and a 1K CRC block is 3 + 1024 + 2 = 1029 bytes.
    QCOMPARE(Xmodem::MakeBlock(0xFF, {}, 1024, true).left(3), QByteArray("\x02\xFF\x00", 3));
    QCOMPARE(Xmodem::MakeBlock(0xFF, {}, 1024, true).size(), 1029);
}

void XmodemTest::batchHeader_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<int>("mode");
    // A block 0 payload: the name, a NUL, the fields, zero-filled to 128 bytes.
    const auto pad = [](const QByteArray& name, const QByteArray& fields) {
        const QByteArray b = name + '\0' + fields;
        return b + QByteArray(128 - b.size(), '\0');
    };
    // The size is decimal, and the time and mode are octal: 14524770400 reads as 1700000000 and
    // 644 as 0644.
    QTest::newRow("all fields") << pad("a.bin", "300 14524770400 644") << true << "a.bin"
                                << qint64(300) << qint64(1700000000) << 0644;
    // Missing time and mode read as 0.
    QTest::newRow("size only") << pad("a", "12") << true << "a" << qint64(12) << qint64(0) << 0;
    // With no fields the size reads as -1 (unknown), not 0.
    QTest::newRow("no fields") << pad("a", "") << true << "a" << qint64(-1) << qint64(0) << 0;
    // Fields after the mode are ignored; the time "10" is octal, so it reads as 8.
    QTest::newRow("fields after the mode")
        << pad("a", "5 10 644 0 3 900") << true << "a" << qint64(5) << qint64(8) << 0644;
    // An all-zero payload is valid, with an empty name, and is not written back below.
    QTest::newRow("end of batch") << QByteArray(128, '\0') << true << "" << qint64(-1) << qint64(0)
                                  << 0;
    // The name bytes are read as UTF-8.
    QTest::newRow("utf-8 name") << pad("d\xC3\xA9j\xC3\xA0.txt", "1") << true
                                << QString::fromUtf8("déjà.txt") << qint64(1) << qint64(0) << 0;
    // Rejected in turn: trailing junk after the size, a 9 in an octal field, a negative size, and
    // no NUL anywhere in the block.
    QTest::newRow("size not a number") << pad("a", "12x") << false << "" << 0ll << 0ll << 0;
    QTest::newRow("mtime not octal") << pad("a", "1 19") << false << "" << 0ll << 0ll << 0;
    QTest::newRow("negative size") << pad("a", "-1") << false << "" << 0ll << 0ll << 0;
    QTest::newRow("no end of name") << QByteArray(128, 'a') << false << "" << 0ll << 0ll << 0;
}

void XmodemTest::batchHeader() {
    QFETCH(QByteArray, payload);
    QFETCH(bool, valid);
    const auto header = Xmodem::ParseBatchHeader(payload);
    QCOMPARE(header.has_value(), valid);
    if (!valid)
        return;
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(qint64, modified);
    QFETCH(int, mode);
    QCOMPARE(header->name, name);
    QCOMPARE(header->size, size);
    QCOMPARE(header->modified, modified);
    QCOMPARE(header->mode, mode);
    if (name.isEmpty())
        return;
    // What we write reads back the same.
    const QByteArray written = Xmodem::MakeBatchHeader(*header);
    QCOMPARE(written.size(), 128);
    const auto again = Xmodem::ParseBatchHeader(written);
    QVERIFY(again);
    QCOMPARE(again->name, name);
    // A header with unknown size (-1) reads back with size 0.
    QCOMPARE(again->size, qMax<qint64>(size, 0));
    QCOMPARE(again->modified, modified);
    QCOMPARE(again->mode, mode);
}

void XmodemTest::sender_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<qint64>("shortAt");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("failure"); // empty: succeeds
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("errors");

    // The sizes sit around the 128-byte and 1024-byte boundaries.
    const QByteArray b100 = Bytes(100), b200 = Bytes(200), b300 = Bytes(300);
    const QByteArray b1025 = Bytes(1025), b1153 = Bytes(1153);
    const QByteArray F1 = Frame(1, b100);
    // The usual ending: the last block's ACK brings EOT, the sender keeps running until the EOT is
    // ACKed, and then says nothing more.
    const Script tail{In(ACK), Out(EOT), StillRunning(), In(ACK), Out("")};

    // The sender stays silent until asked; a C asks for CRC blocks.
    QTest::newRow("crc receiver") << "x" << QList{b100} << -1ll
                                  << Script{Out(""), In(C), Out(F1), StillRunning()} + tail << ""
                                  << 0 << 0;
    // A NAK as the first request selects 8-bit checksum blocks.
    QTest::newRow("checksum receiver")
        << "x" << QList{b100} << -1ll << Script{In(NAK), Out(Frame(1, b100, 128, false))} + tail
        << "" << 0 << 0;
    // Bytes that come before the first request draw no output and count as no error.
    QTest::newRow("garbage before the request")
        << "x" << QList{b100} << -1ll
        << Script{In("\x01\x02zz\x06\x04"), Out(""), In(C), Out(F1)} + tail << "" << 0 << 0;
    // Several requests in one chunk give a single block, and the last one (NAK) picks checksum
    // mode.
    QTest::newRow("requests queued up: one block, the last request counts")
        << "x" << QList{b100} << -1ll
        << Script{In("CCC" + NAK), Out(Frame(1, b100, 128, false))} + tail << "" << 0 << 0;
    // One resend counts as both one retry and one error.
    QTest::newRow("NAK then resend")
        << "x" << QList{b100} << -1ll << Script{In(C), Out(F1), In(NAK), Out(F1)} + tail << "" << 1
        << 1;
    // A block unanswered for 10000 ms is sent again: the poll at 9999 does nothing and the one at
    // 10000 resends.
    QTest::newRow("lost ACK: timeout then resend")
        << "x" << QList{b100} << -1ll
        << Script{In(C), Out(F1), Wait(9999), Out(""), Wait(1), Out(F1)} + tail << "" << 1 << 1;
    // A second ACK in the same chunk is dropped rather than taken for block 2; block 2 carries the
    // remaining 72 bytes.
    QTest::newRow("a stray ACK with the answer is dropped")
        << "x" << QList{b200} << -1ll
        << Script{In(C), Out(Frame(1, b200.left(128))), In(ACK + ACK), Out(Frame(2, b200.mid(128))),
                  StillRunning()} +
               tail
        << "" << 0 << 0;
    // Two CANs cancel the transfer without any reply, whether they arrive together, split across
    // calls, or before any request; a single CAN is ignored.
    QTest::newRow("CAN CAN from the receiver")
        << "x" << QList{b100} << -1ll << Script{In(C), Out(F1), In(CAN2), Out("")}
        << "cancelled by the receiver" << 0 << 0;
    QTest::newRow("CAN CAN in two pieces")
        << "x" << QList{b100} << -1ll << Script{In(C), Out(F1), In("\x18"), In("\x18"), Out("")}
        << "cancelled by the receiver" << 0 << 0;
    QTest::newRow("a lone CAN is noise")
        << "x" << QList{b100} << -1ll << Script{In(C), Out(F1), In("\x18")} + tail << "" << 0 << 0;
    QTest::newRow("CAN CAN before the request")
        << "x" << QList{b100} << -1ll << Script{In(CAN2), Out("")} << "cancelled by the receiver"
        << 0 << 0;
    // No request within 10 s aborts with the cancel bytes. This counts one error but no retry,
    // since nothing was resent.
    QTest::newRow("no request within 10 s")
        << "x" << QList{b100} << -1ll << Script{Wait(9999), Out(""), Wait(1), Out(CancelOut)}
        << "timeout" << 0 << 1;

    // Nine NAKs or timeouts each bring a resend (9 retries); the tenth is the tenth error and
    // aborts.
    Script naks{In(C), Out(F1)};
    Script timeouts{In(C), Out(F1)};
    for (int i = 0; i < 9; ++i) {
        naks << In(NAK) << Out(F1);
        timeouts << Wait(10000) << Out(F1);
    }
    QTest::newRow("ten NAKs") << "x" << QList{b100} << -1ll
                              << naks + Script{In(NAK), Out(CancelOut)} << "too many errors" << 9
                              << 10;
    QTest::newRow("ten timeouts") << "x" << QList{b100} << -1ll
                                  << timeouts + Script{Wait(10000), Out(CancelOut)} << "timeout"
                                  << 9 << 10;
    // An unanswered EOT is resent every 10 s, and the tenth timeout gives up.
    Script eotUnanswered{In(C), Out(F1), In(ACK), Out(EOT)};
    for (int i = 0; i < 9; ++i)
        eotUnanswered << Wait(10000) << Out(EOT) << StillRunning();
    QTest::newRow("EOT never ACKed")
        << "x" << QList{b100} << -1ll << eotUnanswered + Script{Wait(10000), Out(CancelOut)}
        << "timeout" << 9 << 10;
    // A NAKed EOT is answered with another EOT and counts neither as a retry nor as an error.
    QTest::newRow("EOT NAKed once, then ACKed")
        << "x" << QList{b100} << -1ll
        << Script{In(C), Out(F1), In(ACK), Out(EOT), In(NAK), Out(EOT), In(ACK)} << "" << 0 << 0;

    // In 1K mode a leftover of 128 bytes or less goes in a 128-byte block: 1025 leaves 1 byte,
    // while 1153 leaves 129, which needs a 1K block.
    QTest::newRow("1K: last piece of 1 byte in a 128-byte block")
        << "x1k" << QList{b1025} << -1ll
        << Script{In(C), Out(Frame(1, b1025.left(1024), 1024)), In(ACK),
                  Out(Frame(2, b1025.mid(1024), 128))} +
               tail
        << "" << 0 << 0;
    QTest::newRow("1K: last piece of 129 bytes in a 1K block")
        << "x1k" << QList{b1153} << -1ll
        << Script{In(C), Out(Frame(1, b1153.left(1024), 1024)), In(ACK),
                  Out(Frame(2, b1153.mid(1024), 1024))} +
               tail
        << "" << 0 << 0;
    // A checksum request holds a 1K sender to 128-byte blocks.
    QTest::newRow("1K to a checksum receiver: 128-byte blocks")
        << "x1k" << QList{b200} << -1ll
        << Script{In(NAK), Out(Frame(1, b200.left(128), 128, false)), In(ACK),
                  Out(Frame(2, b200.mid(128), 128, false))} +
               tail
        << "" << 0 << 0;
    // An empty file has no blocks, so the first request is answered with EOT.
    QTest::newRow("empty file: EOT at once")
        << "x" << QList{QByteArray()} << -1ll << Script{In(C), Out(EOT), In(ACK)} << "" << 0 << 0;
    // With shortAt 200 the second read returns 72 of its 128 bytes, and the sender aborts after
    // the first block's ACK.
    QTest::newRow("file changed while being sent")
        << "x" << QList{b300} << 200ll
        << Script{In(C), Out(Frame(1, b300.left(128))), In(ACK), Out(CancelOut)}
        << "file changed while being sent" << 0 << 0;
    // With a block in flight the CANs wait for its answer: a receiver reading the block takes
    // CANs right behind it for noise and purges them.
    QTest::newRow("cancel by the user, answer comes")
        << "x" << QList{b100} << -1ll
        << Script{In(C), Out(F1), UserCancel(), Out(""), StillRunning(), In(ACK), Out(CancelOut)}
        << "cancelled" << 0 << 0;
    // With no answer the CANs follow 1000 ms after the cancel: nothing at 999 ms, the cancel bytes
    // at 1000.
    QTest::newRow("cancel by the user, no answer")
        << "x" << QList{b100} << -1ll
        << Script{In(C), Out(F1), UserCancel(), Wait(999), Out(""), StillRunning(), Wait(1),
                  Out(CancelOut)}
        << "cancelled" << 0 << 0;
    // With nothing in flight the CANs go out at once.
    QTest::newRow("cancel by the user before the first request")
        << "x" << QList{b100} << -1ll << Script{UserCancel(), Out(CancelOut)} << "cancelled"
        << 0 << 0;

    const QByteArray H0 = Header("file0.bin", Fields(300));
    // After the last file, the next C is answered with the end-of-batch block, and its ACK ends
    // the transfer.
    const Script batchEnd{In(C), Out(EndOfBatch), StillRunning(), In(ACK)};
    // After block 0 is ACKed the sender waits for a fresh C before sending data. The 300 bytes go
    // in one 1K block, and a NAK of the first EOT is answered by resending it.
    QTest::newRow("ymodem: block 0, data, EOT NAKed, end of batch")
        << "y" << QList{b300} << -1ll
        << Script{In(C),
                  Out(H0),
                  In(ACK),
                  Out(""),
                  StillRunning(),
                  In(C),
                  Out(Frame(1, b300, 1024)),
                  In(ACK),
                  Out(EOT),
                  In(NAK),
                  Out(EOT),
                  In(ACK),
                  Out("")} +
               batchEnd
        << "" << 0 << 0;
    // An ACK and a C in one chunk act as both the acknowledgement and the next request.
    QTest::newRow("ymodem: ACK and C in one piece")
        << "y" << QList{b100} << -1ll << Script{In(C),       Out(Header("file0.bin", Fields(100))),
                                                In(ACK + C), Out(F1),
                                                In(ACK),     Out(EOT),
                                                In(ACK + C), Out(EndOfBatch),
                                                In(ACK)}
        << "" << 0 << 0;
    QTest::newRow("ymodem: 128-byte blocks when asked")
        << "y128" << QList{b200} << -1ll
        << Script{In(C),
                  Out(Header("file0.bin", Fields(200))),
                  In(ACK),
                  In(C),
                  Out(Frame(1, b200.left(128))),
                  In(ACK),
                  Out(Frame(2, b200.mid(128))),
                  In(ACK),
                  Out(EOT),
                  In(ACK),
                  In(C),
                  Out(EndOfBatch),
                  In(ACK)}
        << "" << 0 << 0;
    // A second C instead of an ACK resends block 0, counting one retry and one error.
    QTest::newRow("ymodem: block 0 asked for again")
        << "y" << QList{QByteArray()} << -1ll << Script{In(C),    Out(Header("file0.bin", Fields0)),
                                                        In(C),    Out(Header("file0.bin", Fields0)),
                                                        In(ACK),  In(C),
                                                        Out(EOT), In(ACK),
                                                        In(C),    Out(EndOfBatch),
                                                        In(ACK)}
        << "" << 1 << 1;
    // An empty second file gets its header and then EOT right after the C, with no data block.
    QTest::newRow("ymodem: two files, the second empty")
        << "y" << QList{b100, QByteArray()} << -1ll
        << Script{In(C),       Out(Header("file0.bin", Fields(100))),
                  In(ACK + C), Out(F1),
                  In(ACK),     Out(EOT),
                  In(ACK + C), Out(Header("file1.bin", Fields0)),
                  In(ACK + C), Out(EOT),
                  In(ACK + C), Out(EndOfBatch),
                  In(ACK)}
        << "" << 0 << 0;
    // With no sources the first C gets the end-of-batch block.
    QTest::newRow("ymodem: empty batch") << "y" << QList<QByteArray>{} << -1ll
                                         << Script{In(C), Out(EndOfBatch), In(ACK)} << "" << 0 << 0;
    // A NAK of the end-of-batch block resends it, and two CANs then end the batch as failed.
    QTest::newRow("ymodem: end of batch never ACKed")
        << "y" << QList<QByteArray>{} << -1ll
        << Script{In(C), Out(EndOfBatch), In(NAK), Out(EndOfBatch), StillRunning(), In(CAN2)}
        << "cancelled by the receiver" << 1 << 1;
    // After block 0 is ACKed, ten 10 s waits without a C abort with 10 errors and no retries,
    // since nothing was resent.
    QTest::newRow("ymodem: no request for the data")
        << "y" << QList{b100} << -1ll
        << Script{In(C), Out(Header("file0.bin", Fields(100))), In(ACK)} +
               [] {
                   Script waits;
                   for (int i = 0; i < 9; ++i)
                       waits << Wait(10000) << Out("") << StillRunning();
                   return waits;
               }() +
               Script{Wait(10000), Out(CancelOut)}
        << "timeout" << 0 << 10;
}

void XmodemTest::sender() {
    QFETCH(QString, mode);
    QFETCH(QList<QByteArray>, files);
    QFETCH(qint64, shortAt);
    QFETCH(Script, script);
    QFETCH(QString, failure);
    QFETCH(int, retries);
    QFETCH(int, errors);

    XmodemSender engine(Sources(files, shortAt), Options(mode));
    Play(engine, script);
    // A failure inside Play only returns from Play, so the checks below would add noise.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(engine.failure(), failure);
    QCOMPARE(engine.state(),
             failure.isEmpty() ? TransferEngine::State::Succeeded : TransferEngine::State::Failed);
    // A finished engine has no deadline.
    QCOMPARE(engine.deadline(), -1);
    QCOMPARE(engine.progress().retries, retries);
    QCOMPARE(engine.progress().errors, errors);
    // Only a success also has to account for every file and byte.
    if (failure.isEmpty()) {
        qint64 total = 0;
        for (const QByteArray& file : files)
            total += file.size();
        QCOMPARE(engine.progress().filesDone, int(files.size()));
        QCOMPARE(engine.progress().bytesDoneAllFiles, total);
    }
}

void XmodemTest::receiver_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("opens");
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QStringList>("closes");
    QTest::addColumn<int>("errors");

    const QByteArray b100 = Bytes(100), b300 = Bytes(300), b1024 = Bytes(1024);
    // XMODEM has no size to cut to, so the 28 SUB bytes filling the block are written out.
    const QByteArray p100 = b100 + QByteArray(28, '\x1A'); // XMODEM keeps the padding
    const QByteArray F1 = Frame(1, b100), F2 = Frame(2, b100), F3 = Frame(3, b100);
    // Without a header, open gets an empty name, size -1 and time 0.
    const QStringList xOpen{" -1 0"};
    const QStringList complete{"complete"}, incomplete{"incomplete"};

    QTest::newRow("crc block, padding kept")
        << "x" << false << false
        << Script{Out(C), In(F1), Out(ACK), StillRunning(), In(EOT), Out(ACK)} << "" << xOpen
        << QList{p100} << complete << 0;
    // Three C requests 3 s apart go unanswered, and 10 s after the third the receiver falls back
    // to NAK for checksum blocks; falling back counts no error.
    QTest::newRow("checksum after three unanswered C")
        << "x" << false << false
        << Script{Out(C),     Wait(3000), Out(C),  Wait(3000), Out(C),
                  Wait(9999), Out(""),    Wait(1), Out(NAK),   In(Frame(1, b100, 128, false)),
                  Out(ACK),   In(EOT),    Out(ACK)}
        << "" << xOpen << QList{p100} << complete << 0;
    // Three C requests, then NAKs every 10 s; the tenth request times out. The sink was opened at
    // the start, so it is closed incomplete.
    Script unanswered{Out(C), Wait(3000), Out(C), Wait(3000), Out(C)};
    for (int i = 0; i < 7; ++i)
        unanswered << Wait(10000) << Out(NAK);
    QTest::newRow("no sender after ten requests")
        << "x" << false << false << unanswered + Script{Wait(10000), Out(CancelOut)} << "timeout"
        << xOpen << QList{QByteArray()} << incomplete << 0;
    QTest::newRow("noise before the first block")
        << "x" << false << false
        << Script{Out(C), In("\x11\x13zz\x06"), Out(""), In(F1), Out(ACK), In(EOT), Out(ACK)} << ""
        << xOpen << QList{p100} << complete << 0;
    QTest::newRow("1K block") << "x" << false << false
                              << Script{Out(C), In(Frame(1, b1024, 1024)), Out(ACK), In(EOT),
                                        Out(ACK)}
                              << "" << xOpen << QList{b1024} << complete << 0;
    // A block split over several calls is ACKed only when complete, and an EOT in the same chunk
    // gets its own ACK.
    QTest::newRow("block in pieces")
        << "x" << false << false << Script{Out(C),  In(F1.left(1)),       In(F1.mid(1, 50)),
                                           Out(""), In(F1.mid(51) + EOT), Out(ACK + ACK)}
        << "" << xOpen << QList{p100} << complete << 0;
    // A bad CRC is NAKed and counts one error; the good copy is then ACKed.
    QTest::newRow("bad CRC: NAK, then the good block")
        << "x" << false << false << Script{Out(C), In(F1),   Out(ACK), In(Corrupt(F2)), Out(NAK),
                                           In(F2), Out(ACK), In(EOT),  Out(ACK)}
        << "" << xOpen << QList{p100 + p100} << complete << 1;
    // A damaged first block is asked for again with C rather than NAK.
    QTest::newRow("bad first block: asked again with C")
        << "x" << false << false
        << Script{Out(C), In(Corrupt(F1)), Out(C), In(F1), Out(ACK), In(EOT), Out(ACK)} << ""
        << xOpen << QList{p100} << complete << 1;
    // Offset 130 is the last data byte of a 132-byte checksum frame.
    QTest::newRow("bad checksum") << "x" << false << false
                                  << Script{Out(C),   Wait(3000),
                                            Out(C),   Wait(3000),
                                            Out(C),   Wait(10000),
                                            Out(NAK), In(Corrupt(Frame(1, b100, 128, false), 130)),
                                            Out(NAK), In(Frame(1, b100, 128, false)),
                                            Out(ACK), In(EOT),
                                            Out(ACK)}
                                  << "" << xOpen << QList{p100} << complete << 1;
    // A repeat of the previous block is ACKed but not written again.
    QTest::newRow("duplicate block: ACKed, written once")
        << "x" << false << false
        << Script{Out(C), In(F1), Out(ACK), In(F1), Out(ACK), In(F2), Out(ACK), In(EOT), Out(ACK)}
        << "" << xOpen << QList{p100 + p100} << complete << 0;
    // Skipping a block number aborts with the cancel bytes.
    QTest::newRow("block out of sequence")
        << "x" << false << false << Script{Out(C), In(F1), Out(ACK), In(F3), Out(CancelOut)}
        << "block out of sequence" << xOpen << QList{p100} << incomplete << 0;
    // Two CANs from the sender end the transfer with no reply and close the file incomplete.
    QTest::newRow("CAN CAN from the sender")
        << "x" << false << false << Script{Out(C), In(F1), Out(ACK), In(CAN2)}
        << "cancelled by the sender" << xOpen << QList{p100} << incomplete << 0;
    // 15 s of silence after an ACKed block brings a NAK.
    QTest::newRow("silence after a block: NAK")
        << "x" << false << false
        << Script{Out(C),   In(F1), Out(ACK), Wait(14999), Out(""), Wait(1),
                  Out(NAK), In(F2), Out(ACK), In(EOT),     Out(ACK)}
        << "" << xOpen << QList{p100 + p100} << complete << 1;
    // Half a block followed by 1 s of silence brings a NAK.
    QTest::newRow("half a block, then nothing")
        << "x" << false << false
        << Script{Out(C),  In(F1),   Out(ACK), In(F2.left(60)), Wait(999), Out(""),
                  Wait(1), Out(NAK), In(F2),   Out(ACK),        In(EOT),   Out(ACK)}
        << "" << xOpen << QList{p100 + p100} << complete << 1;
    // After a broken header the receiver waits for 1 s of quiet. The bytes arriving at 500 ms
    // restart that wait, so the NAK comes only 1000 ms after them.
    QTest::newRow("broken header: NAK once the line is quiet")
        << "x" << false << false
        << Script{Out(C),   In(F1),    Out(ACK), In(QByteArray("\x01\x02\x02", 3) + b300),
                  Out(""),  Wait(500), In(b100), Wait(999),
                  Out(""),  Wait(1),   Out(NAK), In(F2),
                  Out(ACK), In(EOT),   Out(ACK)}
        << "" << xOpen << QList{p100 + p100} << complete << 1;
    // Nine bad copies are NAKed; the tenth error aborts.
    Script badBlocks{Out(C), In(F1), Out(ACK)};
    for (int i = 0; i < 9; ++i)
        badBlocks << In(Corrupt(F2)) << Out(NAK);
    QTest::newRow("ten bad blocks")
        << "x" << false << false << badBlocks + Script{In(Corrupt(F2)), Out(CancelOut)}
        << "too many errors" << xOpen << QList{p100} << incomplete << 10;
    QTest::newRow("empty file: EOT at once")
        << "x" << false << false << Script{Out(C), In(EOT), Out(ACK)} << "" << xOpen
        << QList{QByteArray()} << complete << 0;
    // Refused at start in XMODEM mode: nothing is sent and nothing is closed.
    QTest::newRow("sink refuses the file") << "x" << true << false << Script{} << "file refused"
                                           << xOpen << QList<QByteArray>{} << QStringList{} << 0;
    // The first write fails, so the transfer aborts and the file is closed incomplete.
    QTest::newRow("sink cannot write")
        << "x" << false << true << Script{Out(C), In(F1), Out(CancelOut)} << "cannot write the file"
        << xOpen << QList{QByteArray()} << incomplete << 0;
    QTest::newRow("cancel by the user")
        << "x" << false << false << Script{Out(C), In(F1), Out(ACK), UserCancel(), Out(CancelOut)}
        << "cancelled" << xOpen << QList{p100} << incomplete << 0;

    const QByteArray H300 = Header("a.bin", Fields(300));
    // Block 0 gets ACK plus C. The data is cut from 1024 to the announced 300 bytes. The first EOT
    // of each file is NAKed and the second answered with ACK plus C.
    QTest::newRow("ymodem: two files cut to size, end of batch")
        << "y" << false << false << Script{Out(C),         In(H300),
                                           Out(ACK + C),   In(Frame(1, b300, 1024)),
                                           Out(ACK),       In(EOT),
                                           Out(NAK),       In(EOT),
                                           Out(ACK + C),   In(Header("b.txt", "0")),
                                           Out(ACK + C),   In(EOT),
                                           Out(NAK),       In(EOT),
                                           Out(ACK + C),   StillRunning(),
                                           In(EndOfBatch), Out(ACK)}
        << "" << QStringList{"a.bin 300 1700000000", "b.txt 0 0"} << QList{b300, QByteArray()}
        << QStringList{"complete", "complete"} << 0;
    // A 200-byte name needs a 1K block 0, and size 1 cuts the data to one byte.
    QTest::newRow("ymodem: 1K block 0")
        << "y" << false << false << Script{Out(C),       In(Header(QByteArray(200, 'n'), "1")),
                                           Out(ACK + C), In(Frame(1, b100)),
                                           Out(ACK),     In(EOT),
                                           Out(NAK),     In(EOT),
                                           Out(ACK + C), In(EndOfBatch),
                                           Out(ACK)}
        << "" << QStringList{QString(200, 'n') + " 1 0"} << QList{b100.left(1)} << complete << 0;
    // With no size in the header the padding is kept, as in XMODEM.
    QTest::newRow("ymodem: no size, padding kept")
        << "y" << false << false << Script{Out(C),       In(Header("c", "")),
                                           Out(ACK + C), In(F1),
                                           Out(ACK),     In(EOT),
                                           Out(NAK),     In(EOT),
                                           Out(ACK + C), In(EndOfBatch),
                                           Out(ACK)}
        << "" << QStringList{"c -1 0"} << QList{p100} << complete << 0;
    // A repeated block 0 or EOT gets ACK plus C again, without opening a second file.
    QTest::newRow("ymodem: block 0 again: ACK and C again")
        << "y" << false << false << Script{Out(C),       In(H300),       Out(ACK + C),
                                           In(H300),     Out(ACK + C),   In(Frame(1, b300, 1024)),
                                           Out(ACK),     In(EOT),        Out(NAK),
                                           In(EOT),      Out(ACK + C),   In(EOT),
                                           Out(ACK + C), In(EndOfBatch), Out(ACK)}
        << "" << QStringList{"a.bin 300 1700000000"} << QList{b300} << complete << 0;
    // In batch mode a refused file draws the cancel bytes.
    QTest::newRow("ymodem: sink refuses the file")
        << "y" << true << false << Script{Out(C), In(H300), Out(CancelOut)} << "file refused"
        << QStringList{"a.bin 300 1700000000"} << QList<QByteArray>{} << QStringList{} << 0;
    // An EOT before the announced size aborts the transfer and closes the file incomplete.
    QTest::newRow("ymodem: file shorter than announced")
        << "y" << false << false << Script{Out(C),        In(Header("a.bin", "300")),
                                           Out(ACK + C),  In(F1),
                                           Out(ACK),      In(EOT),
                                           Out(NAK),      In(EOT),
                                           Out(CancelOut)}
        << "file shorter than announced" << QStringList{"a.bin 300 0"} << QList{p100} << incomplete
        << 0;
    // A data block where block 0 is due aborts before anything is opened.
    QTest::newRow("ymodem: data block instead of block 0")
        << "y" << false << false << Script{Out(C), In(F1), Out(CancelOut)}
        << "block out of sequence" << QStringList{} << QList<QByteArray>{} << QStringList{} << 0;
    // A partial block 0 followed by 1 s of silence brings another C and counts one error; the
    // end-of-batch block then ends with no files.
    QTest::newRow("ymodem: silence before block 0: asked again with C")
        << "y" << false << false
        << Script{Out(C), In(H300.left(10)), Wait(1000), Out(C), In(EndOfBatch), Out(ACK)} << ""
        << QStringList{} << QList<QByteArray>{} << QStringList{} << 1;
}

void XmodemTest::receiver() {
    QFETCH(QString, mode);
    QFETCH(bool, refuse);
    QFETCH(bool, writeFails);
    QFETCH(Script, script);
    QFETCH(QString, failure);
    QFETCH(QStringList, opens);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QStringList, closes);
    QFETCH(int, errors);

    Recorder recorder;
    recorder.refuse = refuse;
    recorder.writeFails = writeFails;
    XmodemReceiver engine(recorder.sink(), Options(mode));
    Play(engine, script);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(engine.failure(), failure);
    QCOMPARE(engine.state(),
             failure.isEmpty() ? TransferEngine::State::Succeeded : TransferEngine::State::Failed);
    QCOMPARE(engine.deadline(), -1);
    QCOMPARE(recorder.opens, opens);
    QCOMPARE(recorder.files.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i)
        QCOMPARE(recorder.files[i].toHex(), files[i].toHex());
    QCOMPARE(recorder.closes, closes);
    QCOMPARE(engine.progress().errors, errors);
}

// Block numbers go 255, 0, 1 on both sides.
void XmodemTest::blockNumbersWrap() {
    // 258 blocks take the number through 255, 0, 1 and 2, since Frame reduces it mod 256.
    const QByteArray data = Bytes(258 * 128);
    XmodemSender sender(Sources({data}), XmodemOptions::Xmodem());
    Recorder recorder;
    XmodemReceiver receiver(recorder.sink(), XmodemOptions::Xmodem());
    sender.start(0);
    receiver.start(0);
    // The two engines are driven in lockstep at time 0, so no timeout can fire.
    QCOMPARE(receiver.takeOutput(), C);
    sender.receive(C, 0);
    for (int n = 1; n <= 258; ++n) {
        const QByteArray expected = Frame(n, data.mid((n - 1) * 128, 128));
        QCOMPARE(sender.takeOutput(), expected);
        receiver.receive(expected, 0);
        QCOMPARE(receiver.takeOutput(), ACK);
        sender.receive(ACK, 0);
    }
    QCOMPARE(sender.takeOutput(), EOT);
    receiver.receive(EOT, 0);
    // The receiver's answer to EOT is handed straight back, ending both sides.
    sender.receive(receiver.takeOutput(), 0);
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QCOMPARE(receiver.state(), TransferEngine::State::Succeeded);
    QCOMPARE(recorder.files.value(0), data);
}

namespace {

// Carries bytes between a sender and a receiver until both have stopped; when neither has
// anything to say the clock jumps to the nearer deadline. `noise` (0 to 1) is the share of
// blocks that get a byte changed and of blocks and answers that are lost.
void Converse(TransferEngine& sender, TransferEngine& receiver, double noise, quint32 seed) {
    QRandomGenerator rng(seed);
    qint64 now = 0;
    sender.start(now);
    receiver.start(now);
    const auto running = [](const TransferEngine& e) {
        return e.state() == TransferEngine::State::Running;
    };
    // The turn limit stops a conversation that never settles.
    for (int turn = 0; turn < 1000000; ++turn) {
        QByteArray down = sender.takeOutput();
        QByteArray up = receiver.takeOutput();
        if (down.isEmpty() && up.isEmpty()) {
            // Quiet and both finished is the only normal exit.
            if (!running(sender) && !running(receiver))
                return;
            qint64 next = -1;
            for (const TransferEngine* e : {&sender, &receiver})
                if (e->deadline() >= 0 && (next < 0 || e->deadline() < next))
                    next = e->deadline();
            QVERIFY2(next >= 0, "both sides wait with no deadline");
            // qMax keeps time from going back when a deadline is already past.
            now = qMax(now, next);
            sender.poll(now);
            receiver.poll(now);
            continue;
        }
        // Only sender chunks longer than 3 bytes are damaged, so bare control bytes pass intact.
        // The flip hits index 3 or later, so the header survives. The XOR value is 1 to 255 and
        // always changes the byte.
        if (noise > 0 && down.size() > 3 && rng.generateDouble() < noise) {
            if (rng.bounded(2) == 0)
                down.clear();
            else
                down[3 + rng.bounded(int(down.size() - 3))] ^= char(1 + rng.bounded(255));
        }
        // The last word of a finished receiver is never lost: nothing could mend it.
        if (noise > 0 && !up.isEmpty() && running(receiver) && rng.generateDouble() < noise)
            up.clear();
        // Each exchange takes 1 ms.
        now += 1;
        if (!down.isEmpty())
            receiver.receive(down, now);
        if (!up.isEmpty())
            sender.receive(up, now);
    }
    QFAIL("the conversation never ended");
}

} // namespace

void XmodemTest::pair_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<qint64>("size");
    // Each mode is run with sizes at the block boundaries and with 1 MiB.
    for (const char* mode : {"x", "x1k", "y", "y128"})
        for (const qint64 size : {0, 1, 127, 128, 129, 1023, 1024, 1025, 1024 * 1024})
            QTest::addRow("%s %lld", mode, size) << QString(mode) << size;
}

void XmodemTest::pair() {
    QFETCH(QString, mode);
    QFETCH(qint64, size);
    // The seed depends on the size, so each row sends different bytes.
    const QByteArray data = Bytes(size, quint32(size) + 7);
    const XmodemOptions options = Options(mode);
    // The second source of size/3 bytes checks that batch modes carry more than one file.
    XmodemSender sender(Sources({data, Bytes(size / 3, 3)}), options);
    Recorder recorder;
    XmodemReceiver receiver(recorder.sink(), options);
    Converse(sender, receiver, 0, 0);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(sender.state(), TransferEngine::State::Succeeded);
    QCOMPARE(receiver.state(), TransferEngine::State::Succeeded);
    QCOMPARE(sender.progress().errors + receiver.progress().errors, 0);
    // Only batch mode sends both files, each cut to its announced size.
    if (options.batch) {
        QCOMPARE(recorder.opens.size(), 2);
        QCOMPARE(recorder.opens[0], QStringLiteral("file0.bin %1 1700000000").arg(size));
        QVERIFY(recorder.files[0] == data);
        QVERIFY(recorder.files[1] == Bytes(size / 3, 3));
        QCOMPARE(recorder.closes, (QStringList{"complete", "complete"}));
        QCOMPARE(receiver.progress().bytesDoneAllFiles, size + size / 3);
    } else {
        // Whole blocks, the file then SUBs.
        const QByteArray got = recorder.files.value(0);
        QVERIFY(got.startsWith(data));
        QCOMPARE(got.size() % 128, 0);
        QVERIFY(got.size() - data.size() < (options.oneK ? 1024 : 128));
        QCOMPARE(got.mid(data.size()), QByteArray(got.size() - data.size(), '\x1A'));
        QCOMPARE(recorder.closes, QStringList{"complete"});
    }
}

void XmodemTest::noisyLine_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<double>("noise");
    QTest::addColumn<quint32>("seed");
    // Four seeds per mode at a noise level of 0.1.
    for (const char* mode : {"x", "x1k", "y"})
        for (quint32 seed = 1; seed <= 4; ++seed)
            QTest::addRow("%s seed %u", mode, seed) << QString(mode) << 0.1 << seed;
}

// Lost and damaged blocks, lost answers: the files still arrive whole.
void XmodemTest::noisyLine() {
    QFETCH(QString, mode);
    QFETCH(double, noise);
    QFETCH(quint32, seed);
    // 77 bytes past a 1K boundary, so the last block is partial.
    const QByteArray data = Bytes(40 * 1024 + 77, seed);
    const XmodemOptions options = Options(mode);
    XmodemSender sender(Sources({data, Bytes(999, seed + 1)}), options);
    Recorder recorder;
    XmodemReceiver receiver(recorder.sink(), options);
    Converse(sender, receiver, noise, seed);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(receiver.failure(), QString());
    QCOMPARE(sender.failure(), QString());
    // Noise that forced no resend would not have tested recovery.
    QVERIFY(sender.progress().retries > 0);
    // Without a batch, padding may follow the data, so only the start is compared.
    QVERIFY(recorder.files.value(0).startsWith(data));
    if (options.batch) {
        QVERIFY(recorder.files.value(0) == data);
        QVERIFY(recorder.files.value(1) == Bytes(999, seed + 1));
    }
}

QTEST_APPLESS_MAIN(XmodemTest)
#include "tst_xmodem.moc"
