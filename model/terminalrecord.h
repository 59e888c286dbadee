#pragma once

#include <QString>
#include <QStringList>

// A terminal record is one line of text, fields joined by "|" with no quoting.
// Serial records have 16 fields, Ethernet records 13; anything else is invalid.

inline const QString kSerialKind = QStringLiteral("SERIAL");
inline const QString kEthernetKind = QStringLiteral("ETHERNET");
constexpr int kSerialFieldCount = 16;
constexpr int kEthernetFieldCount = 13;
inline const QString kRecordSeparator = QStringLiteral("|");

// Field indexes of a serial record.
namespace SerialField {
enum : int { Kind, Name, Port, Speed, DataBits, StopBits, Parity, Handshake, ModeTx, ModeRx,
             LocalEcho, Top, Left, Width, Height, State };
}
// Field indexes of an Ethernet record.
namespace EthernetField {
enum : int { Kind, Name, Protocol, IpAddress, PortNumber, ModeTx, ModeRx, LocalEcho, Top, Left,
             Width, Height, State };
}

enum class RecordKind { Invalid, Serial, Ethernet };

QStringList SplitRecord(const QString& record);
// True when `field` can stand in a record: it holds neither the separator nor a line break
// (which would split the record over two lines of the settings file).
bool IsStorableField(const QString& field);
QString ComposeRecord(const QStringList& fields);
// The kind of a record: Serial or Ethernet only when the kind tag and field count both match.
RecordKind KindOfRecord(const QString& record);
inline bool IsValidRecord(const QString& record) {
    return KindOfRecord(record) != RecordKind::Invalid;
}

// Navigator node keys: "ETHERNET" 1, "SERIAL" 2, "E<n>" 3, "S<n>" 4, "E<n>|P<k>" 5,
// "S<n>|P<k>" 6, anything else 0.
namespace NodeKeyCode {
enum : qint16 { None = 0, EthernetGroup = 1, SerialGroup = 2, EthernetTerminal = 3,
                SerialTerminal = 4, EthernetProperty = 5, SerialProperty = 6 };
}
qint16 ClassifyNodeKey(const QString& key);
// True for the key of a terminal node (codes 3 and 4).
inline bool IsTerminalNodeKey(const QString& key) {
    const qint16 code = ClassifyNodeKey(key);
    return code == NodeKeyCode::EthernetTerminal || code == NodeKeyCode::SerialTerminal;
}

// The number for a new terminal key of `letter` ('S' or 'E'): one more than the highest
// number among the keys starting with that letter (the part before the first "|", less the
// letter, read as a decimal number; a part that is no number counts as 0).
int NextTerminalNumber(const QStringList& existingKeys, QChar letter);

// A numeric record or settings field: the number, or `notSet` when the text is no number.
double RecordNumber(const QString& field, double notSet);
// The shortest decimal text of a single-precision number ("-1", "13000", "7.5").
QString FormatRecordNumber(double value);
