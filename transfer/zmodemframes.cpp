/*
 * Encodes and decodes the ZMODEM wire format. Header values and Escaper build outgoing frames:
 * AppendHeader writes the pads, ZDLE and format letter raw, then either hex digits with a CRC-16
 * or an escaped binary body with CRC-16 or CRC-32. AppendSubpacket escapes the data and appends a
 * raw ZDLE and end letter, then a CRC over the data and the end letter. Decoder is a byte-driven
 * state machine: feed hands bytes to step, which moves from Hunt through Pad and PadDle into Hex
 * or Binary header reading, then into Data and DataCrc for subpackets. A damaged frame puts its
 * bytes in replay_ so that feed reads them again, and five ZDLE/CAN bytes in a row raise Abort.
 */
#include "transfer/zmodemframes.h"

#include "transfer/checksums.h"

#include <cstring>
#include <utility>

namespace Zmodem {

namespace {

constexpr char kXon = 0x11;
constexpr char kHexDigits[] = "0123456789abcdef";

// Masking with 0x7F makes the forms with the 8th bit set match too, so 0x91 and 0x93 count as well
// as 0x11 and 0x13.
bool IsFlowControl(quint8 byte) {
    return (byte & 0x7F) == 0x11 || (byte & 0x7F) == 0x13;
}

// Bytes inside a subpacket that are more than data: ZDLE, and XON/XOFF, which are dropped.
bool IsSpecialInData(quint8 byte) {
    return byte == quint8(kDle) || IsFlowControl(byte);
}

// Accepts both letter cases and ignores the parity bit: 'b' | 0x80 gives 11. A return of -1 makes
// hexByte report a damaged header.
int HexValue(char c) {
    c = char(c & 0x7F);
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The four end letters 'h' to 'k' are consecutive, so one range test covers them all.
bool IsSubpacketEnd(quint8 byte) {
    return byte >= quint8(SubpacketEnd::Crce) && byte <= quint8(SubpacketEnd::Crcw);
}

// What the byte after a ZDLE stands for.
enum class Escape { Value, StillEscaped, End, Bad };

// A ZDLE or flow-control byte after a ZDLE leaves the escape open, so the byte after it is the one
// that gets unescaped. 'l' and 'm' stand for 0x7F and 0xFF. Any other byte whose bits 6 and 5 are
// 1 and 0 loses bit 6: ZDLE 'X' (0x58) gives back 0x18. All remaining bytes are Bad.
Escape Unescape(quint8 byte, quint8* value) {
    if (byte == quint8(kDle) || IsFlowControl(byte))
        return Escape::StillEscaped;
    if (IsSubpacketEnd(byte))
        return Escape::End;
    if (byte == 'l') {
        *value = 0x7F;
        return Escape::Value;
    }
    if (byte == 'm') {
        *value = 0xFF;
        return Escape::Value;
    }
    if ((byte & 0x60) == 0x40) {
        *value = byte ^ 0x40;
        return Escape::Value;
    }
    return Escape::Bad;
}

} // namespace

// Only the low 32 bits of the position are kept, stored little-endian: position 0x12345 gives
// bytes 45 23 01 00.
Header Header::withPosition(quint8 type, qint64 position) {
    Header header;
    header.type = type;
    const quint32 value = quint32(position);
    for (int i = 0; i < 4; ++i)
        header.bytes[i] = quint8(value >> (8 * i));
    return header;
}

// The flags are stored in reverse order, so f0 lands in bytes[3], which is where f0() reads it.
Header Header::withFlags(quint8 type, quint8 f0, quint8 f1, quint8 f2, quint8 f3) {
    Header header;
    header.type = type;
    header.bytes[0] = f3;
    header.bytes[1] = f2;
    header.bytes[2] = f1;
    header.bytes[3] = f0;
    return header;
}

// The inverse of withPosition: bytes 45 23 01 00 give 0x12345.
quint32 Header::position() const {
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 |
           quint32(bytes[3]) << 24;
}

// The format takes part in the comparison, so a hex header and a binary header with the same type
// and bytes are unequal.
bool Header::operator==(const Header& other) const {
    return format == other.format && type == other.type &&
           std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

bool Event::operator==(const Event& other) const {
    return kind == other.kind && header == other.header && data == other.data && end == other.end;
}

bool CarriesData(quint8 type) {
    return type == ZSINIT || type == ZFILE || type == ZDATA || type == ZCOMMAND;
}

// A byte is escaped when its low 7 bits are 0x10, 0x11, 0x13 or 0x18. With `on`, a byte is also
// escaped when its bits 5 and 6 are both clear, which covers 0x00–0x1F and 0x80–0x9F.
void Escaper::setEscapeControl(bool on) {
    escapeControl_ = on;
    for (int byte = 0; byte < 256; ++byte) {
        const int low = byte & 0x7F;
        table_[byte] =
            low == 0x10 || low == 0x11 || low == 0x13 || low == 0x18 || (on && (byte & 0x60) == 0);
    }
}

bool Escaper::needsEscape(quint8 byte) const {
    // lastSent_ holds the byte as it went onto the wire. After an escaped byte it is therefore the
    // escaped form, so an escaped 0x00 followed by CR does not trigger the '@' rule.
    return table_[byte] || ((byte & 0x7F) == '\r' && (lastSent_ & 0x7F) == '@');
}

void Escaper::append(QByteArrayView bytes, QByteArray* out) {
    // Each input byte becomes at most two output bytes, so the buffer is grown once to twice the
    // input size, written through a pointer, and truncated to what was used. An escaped byte goes
    // out as ZDLE followed by byte ^ 0x40: 0x18 becomes ZDLE 'X', which Unescape turns back into
    // 0x18.
    const qsizetype start = out->size();
    out->resize(start + 2 * bytes.size());
    char* write = out->data() + start;
    for (const char c : bytes) {
        const quint8 byte = quint8(c);
        if (needsEscape(byte)) {
            *write++ = kDle;
            lastSent_ = byte ^ 0x40;
        } else {
            lastSent_ = byte;
        }
        *write++ = char(lastSent_);
    }
    out->truncate(write - out->data());
}

void Escaper::appendRaw(char byte, QByteArray* out) {
    // lastSent_ is updated here too, so a CR passed to a later append right after a raw '@' is
    // still escaped.
    out->append(byte);
    lastSent_ = quint8(byte);
}

void AppendHeader(const Header& header, Escaper& escaper, QByteArray* out) {
    quint8 raw[5] = {header.type, header.bytes[0], header.bytes[1], header.bytes[2],
                     header.bytes[3]};
    const QByteArrayView body(reinterpret_cast<const char*>(raw), 5);
    // A hex header starts with two pads and a binary header with one. Both then carry a raw ZDLE
    // and the format letter.
    escaper.appendRaw(kPad, out);
    if (header.format == HeaderFormat::Hex)
        escaper.appendRaw(kPad, out);
    escaper.appendRaw(kDle, out);
    escaper.appendRaw(char(header.format), out);
    if (header.format == HeaderFormat::Hex) {
        // The seven bytes (type, four header bytes, CRC-16 high byte first) go out raw as 14
        // lowercase hex digits. Hex digits need no escaping.
        const quint16 crc = Crc16(body);
        const quint8 all[7] = {raw[0], raw[1],           raw[2],     raw[3],
                               raw[4], quint8(crc >> 8), quint8(crc)};
        for (const quint8 byte : all) {
            escaper.appendRaw(kHexDigits[byte >> 4], out);
            escaper.appendRaw(kHexDigits[byte & 0xF], out);
        }
        escaper.appendRaw('\r', out);
        // The line feed is sent with its 8th bit set; the decoder masks that bit off when it reads
        // the CR LF.
        escaper.appendRaw(char(0x8A), out);
        if (header.type != ZACK && header.type != ZFIN)
            escaper.appendRaw(kXon, out);
        return;
    }
    // A binary body and its CRC are escaped. A CRC-32 goes out low byte first and a CRC-16 high
    // byte first, which is the order finishHeader reads them in.
    escaper.append(body, out);
    if (header.format == HeaderFormat::Bin32) {
        const quint32 crc = Crc32(body);
        const char tail[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
        escaper.append(QByteArrayView(tail, 4), out);
    } else {
        const quint16 crc = Crc16(body);
        const char tail[2] = {char(crc >> 8), char(crc)};
        escaper.append(QByteArrayView(tail, 2), out);
    }
}

void AppendSubpacket(QByteArrayView data, SubpacketEnd end, bool crc32, Escaper& escaper,
                     QByteArray* out) {
    // The CRC covers the data followed by the end letter. It is computed in two calls: the CRC of
    // the data is passed as the second argument of the call over the end letter, which is the same
    // chaining crcByte uses to check it. The ZDLE and end letter are sent raw because escaping
    // them would turn them into data.
    escaper.append(data, out);
    escaper.appendRaw(kDle, out);
    escaper.appendRaw(char(end), out);
    const char endByte = char(end);
    if (crc32) {
        const quint32 crc = Crc32(QByteArrayView(&endByte, 1), Crc32(data));
        const char tail[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
        escaper.append(QByteArrayView(tail, 4), out);
    } else {
        const quint16 crc = Crc16(QByteArrayView(&endByte, 1), Crc16(data));
        const char tail[2] = {char(crc >> 8), char(crc)};
        escaper.append(QByteArrayView(tail, 2), out);
    }
    if (end == SubpacketEnd::Crcw)
        escaper.appendRaw(kXon, out);
}

void Decoder::reset() {
    // Unlike startHunt, reset also clears the CAN count. startHunt runs between frames and keeps
    // the count, so a CAN run that crosses a frame boundary is still counted.
    startHunt();
    cans_ = 0;
}

void Decoder::startHunt() {
    raw_.clear();
    stage_ = Stage::Hunt;
    escaped_ = false;
    count_ = 0;
    crcCount_ = 0;
    data_.clear();
}

void Decoder::feed(QByteArrayView bytes, QList<Event>* events) {
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size; ++i) {
        // Plain data bytes go in as one run: none of them is a ZDLE (or CAN), so nothing but
        // their appending can happen.
        if (stage_ == Stage::Data && !escaped_) {
            // room caps each run so that data_ never passes kMaxSubpacket here. When room is 0 the
            // run is empty, and the byte goes through step to dataByte, which raises tooLong_.
            const qsizetype room = kMaxSubpacket - data_.size();
            qsizetype end = i;
            while (end < size && end - i < room && !IsSpecialInData(quint8(bytes[end])))
                ++end;
            if (end > i) {
                const QByteArrayView run = bytes.sliced(i, end - i);
                data_.append(run);
                raw_.append(run);
                cans_ = 0;
                // i is left on the byte that ended the run (a special byte, or the first byte past
                // room), which is then handled one at a time below.
                i = end;
                if (i == size)
                    break;
            }
        }
        const char c = bytes[i];
        if (c == kDle) {
            // kDle is the same byte as CAN. The fifth one in a row, counted across feed calls and
            // across frames, raises Abort and resets the decoder; that byte is never passed to
            // step.
            if (++cans_ >= 5) {
                Event abort;
                abort.kind = Event::Abort;
                events->append(abort);
                reset();
                continue;
            }
        } else {
            cans_ = 0;
        }
        step(c, events);
        // A frame found damaged may have hidden the start of the next one: its bytes are read
        // again from just after where it began.
        while (!replay_.isEmpty()) {
            // The pending bytes are swapped out so that step can refill replay_. If one of them
            // damages another frame, the bytes after it are queued behind the new replay, so none
            // is lost and the outer loop reads them again.
            QByteArray pending;
            pending.swap(replay_);
            for (qsizetype at = 0; at < pending.size(); ++at) {
                step(pending[at], events);
                if (!replay_.isEmpty()) {
                    replay_.append(QByteArrayView(pending).sliced(at + 1));
                    break;
                }
            }
        }
    }
}

void Decoder::damaged(Event::Kind kind, QList<Event>* events) {
    // The order is required: replay_ is taken from raw_ before startHunt, because startHunt clears
    // raw_.
    Event bad;
    bad.kind = kind;
    events->append(bad);
    // A header began with its '*'; a subpacket with its first data byte.
    replay_ = kind == Event::BadHeader ? raw_.mid(1) : raw_;
    startHunt();
}

void Decoder::step(char c, QList<Event>* events) {
    const quint8 byte = quint8(c);
    // While hunting, only a pad byte of either parity is kept, as the first byte of raw_; every
    // other byte is skipped without being stored.
    if (stage_ == Stage::Hunt) {
        if ((byte & 0x7F) == kPad) {
            stage_ = Stage::Pad;
            raw_.append(c);
        }
        return;
    }
    raw_.append(c);
    {
        switch (stage_) {
        case Stage::Hunt:
            break;
        case Stage::Pad:
            // Further pads are allowed, since a hex header has two. Any other byte abandons the
            // frame.
            if (c == kDle)
                stage_ = Stage::PadDle;
            else if ((byte & 0x7F) != kPad)
                startHunt();
            break;
        case Stage::PadDle: {
            // The format letter is read with its parity bit masked off. A second ZDLE keeps the
            // stage at PadDle. A pad restarts the header with that pad as the first raw byte.
            const char kind = char(byte & 0x7F);
            count_ = 0;
            escaped_ = false;
            if (kind == char(HeaderFormat::Hex)) {
                format_ = HeaderFormat::Hex;
                stage_ = Stage::Hex;
            } else if (kind == char(HeaderFormat::Bin16) || kind == char(HeaderFormat::Bin32)) {
                format_ = HeaderFormat(kind);
                stage_ = Stage::Binary;
            } else if (c != kDle) {
                startHunt();
                if (kind == kPad) {
                    stage_ = Stage::Pad;
                    raw_.append(c);
                }
            }
            break;
        }
        case Stage::Hex:
            hexByte(c, events);
            break;
        case Stage::HexTail:
            // The CR LF after a hex header, before the subpackets of its frame.
            if (count_ == 0 && (byte & 0x7F) == '\r') {
                count_ = 1;
                break;
            }
            if (count_ <= 1 && (byte & 0x7F) == '\n') {
                count_ = 2;
                break;
            }
            stage_ = Stage::Data;
            [[fallthrough]];
        case Stage::Binary:
        case Stage::Data:
        case Stage::DataCrc: {
            // This code unescapes binary header bytes, data bytes and CRC bytes alike. Unescaped
            // flow-control bytes are dropped. An end escape is valid only in Data and switches to
            // the CRC. An end escape inside a header or CRC, or any Bad escape, damages the frame.
            quint8 value = byte;
            if (escaped_) {
                const Escape escape = Unescape(byte, &value);
                if (escape == Escape::StillEscaped)
                    break;
                escaped_ = false;
                if (escape == Escape::End && stage_ == Stage::Data) {
                    dataEnd(c);
                    break;
                }
                if (escape != Escape::Value) {
                    damaged(stage_ == Stage::Binary ? Event::BadHeader : Event::BadSubpacket,
                            events);
                    break;
                }
            } else if (c == kDle) {
                escaped_ = true;
                break;
            } else if (IsFlowControl(byte)) {
                break;
            }
            if (stage_ == Stage::Binary)
                binaryByte(value, events);
            else if (stage_ == Stage::Data)
                dataByte(value);
            else
                crcByte(value, events);
            // dataByte raises tooLong_ instead of storing a byte past kMaxSubpacket; the whole
            // subpacket is then reported as damaged and replayed.
            if (stage_ == Stage::Data && tooLong_) {
                tooLong_ = false;
                damaged(Event::BadSubpacket, events);
            }
            break;
        }
        }
    }
}

void Decoder::hexByte(char c, QList<Event>* events) {
    // Two digits make one byte, high nibble first: "0a" gives header_[0] = 0x0a. Fourteen digits
    // fill the type, the four header bytes and a two-byte CRC.
    const int value = HexValue(c);
    if (value < 0) {
        damaged(Event::BadHeader, events);
        return;
    }
    if (count_ % 2 == 0)
        header_[count_ / 2] = quint8(value << 4);
    else
        header_[count_ / 2] |= quint8(value);
    if (++count_ == 14)
        finishHeader(header_, events);
}

void Decoder::binaryByte(quint8 value, QList<Event>* events) {
    // A binary header has 7 bytes with Bin16 and 9 with Bin32.
    header_[count_++] = value;
    if (count_ == (format_ == HeaderFormat::Bin32 ? 9 : 7))
        finishHeader(header_, events);
}

void Decoder::finishHeader(const quint8* raw, QList<Event>* events) {
    // The CRC bytes are read in the order AppendHeader writes them. Hex headers take the CRC-16
    // branch. A header that checks out is followed by startHunt, and then, if its type carries
    // data, by a switch to HexTail or Data. raw_ is emptied so that a damaged first subpacket
    // replays from its first data byte.
    const QByteArrayView body(reinterpret_cast<const char*>(raw), 5);
    bool good;
    if (format_ == HeaderFormat::Bin32) {
        const quint32 crc =
            quint32(raw[5]) | quint32(raw[6]) << 8 | quint32(raw[7]) << 16 | quint32(raw[8]) << 24;
        good = Crc32(body) == crc;
    } else {
        good = Crc16(body) == quint16(raw[5] << 8 | raw[6]);
    }
    if (!good) {
        damaged(Event::BadHeader, events);
        return;
    }
    Event event;
    event.kind = Event::HeaderReceived;
    event.header.format = format_;
    event.header.type = raw[0];
    std::memcpy(event.header.bytes, raw + 1, 4);
    events->append(event);
    startHunt();
    if (CarriesData(event.header.type)) {
        dataCrc32_ = format_ == HeaderFormat::Bin32;
        stage_ = format_ == HeaderFormat::Hex ? Stage::HexTail : Stage::Data;
        count_ = 0;
        raw_.clear();
        data_.reserve(kMaxSubpacket);
    }
}

void Decoder::dataByte(quint8 value) {
    // The byte that would pass the limit is not stored. step sees tooLong_ right after this call.
    if (data_.size() >= kMaxSubpacket) {
        tooLong_ = true;
        return;
    }
    data_.append(char(value));
}

void Decoder::dataEnd(char end) {
    // Only a byte accepted by IsSubpacketEnd reaches this method, so the cast always gives one of
    // the four end letters.
    end_ = SubpacketEnd(end);
    crcCount_ = 0;
    stage_ = Stage::DataCrc;
}

void Decoder::crcByte(quint8 value, QList<Event>* events) {
    // Collects two CRC bytes, or four when the header was Bin32, in the order AppendSubpacket
    // writes them.
    crc_[crcCount_++] = value;
    if (crcCount_ < (dataCrc32_ ? 4 : 2))
        return;
    const char endByte = char(end_);
    bool good;
    if (dataCrc32_) {
        const quint32 crc = quint32(crc_[0]) | quint32(crc_[1]) << 8 | quint32(crc_[2]) << 16 |
                            quint32(crc_[3]) << 24;
        good = Crc32(QByteArrayView(&endByte, 1), Crc32(data_)) == crc;
    } else {
        good = Crc16(QByteArrayView(&endByte, 1), Crc16(data_)) == quint16(crc_[0] << 8 | crc_[1]);
    }
    if (!good) {
        damaged(Event::BadSubpacket, events);
        return;
    }
    Event event;
    event.kind = Event::Subpacket;
    // data_ is moved into the event and then assigned and reserved again, so the next subpacket
    // starts empty with room for kMaxSubpacket bytes.
    event.data = std::move(data_);
    event.end = end_;
    events->append(event);
    data_ = QByteArray();
    data_.reserve(kMaxSubpacket);
    raw_.clear();
    crcCount_ = 0;
    // ZCRCE and ZCRCW end the frame. ZCRCG and ZCRCQ keep reading subpackets; dataCrc32_ stays as
    // it was because startHunt is not called.
    if (end_ == SubpacketEnd::Crce || end_ == SubpacketEnd::Crcw)
        startHunt();
    else
        stage_ = Stage::Data;
}

} // namespace Zmodem
