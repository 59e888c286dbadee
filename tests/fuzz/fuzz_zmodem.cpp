// The receiving side of the ZMODEM code: the frame decoder (and the session start scanner),
// the receiver engine and the sender engine fed what a peer might send. The first byte picks
// which (and whether the escaping round trip is checked with control characters escaped); the
// rest is pieces, each a length byte and that many bytes, with the clock moving on between
// pieces by the length times 500 ms so that timeouts happen too.

#include "fuzzcheck.h"
#include "transfer/zmodem.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

using namespace Zmodem;

namespace {

QList<QByteArray> Pieces(const uint8_t* data, size_t size) {
    QList<QByteArray> pieces;
    size_t at = 0;
    while (at < size) {
        const size_t length = std::min<size_t>(data[at], size - at - 1);
        pieces.append(QByteArray(reinterpret_cast<const char*>(data) + at + 1, qsizetype(length)));
        at += 1 + length;
    }
    return pieces;
}

QList<Event> Decode(const QList<QByteArray>& pieces) {
    Decoder decoder;
    QList<Event> events;
    for (const QByteArray& piece : pieces)
        decoder.feed(piece, &events);
    return events;
}

// What our own engines put out is always well formed.
void CheckWellFormed(const QByteArray& output) {
    for (const Event& event : Decode({output}))
        FUZZ_CHECK(event.kind != Event::BadHeader && event.kind != Event::BadSubpacket);
}

void CheckDecoder(const QList<QByteArray>& pieces, bool escapeControl) {
    QByteArray whole;
    for (const QByteArray& piece : pieces)
        whole += piece;
    const QList<Event> inPieces = Decode(pieces);
    FUZZ_CHECK(inPieces == Decode({whole}));
    for (const Event& event : inPieces)
        FUZZ_CHECK(event.data.size() <= kMaxSubpacket);

    // The session start scanner fed the pieces finds first what a look at the whole finds.
    StartScanner scanner;
    StartKind first = StartKind::None;
    for (const QByteArray& piece : pieces) {
        const StartKind kind = scanner.feed(piece);
        if (first == StartKind::None)
            first = kind;
    }
    FUZZ_CHECK(first == FindStart(whole));

    // The stream taken as data comes back through the escaping unchanged.
    Escaper escaper(escapeControl);
    QByteArray frame;
    Header header = Header::withPosition(ZDATA, 0);
    header.format = HeaderFormat::Bin32;
    AppendHeader(header, escaper, &frame);
    const QByteArray data = whole.left(kMaxSubpacket);
    AppendSubpacket(data, SubpacketEnd::Crce, true, escaper, &frame);
    const QList<Event> back = Decode({frame});
    FUZZ_CHECK(back.size() == 2 && back[1].kind == Event::Subpacket && back[1].data == data);
}

void Feed(TransferEngine& engine, const QList<QByteArray>& pieces, QByteArray* output) {
    qint64 now = 0;
    engine.start(now);
    for (const QByteArray& piece : pieces) {
        engine.receive(piece, now);
        *output += engine.takeOutput();
        now += 500 * piece.size();
        engine.poll(now);
        *output += engine.takeOutput();
        FUZZ_CHECK(output->size() < 64 * 1024 * 1024);
    }
    if (engine.state() != TransferEngine::State::Running) {
        FUZZ_CHECK(engine.deadline() == -1);
        FUZZ_CHECK((engine.state() == TransferEngine::State::Failed) ==
                   !engine.failure().isEmpty());
    }
}

void CheckReceiver(const QList<QByteArray>& pieces) {
    int open = 0;
    qint64 written = 0;
    TransferSink sink;
    sink.open = [&](const QString& name, qint64, qint64) {
        FUZZ_CHECK(open == 0);
        ++open;
        return !name.startsWith(QLatin1Char('x')); // refuse some
    };
    sink.write = [&](QByteArrayView bytes) {
        FUZZ_CHECK(open == 1);
        written += bytes.size();
        return true;
    };
    sink.close = [&](bool) {
        FUZZ_CHECK(open == 1);
        --open;
    };
    ZmodemReceiver receiver(sink);
    QByteArray output;
    Feed(receiver, pieces, &output);
    CheckWellFormed(output);
    FUZZ_CHECK(written == receiver.progress().bytesDoneAllFiles);
    if (receiver.state() != TransferEngine::State::Running)
        FUZZ_CHECK(open == 0);
    else // it always waits on time (the sender may wait on the receiver instead)
        FUZZ_CHECK(receiver.deadline() >= 0);
}

void CheckSender(const QList<QByteArray>& pieces) {
    const QByteArray file(3000, 'z');
    TransferSource source;
    source.name = QStringLiteral("f");
    source.size = file.size();
    source.read = [&](qint64 offset, qint64 length) {
        FUZZ_CHECK(offset >= 0 && length > 0 && offset + length <= file.size());
        return file.mid(offset, length);
    };
    ZmodemSender sender({source, source});
    QByteArray output;
    Feed(sender, pieces, &output);
    CheckWellFormed(output);
    FUZZ_CHECK(sender.progress().done <= file.size());
    FUZZ_CHECK(sender.progress().filesDone <= 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QList<QByteArray> pieces = Pieces(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        CheckDecoder(pieces, data[0] & 0x80);
        break;
    case 1:
        CheckReceiver(pieces);
        break;
    default:
        CheckSender(pieces);
        break;
    }
    return 0;
}
