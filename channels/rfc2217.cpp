/*
 * Builds and reads the Telnet byte stream of RFC 2217. Its functions make IAC-escaped data and
 * COM-PORT-OPTION subnegotiations, convert serial settings to their wire values and back, and
 * parse or format "host:port" servers. Decoder is a state machine whose state_, verb_ and sub_
 * last between feed calls, so a command split across network reads is finished by the next chunk.
 * reset returns it to plain data.
 */
#include "channels/rfc2217.h"

#include <QStringList>

#include <algorithm>

namespace Rfc2217 {

// Doubles each IAC byte so that data is never read as a command: "A IAC B" becomes "A IAC IAC B".
// Data without IAC is returned unchanged.
QByteArray EscapeData(const QByteArray& data) {
    if (!data.contains(char(kIac)))
        return data;
    QByteArray escaped;
    escaped.reserve(data.size() + data.count(char(kIac)));
    for (const char byte : data) {
        escaped.append(byte);
        if (quint8(byte) == kIac)
            escaped.append(byte);
    }
    return escaped;
}

QByteArray Negotiation(quint8 verb, quint8 option) {
    const char bytes[] = {char(kIac), char(verb), char(option)};
    return QByteArray(bytes, 3);
}

// Frames IAC SB COM-PORT-OPTION command value IAC SE. Only the value is escaped; the framing bytes
// are not.
QByteArray ComPortCommand(quint8 command, const QByteArray& value) {
    QByteArray bytes;
    bytes.append(char(kIac)).append(char(kSb)).append(char(kComPortOption)).append(char(command));
    bytes.append(EscapeData(value));
    bytes.append(char(kIac)).append(char(kSe));
    return bytes;
}

// Four bytes, most significant first: 9600 becomes 00 00 25 80.
QByteArray SetBaudRate(quint32 bitsPerSecond) {
    const char value[] = {char(bitsPerSecond >> 24), char(bitsPerSecond >> 16),
                          char(bitsPerSecond >> 8), char(bitsPerSecond)};
    return ComPortCommand(kSetBaudRate, QByteArray(value, 4));
}

QByteArray SetDataSize(int dataBits) {
    const quint8 value = dataBits >= 5 && dataBits <= 8 ? quint8(dataBits) : 0;
    return ComPortCommand(kSetDataSize, QByteArray(1, char(value)));
}

// The value is the letter's place in "NOEMS" plus one (N 1, O 2, E 3, M 4, S 5). Any other letter,
// lower case included, sends 0.
QByteArray SetParity(QChar letter) {
    const int at = QStringLiteral("NOEMS").indexOf(letter);
    return ComPortCommand(kSetParity, QByteArray(1, char(at < 0 ? 0 : at + 1)));
}

// "1" sends 1, "2" sends 2, "1.5" sends 3, and any other text sends 0. StopBitsText maps these
// back.
QByteArray SetStopSize(const QString& stopBits) {
    quint8 value = 0;
    if (stopBits == QLatin1String("1"))
        value = 1;
    else if (stopBits == QLatin1String("2"))
        value = 2;
    else if (stopBits == QLatin1String("1.5"))
        value = 3;
    return ComPortCommand(kSetStopSize, QByteArray(1, char(value)));
}

QByteArray SetControl(quint8 value) {
    return ComPortCommand(kSetControl, QByteArray(1, char(value)));
}

QByteArray SetModemStateMask(quint8 mask) {
    return ComPortCommand(kSetModemStateMask, QByteArray(1, char(mask)));
}

QByteArray SetLineStateMask(quint8 mask) {
    return ComPortCommand(kSetLineStateMask, QByteArray(1, char(mask)));
}

QByteArray PurgeData(quint8 which) {
    return ComPortCommand(kPurgeData, QByteArray(1, char(which)));
}

// Names each error bit that is set, in a fixed order, joined by ", ". The result is empty when no
// bit is set.
QString DescribeLineErrors(quint8 lineState) {
    static const struct {
        quint8 bit;
        const char* words;
    } kErrors[] = {{kBreakDetected, "break"},
                   {kFramingError, "framing error"},
                   {kParityError, "parity error"},
                   {kOverrunError, "overrun"}};
    QStringList found;
    for (const auto& error : kErrors) {
        if (lineState & error.bit)
            found.append(QLatin1String(error.words));
    }
    return found.join(QStringLiteral(", "));
}

// Handshaking 1 maps to XON/XOFF, 2 and 3 map to hardware flow control, and any other value maps
// to none.
quint8 FlowControlOf(int handshaking) {
    switch (handshaking) {
    case 1:
        return kXonXoffFlowControl;
    case 2:
    case 3:
        return kHardwareFlowControl;
    default:
        return kNoFlowControl;
    }
}

// The inverse of SetParity: 3 gives 'E', and a value outside 1..5 gives a null QChar.
QChar ParityLetter(quint8 value) {
    return value >= 1 && value <= 5 ? QChar(u"NOEMS"[value - 1]) : QChar();
}

QString StopBitsText(quint8 value) {
    switch (value) {
    case 1:
        return QStringLiteral("1");
    case 2:
        return QStringLiteral("2");
    case 3:
        return QStringLiteral("1.5");
    default:
        return QString();
    }
}

// Reads big-endian from at most the first four bytes and ignores the rest. 25 80 gives 9600, and
// empty input gives 0.
quint32 NumberOf(const QByteArray& bytes) {
    quint32 number = 0;
    for (int i = 0; i < bytes.size() && i < 4; ++i)
        number = (number << 8) | quint8(bytes.at(i));
    return number;
}

// The last colon splits the host from the port, so a bracketed v6 address keeps its colons:
// "[fe80::1]:2000" gives host fe80::1, port 2000. Refused: no colon or one at the start, a bare v6
// address, an empty host, whitespace or stray brackets in the host, and a port that is not a
// number in 1..65535. `host` and `port` may be null to only check the text.
bool ParseServer(const QString& text, QString* host, quint16* port) {
    const QString trimmed = text.trimmed();
    const int colon = trimmed.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString name = trimmed.left(colon);
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    else if (name.contains(u':'))
        return false; // a bare v6 address: which colon ends it is unclear
    bool ok = false;
    const uint number = trimmed.mid(colon + 1).toUInt(&ok);
    const bool odd = std::any_of(name.cbegin(), name.cend(),
                                 [](QChar c) { return c.isSpace() || c == u'[' || c == u']'; });
    if (name.isEmpty() || odd || !ok || number < 1 || number > 65535)
        return false;
    if (host)
        *host = name;
    if (port)
        *port = quint16(number);
    return true;
}

// A host with a colon is bracketed again, so the output parses back through ParseServer.
QString FormatServer(const QString& host, quint16 port) {
    // One arg() call: a host may hold "%2" itself (a v6 zone number).
    return (host.contains(u':') ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
        .arg(host, QString::number(port));
}

void Decoder::reset() {
    state_ = State::Data;
    verb_ = 0;
    sub_.clear();
}

// The first byte of a subnegotiation is its option and the rest is its value. An empty one (IAC SB
// IAC SE) adds no command.
void Decoder::endSub(QList<Command>* commands) {
    if (!sub_.isEmpty())
        commands->append({kSb, quint8(sub_.at(0)), sub_.mid(1)});
    sub_.clear();
}

// Splits a chunk into data, appended to `data`, and commands, appended to `commands`. The state
// carries over to the next chunk.
void Decoder::feed(const QByteArray& chunk, QByteArray* data, QList<Command>* commands) {
    const char* bytes = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype i = 0;
    while (i < size) {
        if (state_ == State::Data) {
            // Runs of plain data are copied in one piece.
            const qsizetype start = i;
            while (i < size && quint8(bytes[i]) != kIac)
                ++i;
            data->append(bytes + start, i - start);
            if (i < size) {
                state_ = State::Iac;
                ++i;
            }
            continue;
        }
        const quint8 byte = quint8(bytes[i++]);
        switch (state_) {
        case State::Data:
            break;
        case State::Iac:
            if (byte == kIac) {
                data->append(char(kIac));
                state_ = State::Data;
            } else if (byte == kSb) {
                sub_.clear();
                state_ = State::Sub;
            } else if (byte >= kWill && byte <= kDont) {
                verb_ = byte;
                state_ = State::Option;
            } else {
                commands->append({byte, 0, {}});
                state_ = State::Data;
            }
            break;
        case State::Option:
            commands->append({verb_, byte, {}});
            state_ = State::Data;
            break;
        case State::Sub:
            if (byte == kIac)
                state_ = State::SubIac;
            else if (sub_.size() < kMaxValue)
                sub_.append(char(byte));
            break;
        case State::SubIac:
            if (byte == kIac) {
                if (sub_.size() < kMaxValue)
                    sub_.append(char(kIac));
                state_ = State::Sub;
            } else if (byte == kSe) {
                endSub(commands);
                state_ = State::Data;
            } else {
                // A command inside a subnegotiation ends it; the command counts on its own.
                endSub(commands);
                // Stepping back lets State::Iac read this byte again as the start of its command.
                // i was increased at the read above, so it never goes below zero.
                state_ = State::Iac;
                --i;
            }
            break;
        }
    }
}

} // namespace Rfc2217
