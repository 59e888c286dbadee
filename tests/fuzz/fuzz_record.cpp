// Terminal records and navigator keys from arbitrary bytes: the record reader, the record
// writer, the key classification, key numbering and the numeric fields.

#include "fuzzcheck.h"
#include "model/codepage.h"
#include "model/terminalrecord.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

void CheckRecordReading(const QString& record) {
    const QStringList fields = SplitRecord(record);
    FUZZ_CHECK(!fields.isEmpty());
    // Reading and writing back gives the same line, byte for byte.
    FUZZ_CHECK(ComposeRecord(fields) == record);

    const RecordKind kind = KindOfRecord(record);
    const bool serial = fields.first() == kSerialKind && fields.size() == kSerialFieldCount;
    const bool ethernet = fields.first() == kEthernetKind && fields.size() == kEthernetFieldCount;
    FUZZ_CHECK((kind == RecordKind::Serial) == serial);
    FUZZ_CHECK((kind == RecordKind::Ethernet) == ethernet);
    FUZZ_CHECK(IsValidRecord(record) == (serial || ethernet));
}

// The input cut at NUL bytes gives the fields of a record that a writer composes.
void CheckRecordWriting(const QString& text) {
    QStringList fields = text.split(QChar(0));
    const bool anyBar = text.contains(kRecordSeparator);
    const QString record = ComposeRecord(fields);
    if (!anyBar) {
        // Fields without "|" come back as they were written.
        FUZZ_CHECK(SplitRecord(record) == fields);
        const bool valid = (fields.first() == kSerialKind && fields.size() == kSerialFieldCount) ||
                           (fields.first() == kEthernetKind && fields.size() == kEthernetFieldCount);
        FUZZ_CHECK(IsValidRecord(record) == valid);
    }
    // Whatever a name holds, a record composed around it either reads back whole or is invalid.
    fields = {kSerialKind, text, QStringLiteral("COM1"), QStringLiteral("9600"),
              QStringLiteral("8"), QStringLiteral("1"), QStringLiteral("NONE"),
              QStringLiteral("NONE"), QStringLiteral("ASCII <CR>"),
              QStringLiteral("ASCII <CR+LF>"), QStringLiteral("1"), QStringLiteral("-1"),
              QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("0")};
    const QString serial = ComposeRecord(fields);
    FUZZ_CHECK(IsValidRecord(serial) == !anyBar);
    if (!anyBar)
        FUZZ_CHECK(SplitRecord(serial).at(SerialField::Name) == text);
}

void CheckNodeKey(const QString& key) {
    const qint16 code = ClassifyNodeKey(key);
    FUZZ_CHECK(code >= NodeKeyCode::None && code <= NodeKeyCode::SerialProperty);
    const QChar first = key.isEmpty() ? QChar() : key.front();
    const bool property = key.contains(QLatin1String("|P"));
    switch (code) {
    case NodeKeyCode::EthernetGroup:
        FUZZ_CHECK(key == kEthernetKind);
        break;
    case NodeKeyCode::SerialGroup:
        FUZZ_CHECK(key == kSerialKind);
        break;
    case NodeKeyCode::EthernetTerminal:
    case NodeKeyCode::SerialTerminal:
        FUZZ_CHECK(!property && key != kSerialKind && key != kEthernetKind);
        FUZZ_CHECK(first == (code == NodeKeyCode::SerialTerminal ? u'S' : u'E'));
        break;
    case NodeKeyCode::EthernetProperty:
    case NodeKeyCode::SerialProperty:
        FUZZ_CHECK(property && key != kSerialKind && key != kEthernetKind);
        FUZZ_CHECK(first == (code == NodeKeyCode::SerialProperty ? u'S' : u'E'));
        break;
    default:
        FUZZ_CHECK(key != kSerialKind && key != kEthernetKind);
        FUZZ_CHECK(first != u'E' && first != u'S');
        break;
    }
}

// Lines of the input as existing node keys: the next number is above every number in use.
void CheckNumbering(const QString& text) {
    const QStringList keys = text.split(u'\n');
    for (const QChar letter : {QChar(u'S'), QChar(u'E')}) {
        const int next = NextTerminalNumber(keys, letter);
        FUZZ_CHECK(next >= 1);
        for (const QString& key : keys) {
            if (key.isEmpty() || key.front() != letter)
                continue;
            bool ok = false;
            const int n = key.section(kRecordSeparator, 0, 0).mid(1).toInt(&ok);
            if (ok)
                FUZZ_CHECK(next > n || n == std::numeric_limits<int>::max());
        }
    }
}

// Numeric fields: a number read from a record is finite, and what the writer makes of it
// reads back as the same single-precision value.
void CheckNumbers(const QString& text) {
    const double value = RecordNumber(text, -1);
    FUZZ_CHECK(std::isfinite(static_cast<float>(value)));
    const QString written = FormatRecordNumber(value);
    FUZZ_CHECK(!written.isEmpty() && !written.contains(kRecordSeparator));
    const double back = RecordNumber(written, std::nan(""));
    FUZZ_CHECK(std::isfinite(static_cast<float>(back)));
    FUZZ_CHECK(static_cast<float>(back) == static_cast<float>(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = FromCodePage(bytes);
    // Bytes -> text -> bytes is the identity for every byte value.
    FUZZ_CHECK(ToCodePage(text) == bytes);

    CheckRecordReading(text);
    CheckRecordWriting(text);
    CheckNodeKey(text);
    CheckNumbering(text);
    CheckNumbers(text);
    return 0;
}
