// Binary frames through the plot's frame decoder. The first input bytes declare the frames:
//   byte 0: number of start bytes - 1 (low 2 bits), then the start bytes;
//   a flags byte: bit 0 length byte, bits 1-3 checksum kind (modulo 5), bit 4 checksum
//   big-endian, bit 5 checksum covers the start, bits 6-7 and the next byte the piece size;
//   a byte: number of fields - 1 (low 3 bits); a byte per field: type (low 3 bits), bit 3
//   big-endian.
// The rest is the received stream. Fed whole or in pieces, the decoder must give the same rows
// and counts; every value must be one its field's type can hold; the declaration must come
// back from JSON unchanged.

#include "fuzzcheck.h"
#include "plot/framedecoder.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

class Recorder : public PlotSink {
public:
    int channels = 0;
    std::vector<std::vector<std::uint64_t>> rows;
    std::vector<std::vector<double>> values;

    void channelAdded(const QString& name) override {
        FUZZ_CHECK(!name.isEmpty());
        ++channels;
    }
    void rowAdded(qint64, const double* row, int count) override {
        FUZZ_CHECK(count == channels);
        std::vector<std::uint64_t> bits(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            double v = std::isnan(row[i]) ? std::numeric_limits<double>::quiet_NaN() : row[i];
            std::memcpy(&bits[size_t(i)], &v, sizeof v);
        }
        rows.push_back(std::move(bits));
        values.emplace_back(row, row + count);
    }
};

bool Fits(FrameFieldType type, double v) {
    if (std::isnan(v))
        return true;
    FUZZ_CHECK(std::isfinite(v));
    switch (type) {
    case FrameFieldType::Int8:
        return v == std::trunc(v) && v >= -128 && v <= 127;
    case FrameFieldType::UInt8:
        return v == std::trunc(v) && v >= 0 && v <= 255;
    case FrameFieldType::Int16:
        return v == std::trunc(v) && v >= -32768 && v <= 32767;
    case FrameFieldType::UInt16:
        return v == std::trunc(v) && v >= 0 && v <= 65535;
    case FrameFieldType::Int32:
        return v == std::trunc(v) && v >= -2147483648.0 && v <= 2147483647.0;
    case FrameFieldType::UInt32:
        return v == std::trunc(v) && v >= 0 && v <= 4294967295.0;
    case FrameFieldType::Float32:
        return double(float(v)) == v;
    case FrameFieldType::Float64:
        return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    const auto next = [&]() -> int { return at < size ? data[at++] : 0; };
    FrameDeclaration declaration;
    const int startBytes = 1 + next() % 4;
    for (int i = 0; i < startBytes; ++i)
        declaration.start += char(next());
    const int flags = next();
    declaration.lengthByte = flags & 1;
    declaration.checksum = FrameChecksum((flags >> 1 & 7) % 5);
    declaration.checksumBigEndian = flags & 16;
    declaration.checksumCoversStart = flags & 32;
    const qsizetype piece = 1 + (flags >> 6) * 256 + next() % 64;
    const int fields = 1 + next() % 8;
    for (int i = 0; i < fields; ++i) {
        const int field = next();
        declaration.fields.append(FrameField{i % 3 ? QStringLiteral("f%1").arg(i) : QString(),
                                             FrameFieldType(field & 7), bool(field & 8)});
    }
    if (at >= size)
        return 0;
    const QByteArray stream(reinterpret_cast<const char*>(data) + at, qsizetype(size - at));

    const QJsonObject json = FrameDeclarationToJson(declaration);
    FUZZ_CHECK(FrameDeclarationFromJson(json) == declaration);
    FUZZ_CHECK(FrameDeclarationFromJson(
                   QJsonDocument::fromJson(QJsonDocument(json).toJson()).object()) == declaration);

    FrameDecoder whole(declaration);
    FUZZ_CHECK(whole.isValid());
    Recorder wholeRows;
    whole.feed(stream, 0, wholeRows);

    FrameDecoder pieces(declaration);
    Recorder piecesRows;
    for (qsizetype i = 0; i < stream.size(); i += piece)
        pieces.feed(QByteArrayView(stream).sliced(i, std::min(piece, stream.size() - i)), i,
                    piecesRows);

    FUZZ_CHECK(wholeRows.rows == piecesRows.rows);
    FUZZ_CHECK(whole.counts() == pieces.counts());
    const FrameCounts& counts = whole.counts();
    FUZZ_CHECK(counts.frames == qint64(wholeRows.rows.size()));
    // Each good frame takes at least its start, length byte and checksum; each bad one a byte.
    const qint64 smallest =
        startBytes + (declaration.lengthByte ? 1 : 0) + FrameChecksumSize(declaration.checksum);
    FUZZ_CHECK(counts.frames * smallest + counts.skippedBytes <= stream.size());
    FUZZ_CHECK(counts.badFrames <= counts.skippedBytes);
    if (declaration.checksum == FrameChecksum::None)
        FUZZ_CHECK(counts.badFrames == 0);
    for (const std::vector<double>& row : wholeRows.values) {
        for (int i = 0; i < fields; ++i)
            FUZZ_CHECK(Fits(declaration.fields[i].type, row[size_t(i)]));
    }
    return 0;
}
