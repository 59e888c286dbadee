#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The bytes of a Telnet connection to an RFC 2217 server (a remote serial port): the commands
// a client sends to set the port up, the escaping of data, and a decoder that splits what the
// server sends into data and Telnet commands. Pure functions and one small state machine; no
// I/O.
namespace Rfc2217 {

// Telnet command bytes and the options a client of a remote serial port uses.
enum : quint8 {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIac = 255,
};
enum : quint8 { kBinary = 0, kSuppressGoAhead = 3, kComPortOption = 44 };

// COM-PORT-OPTION commands as the client sends them; the server answers with the same command
// plus kServerOffset.
enum : quint8 {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kNotifyLineState = 6,
    kNotifyModemState = 7,
    kFlowControlSuspend = 8,
    kFlowControlResume = 9,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
};
constexpr quint8 kServerOffset = 100;

// PURGE-DATA values: the server's receive buffer, its transmit buffer, or both.
enum : quint8 { kPurgeReceive = 1, kPurgeTransmit = 2, kPurgeBoth = 3 };

// The NOTIFY-LINESTATE bits that tell of trouble on the line.
enum : quint8 {
    kOverrunError = 0x02,
    kParityError = 0x04,
    kFramingError = 0x08,
    kBreakDetected = 0x10,
    kLineErrors = kOverrunError | kParityError | kFramingError | kBreakDetected,
};

// SET-CONTROL values.
enum : quint8 {
    kNoFlowControl = 1,
    kXonXoffFlowControl = 2,
    kHardwareFlowControl = 3,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsOn = 11,
    kRtsOff = 12,
};

// The input lines in NOTIFY-MODEMSTATE (the lower four bits say which of them changed).
enum : quint8 { kCtsState = 0x10, kDsrState = 0x20, kRiState = 0x40, kDcdState = 0x80 };

// Data as it goes on the wire: every 0xFF doubled.
QByteArray EscapeData(const QByteArray& data);

// IAC verb option, such as IAC WILL BINARY.
QByteArray Negotiation(quint8 verb, quint8 option);

// IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
QByteArray ComPortCommand(quint8 command, const QByteArray& value);

// The commands that set the remote port up. Parity is a letter of "NOEMS", stop bits one of
// "1", "2", "1.5", data bits 5 to 8; anything else is sent as 0 ("tell me the current value").
QByteArray SetBaudRate(quint32 bitsPerSecond);
QByteArray SetDataSize(int dataBits);
QByteArray SetParity(QChar letter);
QByteArray SetStopSize(const QString& stopBits);
QByteArray SetControl(quint8 value);
QByteArray SetModemStateMask(quint8 mask);
QByteArray SetLineStateMask(quint8 mask);
QByteArray PurgeData(quint8 which);

// The line errors of a NOTIFY-LINESTATE value in words ("break, framing error"); empty when
// it holds none.
QString DescribeLineErrors(quint8 lineState);

// The flow control of a handshake 0 to 3 (none, XON/XOFF, RTS/CTS, both). The protocol knows
// one kind at a time, so "both" asks for RTS/CTS.
quint8 FlowControlOf(int handshaking);

// The parity letter ('N', 'O', 'E', 'M', 'S') of a SET-PARITY value, the stop-bits text of a
// SET-STOPSIZE value; a null QChar or empty text for a value outside the protocol.
QChar ParityLetter(quint8 value);
QString StopBitsText(quint8 value);
// A big-endian number of up to four bytes (the value of SET-BAUDRATE); 0 when empty.
quint32 NumberOf(const QByteArray& bytes);

// "host:port" (or "[v6 address]:port") split into its parts; false when either is missing,
// the host holds a space or a bracket of its own, or the port is no whole number 1 to 65535.
bool ParseServer(const QString& text, QString* host, quint16* port);
// The text ParseServer reads back as `host` and `port`: "host:port", "[v6 address]:port".
QString FormatServer(const QString& host, quint16 port);

// One Telnet command the server sent: IAC WILL/WONT/DO/DONT option, a subnegotiation
// IAC SB option value IAC SE (verb kSb, value unescaped), or any other two-byte command
// (option 0).
struct Command {
    quint8 verb = 0;
    quint8 option = 0;
    QByteArray value;
    bool operator==(const Command& other) const {
        return verb == other.verb && option == other.option && value == other.value;
    }
};

// Splits a byte stream from the server into data and commands. Chunks may end anywhere, in
// the middle of an IAC sequence too: the decoder carries what is unfinished to the next call.
class Decoder {
public:
    // A subnegotiation longer than this keeps only its first bytes (no server sends one).
    static constexpr int kMaxValue = 256;

    // Appends the data bytes of `chunk` to `data` and its complete commands to `commands`.
    void feed(const QByteArray& chunk, QByteArray* data, QList<Command>* commands);
    void reset();

private:
    enum class State { Data, Iac, Option, Sub, SubIac };
    void endSub(QList<Command>* commands);

    State state_ = State::Data;
    quint8 verb_ = 0;
    QByteArray sub_; // the option and value of the subnegotiation under way
};

} // namespace Rfc2217
