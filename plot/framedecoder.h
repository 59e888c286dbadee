#pragma once

#include "plot/plotsink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <vector>

enum class FrameFieldType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// The bytes a field of `type` takes.
int FrameFieldSize(FrameFieldType type);

struct FrameField {
    QString name; // empty: named by its place, "1", "2", ...
    FrameFieldType type = FrameFieldType::UInt8;
    bool bigEndian = false;

    bool operator==(const FrameField& o) const {
        return name == o.name && type == o.type && bigEndian == o.bigEndian;
    }
};

// Sum8: the bytes added, modulo 256. Xor8: the bytes XORed. Crc16: CRC-16/CCITT-FALSE
// (polynomial 0x1021, initial 0xFFFF). Crc32: the CRC-32 of zlib and Ethernet.
enum class FrameChecksum { None, Sum8, Xor8, Crc16, Crc32 };

// The bytes a checksum of `kind` takes after the payload.
int FrameChecksumSize(FrameChecksum kind);

// How binary frames look:
//   start bytes | length byte (when lengthByte) | payload | checksum (when not None)
// Without a length byte the payload is the fields, one after the other, in order. With one,
// the payload has that many bytes (0 to 255): the fields are read from it in order as far as
// each fits whole (the rest have no value in that frame), and payload bytes beyond the fields
// are passed over. The checksum covers the length byte and the payload, and the start bytes
// too when checksumCoversStart; a checksum of more than one byte is stored little-endian unless
// checksumBigEndian.
struct FrameDeclaration {
    QByteArray start;
    bool lengthByte = false;
    QList<FrameField> fields;
    FrameChecksum checksum = FrameChecksum::None;
    bool checksumBigEndian = false;
    bool checksumCoversStart = false;

    bool operator==(const FrameDeclaration& o) const {
        return start == o.start && lengthByte == o.lengthByte && fields == o.fields &&
               checksum == o.checksum && checksumBigEndian == o.checksumBigEndian &&
               checksumCoversStart == o.checksumCoversStart;
    }
};

// The most start bytes a declaration may have.
constexpr int kMaxFrameStartBytes = 16;

// Why frames of `declaration` cannot be read (no start bytes or more than
// kMaxFrameStartBytes, no fields or more than kMaxPlotChannels); empty when they can.
QString FrameDeclarationProblem(const FrameDeclaration& declaration);

// The declaration as JSON: {"start": hex digits, "lengthByte", "fields": [{"name", "type"
// ("int8", "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"),
// "bigEndian"}], "checksum" ("none", "sum8", "xor8", "crc16", "crc32"), "checksumBigEndian",
// "checksumCoversStart"}.
QJsonObject FrameDeclarationToJson(const FrameDeclaration& declaration);
// The declaration a JSON object holds. Unknown keys and values of the wrong kind are passed
// over one by one, the declaration keeping its default there; a field that is no object or has
// no known type is left out.
FrameDeclaration FrameDeclarationFromJson(const QJsonObject& object);

// What a frame decoder has made of its input so far.
struct FrameCounts {
    qint64 frames = 0;       // good frames, each a row
    qint64 badFrames = 0;    // frames whose checksum did not match
    qint64 skippedBytes = 0; // bytes outside good frames (a bad frame's first byte among them)

    bool operator==(const FrameCounts& o) const {
        return frames == o.frames && badFrames == o.badFrames && skippedBytes == o.skippedBytes;
    }
};

// Turns received bytes, in pieces of any size, into a row per good frame, stamped with the
// time of the piece that completed it. Channels are the fields, announced at the first good
// frame. A frame whose checksum does not match is counted and the search for the next start
// bytes goes on from its second byte. A non-finite float field (NaN, infinity) gives no value.
// Between pieces the decoder keeps at most one frame's bytes.
class FrameDecoder {
public:
    explicit FrameDecoder(const FrameDeclaration& declaration);

    const FrameDeclaration& declaration() const { return m_declaration; }
    // False when FrameDeclarationProblem tells of one; such a decoder reads nothing.
    bool isValid() const { return m_valid; }

    void feed(QByteArrayView bytes, qint64 timeMs, PlotSink& sink);

    const FrameCounts& counts() const { return m_counts; }
    // Forgets the counts, the channels announced and any partial frame.
    void reset();

private:
    bool checksumMatches(const char* frame, int payloadBytes) const;
    void emitFrame(const char* payload, int payloadBytes, qint64 timeMs, PlotSink& sink);

    FrameDeclaration m_declaration;
    bool m_valid;
    int m_fieldBytes = 0;
    FrameCounts m_counts;
    bool m_announced = false;
    std::vector<char> m_buffer;
    std::vector<double> m_row;
};
