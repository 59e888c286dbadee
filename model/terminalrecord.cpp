#include "model/terminalrecord.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {
// The smallest magnitude that no longer rounds to a finite single-precision number.
constexpr double kBeyondSingle = 0x1.ffffffp127;
} // namespace

QStringList SplitRecord(const QString& record) {
    return record.split(kRecordSeparator);
}

bool IsStorableField(const QString& field) {
    return !field.contains(kRecordSeparator) && !field.contains(u'\r') && !field.contains(u'\n');
}

QString ComposeRecord(const QStringList& fields) {
    return fields.join(kRecordSeparator);
}

RecordKind KindOfRecord(const QString& record) {
    const QStringList fields = SplitRecord(record);
    if (fields.first() == kSerialKind && fields.size() == kSerialFieldCount)
        return RecordKind::Serial;
    if (fields.first() == kEthernetKind && fields.size() == kEthernetFieldCount)
        return RecordKind::Ethernet;
    return RecordKind::Invalid;
}

qint16 ClassifyNodeKey(const QString& key) {
    if (key == kEthernetKind)
        return NodeKeyCode::EthernetGroup;
    if (key == kSerialKind)
        return NodeKeyCode::SerialGroup;
    const QChar first = key.isEmpty() ? QChar() : key.front();
    if (key.contains(QLatin1String("|P"))) {
        if (first == u'E')
            return NodeKeyCode::EthernetProperty;
        if (first == u'S')
            return NodeKeyCode::SerialProperty;
        return NodeKeyCode::None;
    }
    if (first == u'E')
        return NodeKeyCode::EthernetTerminal;
    if (first == u'S')
        return NodeKeyCode::SerialTerminal;
    return NodeKeyCode::None;
}

int NextTerminalNumber(const QStringList& existingKeys, QChar letter) {
    int highest = 0;
    for (const QString& key : existingKeys) {
        if (key.isEmpty() || key.front() != letter)
            continue;
        bool ok = false;
        const int n = key.section(kRecordSeparator, 0, 0).mid(1).toInt(&ok);
        if (ok && n > highest)
            highest = n;
    }
    // The largest int has no successor; no navigator comes near it, but the number must not
    // overflow.
    return highest < std::numeric_limits<int>::max() ? highest + 1 : highest;
}

double RecordNumber(const QString& field, double notSet) {
    bool ok = false;
    const double value = field.trimmed().toDouble(&ok);
    // The fields hold single-precision numbers: a value beyond that range counts as not set
    // rather than turning into an infinity that would be written back as "inf".
    return ok && std::fabs(value) < kBeyondSingle ? value : notSet;
}

QString FormatRecordNumber(double value) {
    if (!(std::fabs(value) < kBeyondSingle))
        return QStringLiteral("-1");
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, static_cast<float>(value), std::chars_format::fixed);
    if (result.ec != std::errc())
        return QStringLiteral("-1");
    return QString::fromLatin1(text, int(result.ptr - text));
}
