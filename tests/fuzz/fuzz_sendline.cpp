// A typed send line (the input as UTF-8) read as text with escapes and as hex. Nothing may
// crash; an error points inside the line; and the bytes either reading gives, written back as
// a hex line, read back as the same bytes.

#include "fuzzcheck.h"
#include "text/viewformat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace {

// `bytes` as a hex line, as a user would type it: "0A 1b ff", the case and spacing chosen by
// `style`.
QString HexLine(const QByteArray& bytes, quint8 style) {
    QByteArray hex = bytes.toHex(style & 1 ? ' ' : '\0');
    if (style & 2)
        hex = hex.toUpper();
    if (!(style & 1) && (style & 4) && !hex.isEmpty())
        hex = "\t " + hex + " ";
    return QString::fromLatin1(hex);
}

void Check(const QString& text, SendLineMode mode, quint8 style) {
    const SendLineResult result = ParseSendLine(text, mode);
    if (!result.ok()) {
        FUZZ_CHECK(result.bytes.isEmpty());
        FUZZ_CHECK(result.errorStart < text.size());
        FUZZ_CHECK(result.errorLength >= 1);
        FUZZ_CHECK(result.errorStart + result.errorLength <= text.size());
        FUZZ_CHECK(!result.errorMessage.isEmpty());
        return;
    }
    // Text: each character gives at most one byte; hex: two digits give one.
    FUZZ_CHECK(result.bytes.size() <= text.size());
    const SendLineResult again = ParseSendLine(HexLine(result.bytes, style), SendLineMode::Hex);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.bytes == result.bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const quint8 style = data[0];
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    Check(text, SendLineMode::Text, style);
    Check(text, SendLineMode::Hex, style);
    // Raw bytes straight into a hex line round-trip too.
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const SendLineResult back = ParseSendLine(HexLine(raw, style), SendLineMode::Hex);
    FUZZ_CHECK(back.ok() && back.bytes == raw);
    return 0;
}
