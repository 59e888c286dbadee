/*
 * Converts a binary frame declaration to and from JSON, and decodes a byte stream into plotted
 * rows. FrameDecoder::feed appends each piece to m_buffer, searches it for the start bytes and
 * waits until a whole frame is buffered. It then checks the frame with checksumMatches and passes
 * the payload to emitFrame, which reads each field with ReadField and hands the row to the
 * PlotSink. Channel names go to the sink once, before the first row, as tracked by m_announced;
 * reset clears that flag, the counts and the buffer. A decoder built from a declaration that
 * FrameDeclarationProblem rejects ignores all input.
 */
#include "plot/framedecoder.h"

#include "transfer/checksums.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Pairs a field type with its JSON name; FrameDeclarationToJson and FrameDeclarationFromJson both
// search the same table, so a type written out is read back as the same type.
struct TypeName {
    FrameFieldType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {FrameFieldType::Int8, "int8"},       {FrameFieldType::UInt8, "uint8"},
    {FrameFieldType::Int16, "int16"},     {FrameFieldType::UInt16, "uint16"},
    {FrameFieldType::Int32, "int32"},     {FrameFieldType::UInt32, "uint32"},
    {FrameFieldType::Float32, "float32"}, {FrameFieldType::Float64, "float64"},
};

// Pairs a checksum kind with its JSON name; both directions of the JSON conversion share this
// table.
struct ChecksumName {
    FrameChecksum kind;
    const char* name;
};
constexpr ChecksumName kChecksumNames[] = {
    {FrameChecksum::None, "none"},   {FrameChecksum::Sum8, "sum8"},   {FrameChecksum::Xor8, "xor8"},
    {FrameChecksum::Crc16, "crc16"}, {FrameChecksum::Crc32, "crc32"},
};

// The unsigned number in bytes [p, p + size), in the given byte order.
std::uint64_t ReadUnsigned(const char* p, int size, bool bigEndian) {
    // Bytes are shifted in most significant first: big-endian reads p[0] first, little-endian
    // reads p[size - 1] first. For example, the little-endian bytes 34 12 give 0x1234. The size is
    // at most 8 (Float64), so the value fits in 64 bits.
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint64_t byte = static_cast<unsigned char>(p[bigEndian ? i : size - 1 - i]);
        value = value << 8 | byte;
    }
    return value;
}

// Signed types narrow the raw bits to their width before widening to double, so the int8 byte 0xFF
// gives -1 and not 255. Float bits are copied with memcpy rather than converted, and a NaN or
// infinity becomes NaN, which is how a field shows no value.
double ReadField(const char* p, const FrameField& field) {
    const int size = FrameFieldSize(field.type);
    const std::uint64_t bits = ReadUnsigned(p, size, field.bigEndian);
    switch (field.type) {
    case FrameFieldType::Int8:
        return double(std::int8_t(std::uint8_t(bits)));
    case FrameFieldType::UInt8:
    case FrameFieldType::UInt16:
    case FrameFieldType::UInt32:
        return double(bits);
    case FrameFieldType::Int16:
        return double(std::int16_t(std::uint16_t(bits)));
    case FrameFieldType::Int32:
        return double(std::int32_t(std::uint32_t(bits)));
    case FrameFieldType::Float32: {
        const std::uint32_t word = std::uint32_t(bits);
        float value;
        std::memcpy(&value, &word, sizeof value);
        return std::isfinite(value) ? double(value) : std::numeric_limits<double>::quiet_NaN();
    }
    case FrameFieldType::Float64: {
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
    }
    }
    // Reached only for a value outside the enumeration.
    return std::numeric_limits<double>::quiet_NaN();
}

} // namespace

int FrameFieldSize(FrameFieldType type) {
    switch (type) {
    case FrameFieldType::Int8:
    case FrameFieldType::UInt8:
        return 1;
    case FrameFieldType::Int16:
    case FrameFieldType::UInt16:
        return 2;
    case FrameFieldType::Int32:
    case FrameFieldType::UInt32:
    case FrameFieldType::Float32:
        return 4;
    case FrameFieldType::Float64:
        return 8;
    }
    // Fallback for a value outside the enumeration; it keeps the size positive.
    return 1;
}

int FrameChecksumSize(FrameChecksum kind) {
    switch (kind) {
    case FrameChecksum::None:
        return 0;
    case FrameChecksum::Sum8:
    case FrameChecksum::Xor8:
        return 1;
    case FrameChecksum::Crc16:
        return 2;
    case FrameChecksum::Crc32:
        return 4;
    }
    return 0;
}

// The checks run in order and the first failing one is reported.
QString FrameDeclarationProblem(const FrameDeclaration& declaration) {
    if (declaration.start.isEmpty())
        return QStringLiteral("No start bytes");
    if (declaration.start.size() > kMaxFrameStartBytes)
        return QStringLiteral("More than %1 start bytes").arg(kMaxFrameStartBytes);
    if (declaration.fields.isEmpty())
        return QStringLiteral("No fields");
    if (declaration.fields.size() > kMaxPlotChannels)
        return QStringLiteral("More than %1 fields").arg(kMaxPlotChannels);
    return QString();
}

QJsonObject FrameDeclarationToJson(const FrameDeclaration& declaration) {
    QJsonArray fields;
    for (const FrameField& field : declaration.fields) {
        QString type;
        for (const TypeName& entry : kTypeNames) {
            if (entry.type == field.type)
                type = QLatin1String(entry.name);
        }
        fields.append(QJsonObject{{QStringLiteral("name"), field.name},
                                  {QStringLiteral("type"), type},
                                  {QStringLiteral("bigEndian"), field.bigEndian}});
    }
    QString checksum;
    for (const ChecksumName& entry : kChecksumNames) {
        if (entry.kind == declaration.checksum)
            checksum = QLatin1String(entry.name);
    }
    // QByteArray::toHex writes lowercase digits, which FrameDeclarationFromJson accepts along with
    // uppercase.
    return QJsonObject{
        {QStringLiteral("start"), QString::fromLatin1(declaration.start.toHex())},
        {QStringLiteral("lengthByte"), declaration.lengthByte},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("checksum"), checksum},
        {QStringLiteral("checksumBigEndian"), declaration.checksumBigEndian},
        {QStringLiteral("checksumCoversStart"), declaration.checksumCoversStart},
    };
}

FrameDeclaration FrameDeclarationFromJson(const QJsonObject& object) {
    FrameDeclaration declaration;
    const QJsonValue start = object.value(QStringLiteral("start"));
    // Start bytes are taken only from a string of an even number of hex digits. A string such as
    // "a1f" or "zz" leaves start empty, which FrameDeclarationProblem then reports as having no
    // start bytes.
    if (start.isString()) {
        const QByteArray hex = start.toString().toLatin1();
        const bool allHex = std::all_of(hex.begin(), hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (allHex && hex.size() % 2 == 0)
            declaration.start = QByteArray::fromHex(hex);
    }
    const auto readBool = [&](const char* key, bool* target) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isBool())
            *target = value.toBool();
    };
    readBool("lengthByte", &declaration.lengthByte);
    readBool("checksumBigEndian", &declaration.checksumBigEndian);
    readBool("checksumCoversStart", &declaration.checksumCoversStart);
    const QJsonValue checksum = object.value(QStringLiteral("checksum"));
    // An unknown or non-string checksum name leaves the default None.
    for (const ChecksumName& entry : kChecksumNames) {
        if (checksum.isString() && checksum.toString() == QLatin1String(entry.name))
            declaration.checksum = entry.kind;
    }
    const QJsonArray fields = object.value(QStringLiteral("fields")).toArray();
    for (const QJsonValue& entry : fields) {
        const QJsonObject fieldObject = entry.toObject();
        const QJsonValue type = fieldObject.value(QStringLiteral("type"));
        FrameField field;
        bool known = false;
        // A field without a known type is skipped, so later fields move up one place and their
        // channel numbers shift with them.
        for (const TypeName& name : kTypeNames) {
            if (type.isString() && type.toString() == QLatin1String(name.name)) {
                field.type = name.type;
                known = true;
            }
        }
        if (!known)
            continue;
        const QJsonValue name = fieldObject.value(QStringLiteral("name"));
        if (name.isString())
            field.name = name.toString();
        const QJsonValue bigEndian = fieldObject.value(QStringLiteral("bigEndian"));
        if (bigEndian.isBool())
            field.bigEndian = bigEndian.toBool();
        declaration.fields.append(field);
    }
    return declaration;
}

// m_fieldBytes is the payload length used when there is no length byte. m_row keeps one slot per
// field and is reused for every frame.
FrameDecoder::FrameDecoder(const FrameDeclaration& declaration)
    : m_declaration(declaration), m_valid(FrameDeclarationProblem(declaration).isEmpty()) {
    for (const FrameField& field : m_declaration.fields)
        m_fieldBytes += FrameFieldSize(field.type);
    m_row.resize(size_t(m_declaration.fields.size()));
}

void FrameDecoder::reset() {
    m_counts = {};
    m_announced = false;
    m_buffer.clear();
}

void FrameDecoder::feed(QByteArrayView bytes, qint64 timeMs, PlotSink& sink) {
    if (!m_valid || bytes.isEmpty())
        return;
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    // The pointer is taken after the insert, because inserting may move the buffer's storage.
    const char* const data = m_buffer.data();
    const qsizetype size = qsizetype(m_buffer.size());
    const char* const start = m_declaration.start.constData();
    const qsizetype startBytes = m_declaration.start.size();
    const qsizetype headerBytes = startBytes + (m_declaration.lengthByte ? 1 : 0);
    const int checksumBytes = FrameChecksumSize(m_declaration.checksum);

    qsizetype pos = 0;
    for (;;) {
        // The next place the start bytes begin, or where they might begin in a later piece.
        qsizetype found = -1;
        // memchr finds a candidate first byte and memcmp checks the rest. A candidate too close to
        // the end to hold all the start bytes ends the search.
        for (qsizetype at = pos; at + startBytes <= size;) {
            const void* first = std::memchr(data + at, start[0], size_t(size - at));
            if (!first)
                break;
            at = static_cast<const char*>(first) - data;
            if (at + startBytes > size)
                break;
            if (std::memcmp(data + at, start, size_t(startBytes)) == 0) {
                found = at;
                break;
            }
            ++at;
        }
        // No start found: the last startBytes - 1 bytes are kept, because they may begin a start
        // sequence completed by the next piece. With 2 start bytes, one trailing byte is kept and
        // everything before it is counted as skipped. The min stops keep from exceeding what
        // remains after pos.
        if (found < 0) {
            const qsizetype keep = std::min<qsizetype>(startBytes - 1, size - pos);
            m_counts.skippedBytes += size - pos - keep;
            pos = size - keep;
            break;
        }
        m_counts.skippedBytes += found - pos;
        pos = found;

        // Header not complete yet: the bytes from pos stay buffered for the next piece.
        if (size - pos < headerBytes)
            break;
        // The length byte follows the start bytes. For example, 2 start bytes, length 6 and Crc16
        // give a frame of 2 + 1 + 6 + 2 = 11 bytes.
        const int payloadBytes = m_declaration.lengthByte
                                     ? static_cast<unsigned char>(data[pos + startBytes])
                                     : m_fieldBytes;
        const qsizetype frameBytes = headerBytes + payloadBytes + checksumBytes;
        if (size - pos < frameBytes)
            break;
        // Moving on by one byte, not by the whole frame, means a real start sequence inside the
        // rejected bytes is still found.
        if (!checksumMatches(data + pos, payloadBytes)) {
            ++m_counts.badFrames;
            ++m_counts.skippedBytes;
            ++pos;
            continue;
        }
        emitFrame(data + pos + headerBytes, payloadBytes, timeMs, sink);
        pos += frameBytes;
    }
    // What remains from pos on is a partial frame or a possible start prefix.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + pos);
}

bool FrameDecoder::checksumMatches(const char* frame, int payloadBytes) const {
    if (m_declaration.checksum == FrameChecksum::None)
        return true;
    const qsizetype startBytes = m_declaration.start.size();
    const qsizetype headerBytes = startBytes + (m_declaration.lengthByte ? 1 : 0);
    // The covered bytes run from the frame start, or from just after the start bytes, to the end
    // of the payload, so a length byte is always covered. For example, 2 start bytes, a length
    // byte and 6 payload bytes without checksumCoversStart cover frame[2..9), with the stored
    // checksum at frame + 9.
    const qsizetype from = m_declaration.checksumCoversStart ? 0 : startBytes;
    const QByteArrayView covered(frame + from, headerBytes + payloadBytes - from);
    const char* const stored = frame + headerBytes + payloadBytes;
    const int size = FrameChecksumSize(m_declaration.checksum);
    const std::uint64_t expected = ReadUnsigned(stored, size, m_declaration.checksumBigEndian);
    std::uint64_t actual = 0;
    switch (m_declaration.checksum) {
    case FrameChecksum::None:
        return true;
    case FrameChecksum::Sum8:
        actual = Checksum8(covered);
        break;
    case FrameChecksum::Xor8: {
        unsigned char x = 0;
        for (const char c : covered)
            x ^= static_cast<unsigned char>(c);
        actual = x;
        break;
    }
    case FrameChecksum::Crc16:
        // Crc16 is given 0xFFFF as its initial value.
        actual = Crc16(covered, 0xFFFF);
        break;
    case FrameChecksum::Crc32:
        actual = Crc32(covered);
        break;
    }
    // Both sides are compared as 64-bit numbers, and the stored value was read with exactly the
    // checksum's byte count.
    return actual == expected;
}

void FrameDecoder::emitFrame(const char* payload, int payloadBytes, qint64 timeMs, PlotSink& sink) {
    // Names default to the field's one-based place, matching the empty-name rule of FrameField.
    if (!m_announced) {
        for (qsizetype i = 0; i < m_declaration.fields.size(); ++i) {
            const QString& name = m_declaration.fields[i].name;
            sink.channelAdded(name.isEmpty() ? QString::number(i + 1) : name);
        }
        m_announced = true;
    }
    int offset = 0;
    // Once a field does not fit, offset jumps to payloadBytes, so every later field is also left
    // without a value. For example, with fields uint8, uint32, uint8 and a 3-byte payload, only
    // the first is read. Without the jump, the last field would wrongly read byte 1.
    for (size_t i = 0; i < m_row.size(); ++i) {
        const FrameField& field = m_declaration.fields[qsizetype(i)];
        const int size = FrameFieldSize(field.type);
        if (offset + size <= payloadBytes) {
            m_row[i] = ReadField(payload + offset, field);
            offset += size;
        } else {
            m_row[i] = std::numeric_limits<double>::quiet_NaN();
            offset = payloadBytes;
        }
    }
    ++m_counts.frames;
    // The sink receives a pointer into m_row, which the next frame overwrites.
    sink.rowAdded(timeMs, m_row.data(), int(m_row.size()));
}
