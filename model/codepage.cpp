/*
 * Converts between Windows-1252 bytes and QString. Bytes below 0x80 and from 0xA0 up keep their
 * value as the code point, and the 32 bytes from 0x80 to 0x9F go through one table: decoding
 * indexes it directly, and encoding searches it. FirstUnencodable uses the same ByteOf test as
 * ToCodePage, so the index it returns is where ToCodePage would write '?'.
 */
#include "model/codepage.h"

namespace {

// Unicode code points of the bytes 0x80 to 0x9F in Windows-1252.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The byte of a character; -1 when the code page has none.
int ByteOf(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    // A linear search of the 32 entries. A match returns its position plus 0x80, so the entry at
    // index 3 gives byte 0x83.
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == c)
            return 0x80 + i;
    }
    return -1;
}

char ByteForChar(char16_t c) {
    const int byte = ByteOf(c);
    return byte < 0 ? '?' : static_cast<char>(byte);
}

} // namespace

QString FromCodePage(const QByteArray& bytes) {
    // Each byte gives exactly one QChar, so every uninitialised slot is filled by the loop.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *out++ = QChar(u >= 0x80 && u < 0xA0 ? kHighControls[u - 0x80] : char16_t(u));
    }
    return text;
}

QByteArray ToCodePage(const QString& text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (const QChar c : text)
        *out++ = ByteForChar(c.unicode());
    return bytes;
}

qsizetype FirstUnencodable(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (ByteOf(text.at(i).unicode()) < 0)
            return i;
    }
    return -1;
}
