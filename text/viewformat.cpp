/*
 * Turns raw bytes into display text for several views: hex rows, UTF-8 text, control-character
 * names, ANSI-coloured runs and timestamps. It also parses a typed send line into bytes. Most
 * appenders grow `out` to an exact or worst-case size, write through a raw QChar pointer with the
 * helpers in the anonymous namespace, and then trim to the end pointer. Utf8Decoder and
 * AnsiInterpreter keep their state in members between calls, so a sequence split across pieces
 * resolves on a later call. In AnsiInterpreter, feed passes CSI bytes to csiByte; a final 'm'
 * calls applySgr, which calls applyExtendedColor for 38 and 48.
 */
#include "text/viewformat.h"

#include "model/codepage.h"

#include <cstring>

namespace {

// Indexed by a nibble value 0..15 to get its upper-case hex digit.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char16_t kReplacement = 0xFFFD;
// Every sequence the interpreter tracks starts with this byte.
constexpr quint8 kEsc = 0x1B;

bool IsPrintableAscii(quint8 byte) {
    return byte >= 0x20 && byte <= 0x7E;
}

// ---- Hex rows ----

// Digits of the offset column: 8, or more for an offset that needs them.
int OffsetDigits(quint64 offset) {
    // The width grows while the offset still has bits above the digits counted so far. For
    // example, 0x100000000 >> 32 is 1, so it gets 9 digits. The cap of 16 keeps the shift below 64
    // bits.
    int digits = 8;
    while (digits < 16 && (offset >> (4 * digits)) != 0)
        ++digits;
    return digits;
}

// Characters of a row of `count` bytes (without a line end).
qsizetype HexRowLength(qsizetype count, quint64 offset) {
    // offset, 2 spaces, 16 hex slots of 3, the space after the 8th, 1 space, |printable|
    return OffsetDigits(offset) + 2 + 3 * kHexRowBytes + 1 + 1 + 2 + count;
}

// Writes one row at `p` whose slots from `skip` on hold `count` bytes (skip + count <= 16);
// returns the end.
QChar* WriteHexRow(QChar* p, const quint8* bytes, qsizetype count, quint64 offset, int skip = 0) {
    // Writes digits from the most significant nibble down; with 8 digits the first shift is 28.
    for (int shift = 4 * (OffsetDigits(offset) - 1); shift >= 0; shift -= 4)
        *p++ = QLatin1Char(kHexDigits[(offset >> shift) & 0xF]);
    *p++ = u' ';
    // Each slot is a space plus two characters. The extra space before slot 8 splits the halves;
    // it is the lone 1 in HexRowLength's sum.
    for (int i = 0; i < kHexRowBytes; ++i) {
        *p++ = u' ';
        if (i == 8)
            *p++ = u' ';
        // Maps a slot to a byte index. Slots before `skip` and past skip + count stay blank, which
        // pads a short row to full width.
        const qsizetype at = i - skip;
        if (at >= 0 && at < count) {
            *p++ = QLatin1Char(kHexDigits[bytes[at] >> 4]);
            *p++ = QLatin1Char(kHexDigits[bytes[at] & 0xF]);
        } else {
            *p++ = u' ';
            *p++ = u' ';
        }
    }
    *p++ = u' ';
    *p++ = u' ';
    *p++ = u'|';
    // Skipped slots are blank in the printable column too, so the row's length depends on skip +
    // count, which is what HexRow passes to HexRowLength.
    for (int i = 0; i < skip; ++i)
        *p++ = u' ';
    for (qsizetype i = 0; i < count; ++i)
        *p++ = QChar(IsPrintableAscii(bytes[i]) ? char16_t(bytes[i]) : u'.');
    *p++ = u'|';
    return p;
}

// ---- UTF-8 ----

// Writes code point `c` as one or two UTF-16 units at `p`; returns the end.
QChar* WriteCodePoint(QChar* p, char32_t c) {
    // Code points in the BMP are one unit; others become a surrogate pair, e.g. U+1F600 becomes
    // D83D DE00.
    if (c < 0x10000) {
        *p++ = QChar(char16_t(c));
    } else {
        *p++ = QChar(QChar::highSurrogate(c));
        *p++ = QChar(QChar::lowSurrogate(c));
    }
    return p;
}

// ---- Control-character names ----

// The names of 0x00..0x1F by byte value, then the name of 0x7F.
constexpr const char* kControlNames[33] = {
    "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>", "<BS>",
    "<HT>",  "<LF>",  "<VT>",  "<FF>",  "<CR>",  "<SO>",  "<SI>",  "<DLE>", "<DC1>",
    "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>", "<CAN>", "<EM>",  "<SUB>",
    "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>",  "<DEL>"};
// Index of "<DEL>", just past the 32 names of 0x00..0x1F.
constexpr int kDeleteName = 32;
// The longest view of one byte: "<0xNN>".
constexpr int kLongestName = 6;

// Writes the "names" view of `byte` at `p`; returns the end.
QChar* WriteByteName(QChar* p, quint8 byte) {
    // Three forms follow: the byte itself, a table name, or "<0xNN>" for 0x80..0xFF (e.g. 0x9B
    // gives "<0x9B>"). That last form is the 6-character kLongestName.
    if (IsPrintableAscii(byte)) {
        *p++ = QChar(char16_t(byte));
        return p;
    }
    if (byte < 0x20 || byte == 0x7F) {
        for (const char* c = kControlNames[byte == 0x7F ? kDeleteName : byte]; *c; ++c)
            *p++ = QLatin1Char(*c);
        return p;
    }
    for (const char c : {'<', '0', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0xF], '>'})
        *p++ = QLatin1Char(c);
    return p;
}

// ---- ANSI ----

// xterm's 16 standard colours.
constexpr QRgb kStandardColors[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                      0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                      0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
// The levels of one channel in the 6x6x6 cube.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// ---- Send line ----

int HexValue(char16_t c) {
    // Returns -1 for a non-hex character, so callers test for a negative value.
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Characters from `index` that make one character of `text` (2 for a surrogate pair, else 1).
qsizetype CharacterLength(const QString& text, qsizetype index) {
    // Counts 2 only when a high surrogate is directly followed by a low one; a lone half counts as
    // 1.
    if (index + 1 < text.size() && text.at(index).isHighSurrogate() &&
        text.at(index + 1).isLowSurrogate())
        return 2;
    return 1;
}

// Leaves bytes empty; errorStart >= 0 makes ok() false.
SendLineResult SendLineError(qsizetype start, qsizetype length, const QString& message) {
    SendLineResult result;
    result.errorStart = start;
    result.errorLength = length;
    result.errorMessage = message;
    return result;
}

SendLineResult ParseTextLine(const QString& text) {
    // The whole text is encoded once, and the loop reads encoded.at(i) with the same index as the
    // text, one byte per UTF-16 unit.
    const QByteArray encoded = ToCodePage(text);
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c != u'\\') {
            // ToCodePage writes '?' for a character without a byte.
            if (encoded.at(i) == '?' && c != u'?')
                return SendLineError(i, CharacterLength(text, i),
                                     QStringLiteral("Character not in the code page"));
            bytes.append(encoded.at(i));
            continue;
        }
        // A lone trailing backslash has nothing to escape.
        if (i + 1 == size)
            return SendLineError(i, 1, QStringLiteral("Backslash at the end"));
        switch (text.at(i + 1).unicode()) {
        case u'r':
            bytes.append('\r');
            break;
        case u'n':
            bytes.append('\n');
            break;
        case u't':
            bytes.append('\t');
            break;
        case u'\\':
            bytes.append('\\');
            break;
        case u'x': {
            // A missing digit past the end reads as -1, like a non-hex one.
            const int high = i + 2 < size ? HexValue(text.at(i + 2).unicode()) : -1;
            const int low = i + 3 < size ? HexValue(text.at(i + 3).unicode()) : -1;
            if (high < 0 || low < 0) {
                // The error spans from the backslash to the last character present, at most four.
                // For example, "\x4" at the end of the text gives last = i + 2 and length 3.
                const qsizetype last = qMin(i + 3, size - 1);
                return SendLineError(i, last - i + CharacterLength(text, last),
                                     QStringLiteral("\\x needs two hex digits"));
            }
            bytes.append(char(high << 4 | low));
            // Together with the ++i below and the loop's own ++i, this skips all four characters
            // of "\xNN".
            i += 2;
            break;
        }
        default:
            // Marks the backslash and the unknown character after it, both halves if it is a
            // surrogate pair.
            return SendLineError(i, 1 + CharacterLength(text, i + 1),
                                 QStringLiteral("Unknown escape"));
        }
        // Steps onto the escape letter; the loop's increment then moves past it.
        ++i;
    }
    SendLineResult result;
    result.bytes = bytes;
    return result;
}

SendLineResult ParseHexLine(const QString& text) {
    QByteArray bytes;
    // Every byte takes two digits, so half the text length is an upper bound.
    bytes.reserve(text.size() / 2);
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text.at(i).unicode();
        if (c == u' ' || c == u'\t') {
            ++i;
            continue;
        }
        // A group: hex digits up to the next space, tab or end.
        const qsizetype groupStart = i;
        int high = -1;
        // Digits pair up in the order they arrive: "0A1" appends 0x0A and leaves high set to 1.
        for (; i < size && text.at(i) != u' ' && text.at(i) != u'\t'; ++i) {
            const int value = HexValue(text.at(i).unicode());
            if (value < 0)
                return SendLineError(i, CharacterLength(text, i),
                                     QStringLiteral("Not a hex digit"));
            if (high < 0) {
                high = value;
            } else {
                bytes.append(char(high << 4 | value));
                high = -1;
            }
        }
        // An odd group is marked whole; for "0A1" the length is 3.
        if (high >= 0)
            return SendLineError(groupStart, i - groupStart,
                                 QStringLiteral("Odd number of hex digits"));
    }
    SendLineResult result;
    result.bytes = bytes;
    return result;
}

// ---- Timestamps ----

// Writes `value` as `digits` decimal digits at `p` (leading zeros); returns the end.
QChar* WriteDecimal(QChar* p, qint64 value, int digits) {
    // Fills from the right with value % 10, so only the lowest `digits` digits are written, with
    // leading zeros.
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = QLatin1Char(char('0' + value % 10));
        value /= 10;
    }
    return p + digits;
}

} // namespace

// ---- Hex rows ----

QString HexRow(QByteArrayView rowBytes, quint64 offset, int skip) {
    // Clamping skip to 0..16 and then limiting count keeps skip + count <= 16, as WriteHexRow
    // requires.
    skip = qBound(0, skip, kHexRowBytes);
    const qsizetype count = qMin<qsizetype>(rowBytes.size(), kHexRowBytes - skip);
    // The length is exact and WriteHexRow fills every character, so the string can start
    // uninitialised.
    QString row(HexRowLength(skip + count, offset), Qt::Uninitialized);
    WriteHexRow(row.data(), reinterpret_cast<const quint8*>(rowBytes.data()), count, offset,
                skip);
    return row;
}

void AppendHexRows(QByteArrayView bytes, quint64 offset, QString& out) {
    const auto* data = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype length = 0;
    // The first pass sums the exact length so that `out` is resized once. Each row uses its own
    // offset, since a later row may need one more offset digit; the + 1 is for the '\n'.
    for (qsizetype at = 0; at < size; at += kHexRowBytes)
        length += HexRowLength(qMin<qsizetype>(size - at, kHexRowBytes), offset + at) + 1;
    const qsizetype oldSize = out.size();
    out.resize(oldSize + length);
    QChar* p = out.data() + oldSize;
    for (qsizetype at = 0; at < size; at += kHexRowBytes) {
        p = WriteHexRow(p, data + at, qMin<qsizetype>(size - at, kHexRowBytes), offset + at);
        *p++ = u'\n';
    }
}

// ---- UTF-8 ----

void Utf8Decoder::decode(QByteArrayView bytes, QString& out) {
    // Each byte gives at most one UTF-16 unit, except that a sequence kept back from the last
    // call may add one U+FFFD, and a 4-byte sequence gives 2 units for its 4 bytes.
    const qsizetype oldSize = out.size();
    // This is the bound from the comment above; the string is trimmed to what was written at the
    // end.
    out.resize(oldSize + bytes.size() + 1);
    QChar* const begin = out.data();
    QChar* p = begin + oldSize;
    const auto* data = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const quint8 byte = data[i];
        // A lead byte is expected. 0x80..0xC1 and 0xF5..0xFF cannot start a valid sequence and
        // become U+FFFD at once.
        if (needed_ == 0) {
            ++i;
            if (byte < 0x80) {
                *p++ = QChar(char16_t(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed_ = 1;
                // Keeps only the payload bits of the lead byte; continuation bytes shift them
                // left.
                codePoint_ = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 would start an overlong form below A0; ED a surrogate from A0.
                if (byte == 0xE0)
                    lower_ = 0xA0;
                else if (byte == 0xED)
                    upper_ = 0x9F;
                needed_ = 2;
                codePoint_ = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 would start an overlong form below 90; F4 pass U+10FFFF from 90.
                if (byte == 0xF0)
                    lower_ = 0x90;
                else if (byte == 0xF4)
                    upper_ = 0x8F;
                needed_ = 3;
                codePoint_ = byte & 0x07;
            } else {
                *p++ = QChar(kReplacement);
            }
            continue;
        }
        // lower_ and upper_ narrow the range of the first continuation byte only. For example, E0
        // 80 fails because 80 < A0: it gives U+FFFD for E0, and 80 then gives a second one as a
        // stray byte.
        if (byte < lower_ || byte > upper_) {
            // The sequence is cut short; this byte is looked at again on its own.
            reset();
            *p++ = QChar(kReplacement);
            continue;
        }
        ++i;
        // After the first continuation byte, the range returns to 80..BF.
        lower_ = 0x80;
        upper_ = 0xBF;
        // Adds six bits per byte. For E2 82 AC: 0x02, then 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
        codePoint_ = codePoint_ << 6 | (byte & 0x3F);
        // seen_ counts continuation bytes; reaching needed_ completes the character.
        if (++seen_ == needed_) {
            p = WriteCodePoint(p, codePoint_);
            reset();
        }
    }
    out.resize(p - begin);
}

// A pending sequence has no more bytes to come, so it becomes one U+FFFD.
void Utf8Decoder::flush(QString& out) {
    if (needed_ > 0)
        out.append(QChar(kReplacement));
    reset();
}

// Restores the default continuation range; called after every finished or broken sequence so the
// next lead byte starts fresh.
void Utf8Decoder::reset() {
    codePoint_ = 0;
    needed_ = 0;
    seen_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
}

// ---- Control-character names ----

void AppendByteName(quint8 byte, QString& out) {
    const qsizetype oldSize = out.size();
    // Grows by the longest form, then trims to what WriteByteName wrote.
    out.resize(oldSize + kLongestName);
    QChar* const begin = out.data();
    out.resize(WriteByteName(begin + oldSize, byte) - begin);
}

void AppendByteNames(QByteArrayView bytes, QString& out) {
    const qsizetype oldSize = out.size();
    // Worst case: six characters per byte.
    out.resize(oldSize + kLongestName * bytes.size());
    QChar* const begin = out.data();
    QChar* p = begin + oldSize;
    for (const char byte : bytes)
        p = WriteByteName(p, quint8(byte));
    out.resize(p - begin);
}

// ---- ANSI escape sequences ----

void AnsiInterpreter::feed(QByteArrayView bytes, std::vector<AnsiRun>& runs) {
    // released_ is cleared along with runs, so held runs from an earlier feed can no longer be
    // read through text().
    runs.clear();
    released_.clear();
    const auto* data = reinterpret_cast<const quint8*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        if (state_ == State::Text) {
            // In text, memchr jumps to the next ESC. The bytes before it form one run with the
            // current attributes, and the ESC itself is consumed and appears in no run.
            const void* esc = std::memchr(data + i, kEsc, size_t(size - i));
            const qsizetype end = esc ? static_cast<const quint8*>(esc) - data : size;
            if (end > i)
                runs.push_back({i, end - i, attributes_});
            if (end == size)
                break;
            state_ = State::Escape;
            i = end + 1;
            continue;
        }
        const quint8 byte = data[i++];
        switch (state_) {
        case State::Text:
            break;
        case State::Escape:
            if (byte == kEsc)
                break; // a new ESC replaces the one before
            // String introducers keep ESC and the introducer in string_, so that if the string
            // proves to be none, all of it can be released as text.
            if (byte == '[')
                startCsi();
            else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
                state_ = State::String;
                string_.clear();
                string_.append(char(kEsc));
                string_.append(char(byte));
            } else if (byte >= 0x20 && byte <= 0x2F)
                state_ = State::EscapeIntermediate;
            else
                state_ = State::Text; // a final byte, or one that cannot follow ESC
            break;
        case State::EscapeIntermediate:
            if (byte == kEsc)
                state_ = State::Escape;
            else if (byte < 0x20 || byte > 0x2F)
                state_ = State::Text;
            break;
        case State::Csi:
            csiByte(byte);
            break;
        case State::String:
            // BEL ends the string; its bytes are dropped with no run.
            if (byte == 0x07) {
                state_ = State::Text;
            } else if (byte == kEsc) {
                state_ = State::StringEscape;
            } else if (byte == '\n') {
                // No string runs across a line: it was text, and so is the line feed.
                releaseString(runs);
                // Steps back so the line feed is read again in Text state and lands in an ordinary
                // run.
                --i;
            } else {
                string_.append(char(byte));
                // The - 2 leaves out the ESC and the introducer. One byte past kMaxStringBytes
                // releases the string as text.
                if (string_.size() - 2 > kMaxStringBytes)
                    releaseString(runs);
            }
            break;
        case State::StringEscape:
            if (byte == '\\') {
                state_ = State::Text;
            } else {
                // The ESC ended the string and starts a sequence of its own.
                state_ = State::Escape;
                // Steps back so this byte is read again in Escape state.
                --i;
            }
            break;
        }
    }
}

void AnsiInterpreter::releaseString(std::vector<AnsiRun>& runs) {
    // The run's start is where string_ will begin in released_. Several releases in one feed
    // therefore stack up in released_ in order.
    runs.push_back({released_.size(), string_.size(), attributes_, true});
    released_.append(string_);
    string_.clear();
    state_ = State::Text;
}

void AnsiInterpreter::reset() {
    string_.clear();
    state_ = State::Text;
    attributes_ = AnsiAttributes();
}

void AnsiInterpreter::startCsi() {
    state_ = State::Csi;
    // Clears the parameter count, colon bits and flags left by the previous CSI; parameters_
    // values are overwritten as they are added.
    parameterCount_ = 0;
    colonBefore_ = 0;
    parametersFull_ = false;
    notSgr_ = false;
}

void AnsiInterpreter::csiByte(quint8 byte) {
    // Digits build the last parameter, capped at 65535; a first digit creates parameter 0. After
    // the list is full, digits are ignored.
    if (byte >= '0' && byte <= '9') {
        if (parametersFull_)
            return;
        if (parameterCount_ == 0)
            parameters_[parameterCount_++] = 0;
        quint16& value = parameters_[parameterCount_ - 1];
        value = quint16(qMin(value * 10 + (byte - '0'), 65535));
    } else if (byte == ';' || byte == ':') {
        // A leading separator first opens an empty parameter, which counts as 0. For example,
        // "ESC[;1m" gives 0, 1.
        if (parameterCount_ == 0)
            parameters_[parameterCount_++] = 0;
        if (parameterCount_ == kMaxParameters) {
            parametersFull_ = true; // the numbers past the last one kept are dropped
        } else {
            // Bit n marks that the parameter about to be added at index n follows a colon.
            if (byte == ':')
                colonBefore_ |= 1u << parameterCount_;
            parameters_[parameterCount_++] = 0;
        }
    } else if (byte >= 0x3C && byte <= 0x3F) {
        notSgr_ = true; // a private marker: < = > ?
    } else if (byte >= 0x20 && byte <= 0x2F) {
        notSgr_ = true; // an intermediate byte
    } else if (byte >= 0x40 && byte <= 0x7E) {
        // Only a plain 'm' applies; any other final byte just ends the sequence.
        if (byte == 'm' && !notSgr_)
            applySgr();
        state_ = State::Text;
    } else if (byte == kEsc) {
        state_ = State::Escape;
    } else {
        state_ = State::Text;
    }
}

void AnsiInterpreter::applySgr() {
    if (parameterCount_ == 0) {
        attributes_ = AnsiAttributes();
        return;
    }
    const int count = parameterCount_;
    int i = 0;
    while (i < count) {
        // A parameter and the ones joined to it by colons form one group.
        int groupEnd = i + 1;
        // The group extends while the next parameter's colon bit is set. For example, 38:5:196 has
        // bits 1 and 2 set, giving a group of 3 with rest 2.
        while (groupEnd < count && (colonBefore_ >> groupEnd & 1u))
            ++groupEnd;
        const int value = parameters_[i];
        if (groupEnd - i > 1) {
            // Only colours come with colons here: 38:5:n, 38:2:r:g:b or 38:2:space:r:g:b.
            const int rest = groupEnd - i - 1;
            if (value == 38 || value == 48)
                applyExtendedColor(value == 38 ? attributes_.foreground : attributes_.background,
                                   parameters_.data() + i + 1, rest, rest == 5);
            i = groupEnd;
            continue;
        }
        ++i;
        if (value == 0) {
            attributes_ = AnsiAttributes();
        } else if (value == 1) {
            attributes_.bold = true;
        } else if (value == 22) {
            attributes_.bold = false;
        } else if (value >= 30 && value <= 37) {
            attributes_.foreground = AnsiColor::palette(value - 30);
        } else if (value >= 90 && value <= 97) {
            attributes_.foreground = AnsiColor::palette(value - 90 + 8);
        } else if (value >= 40 && value <= 47) {
            attributes_.background = AnsiColor::palette(value - 40);
        } else if (value >= 100 && value <= 107) {
            attributes_.background = AnsiColor::palette(value - 100 + 8);
        } else if (value == 39) {
            attributes_.foreground = AnsiColor();
        } else if (value == 49) {
            attributes_.background = AnsiColor();
        } else if (value == 38 || value == 48) {
            const int used =
                applyExtendedColor(value == 38 ? attributes_.foreground : attributes_.background,
                                   parameters_.data() + i, count - i, false);
            // An unreadable extended colour stops the rest of the list; changes made earlier in
            // the list stay.
            if (used < 0)
                return;
            i += used;
        }
    }
}

int AnsiInterpreter::applyExtendedColor(AnsiColor& target, const quint16* values, int count,
                                        bool withColorSpace) {
    if (count < 1)
        return -1;
    // 5;n selects a palette entry. n above 255 leaves the colour unchanged but still uses both
    // values.
    if (values[0] == 5) {
        if (count < 2)
            return -1;
        if (values[1] <= 255)
            target = AnsiColor::palette(values[1]);
        return 2;
    }
    if (values[0] == 2) {
        // Index of red: 2;r;g;b needs 4 values, and 2;space;r;g;b needs 5.
        const int first = withColorSpace ? 2 : 1;
        if (count < first + 3)
            return -1;
        const int red = values[first];
        const int green = values[first + 1];
        const int blue = values[first + 2];
        if (red <= 255 && green <= 255 && blue <= 255)
            target = AnsiColor::rgb(red, green, blue);
        return first + 3;
    }
    return -1;
}

QColor ToQColor(const AnsiColor& color, const QColor& fallback) {
    switch (color.kind) {
    case AnsiColor::Kind::Palette:
        return PaletteColor(int(color.value));
    case AnsiColor::Kind::Rgb:
        return QColor(QRgb(color.value));
    case AnsiColor::Kind::Default:
        break;
    }
    return fallback;
}

QColor PaletteColor(int index) {
    if (index < 0 || index > 255)
        return QColor();
    if (index < 16)
        return QColor(kStandardColors[index]);
    // Cube coordinates in base 6. For example, 196 gives cube 180 → levels 5, 0, 0, which is (255,
    // 0, 0).
    if (index < 232) {
        const int cube = index - 16;
        return QColor(kCubeLevels[cube / 36], kCubeLevels[cube / 6 % 6], kCubeLevels[cube % 6]);
    }
    // The 24 greys run from 8 to 238 in steps of 10; entry 255 gives 238.
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

// ---- Send line ----

SendLineResult ParseSendLine(const QString& text, SendLineMode mode) {
    return mode == SendLineMode::Hex ? ParseHexLine(text) : ParseTextLine(text);
}

// ---- Timestamps ----

void AppendTimeOfDay(qint64 msecsSinceMidnight, QString& out) {
    constexpr qint64 kDay = 24 * 60 * 60 * 1000;
    // % keeps the sign, so a negative value is moved up by a day. For example, -1000 shows as
    // 23:59:59.000.
    qint64 msecs = msecsSinceMidnight % kDay;
    if (msecs < 0)
        msecs += kDay;
    const qsizetype oldSize = out.size();
    // 13 is the 12 characters of "HH:MM:SS.mmm" plus the trailing space.
    out.resize(oldSize + 13);
    QChar* p = out.data() + oldSize;
    p = WriteDecimal(p, msecs / 3600000, 2);
    *p++ = u':';
    p = WriteDecimal(p, msecs / 60000 % 60, 2);
    *p++ = u':';
    p = WriteDecimal(p, msecs / 1000 % 60, 2);
    *p++ = u'.';
    p = WriteDecimal(p, msecs % 1000, 3);
    *p = u' ';
}

void AppendTimeOfDay(const QTime& time, QString& out) {
    AppendTimeOfDay(time.isValid() ? time.msecsSinceStartOfDay() : 0, out);
}

void AppendElapsed(qint64 msecs, QString& out) {
    if (msecs < 0)
        msecs = 0;
    const qint64 seconds = msecs / 1000;
    // Counts the decimal digits of the whole seconds, at least 1. For example, 12345 ms is 12 s, 2
    // digits, giving "+12.345 ".
    int digits = 1;
    for (qint64 rest = seconds / 10; rest > 0; rest /= 10)
        ++digits;
    const qsizetype oldSize = out.size();
    // The sizes are the '+', the seconds, ".mmm" and the trailing space.
    out.resize(oldSize + 1 + digits + 4 + 1);
    QChar* p = out.data() + oldSize;
    *p++ = u'+';
    p = WriteDecimal(p, seconds, digits);
    *p++ = u'.';
    p = WriteDecimal(p, msecs % 1000, 3);
    *p = u' ';
}
