// The RFC 2217 stream decoder fed the same bytes whole and cut into pieces. The first byte says
// how many cuts (0 to 7), the next ones where (each a share of the stream); the rest is the
// stream as a server would send it.

#include "channels/rfc2217.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdint>

namespace {

struct Decoded {
    QByteArray data;
    QList<Rfc2217::Command> commands;
};

Decoded DecodeInPieces(const QByteArray& stream, const QList<qsizetype>& cuts) {
    Rfc2217::Decoder decoder;
    Decoded out;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        decoder.feed(stream.mid(from, cut - from), &out.data, &out.commands);
        from = cut;
    }
    decoder.feed(stream.mid(from), &out.data, &out.commands);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype cutCount = qsizetype(std::min<size_t>(data[0] % 8, size - 1));
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1 + cutCount,
                            qsizetype(size) - 1 - cutCount);
    QList<qsizetype> cuts;
    for (qsizetype i = 0; i < cutCount; ++i)
        cuts.append(stream.size() * data[1 + i] / 255);
    std::sort(cuts.begin(), cuts.end());

    const Decoded whole = DecodeInPieces(stream, {});
    const Decoded pieces = DecodeInPieces(stream, cuts);
    FUZZ_CHECK(whole.data.size() <= stream.size());
    FUZZ_CHECK(pieces.data == whole.data);
    FUZZ_CHECK(pieces.commands == whole.commands);
    for (const Rfc2217::Command& command : whole.commands)
        FUZZ_CHECK(command.value.size() < Rfc2217::Decoder::kMaxValue);

    // The stream taken as data, escaped, decodes back to itself with no command in it.
    const Decoded escaped = DecodeInPieces(Rfc2217::EscapeData(stream), cuts);
    FUZZ_CHECK(escaped.data == stream);
    FUZZ_CHECK(escaped.commands.isEmpty());
    return 0;
}
