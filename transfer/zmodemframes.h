#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// The ZMODEM wire format: headers, data subpackets and the ZDLE escaping both share.
namespace Zmodem {

constexpr char kPad = '*';
constexpr char kDle = 0x18; // ZDLE, the same byte as CAN
constexpr char kBs = 0x08;

// How a header is framed: hex text, binary with CRC-16, binary with CRC-32.
enum class HeaderFormat : char { Bin16 = 'A', Hex = 'B', Bin32 = 'C' };

enum FrameType : quint8 {
    ZRQINIT = 0,
    ZRINIT = 1,
    ZSINIT = 2,
    ZACK = 3,
    ZFILE = 4,
    ZSKIP = 5,
    ZNAK = 6,
    ZABORT = 7,
    ZFIN = 8,
    ZRPOS = 9,
    ZDATA = 10,
    ZEOF = 11,
    ZFERR = 12,
    ZCRC = 13,
    ZCHALLENGE = 14,
    ZCOMPL = 15,
    ZCAN = 16,
    ZFREECNT = 17,
    ZCOMMAND = 18,
    ZSTDERR = 19,
};

// How a data subpacket ends: end of frame (no reply), frame goes on (no reply), frame goes on
// and the receiver answers ZACK, end of frame and the receiver answers ZACK.
enum class SubpacketEnd : char { Crce = 'h', Crcg = 'i', Crcq = 'j', Crcw = 'k' };

// ZRINIT capability flags (ZF0).
enum ReceiverFlags : quint8 {
    CANFDX = 0x01,
    CANOVIO = 0x02,
    CANBRK = 0x04,
    CANFC32 = 0x20,
    ESCCTL = 0x40,
    ESC8 = 0x80,
};

// ZSINIT flags (ZF0): the sender wants control characters escaped.
constexpr quint8 TESCCTL = 0x40;

// ZFILE conversion option (ZF0): binary.
constexpr quint8 ZCBIN = 1;

// The largest data subpacket this decoder takes; longer ones count as damaged.
constexpr int kMaxSubpacket = 8192;

// A header: its type and the four bytes after it, ZP0 first. Positions and counts are the four
// bytes little-endian; flags sit in them the other way round (ZF0 is the last byte).
struct Header {
    HeaderFormat format = HeaderFormat::Hex;
    quint8 type = 0;
    quint8 bytes[4] = {0, 0, 0, 0};

    static Header withPosition(quint8 type, qint64 position);
    static Header withFlags(quint8 type, quint8 f0, quint8 f1 = 0, quint8 f2 = 0, quint8 f3 = 0);
    quint32 position() const;
    quint8 f0() const { return bytes[3]; }
    quint8 f1() const { return bytes[2]; }
    bool operator==(const Header& other) const;
};

// Writes bytes with ZDLE escapes: always ZDLE, DLE, XON, XOFF and their 8th-bit forms, and CR
// after '@'; every control character as well when `escapeControl` is set. It remembers the last
// byte put out, so a CR after an '@' of the previous call is escaped too.
class Escaper {
public:
    explicit Escaper(bool escapeControl = false) { setEscapeControl(escapeControl); }
    void setEscapeControl(bool on);
    bool escapeControl() const { return escapeControl_; }

    void append(QByteArrayView bytes, QByteArray* out);
    // A byte that is sent as it is (framing).
    void appendRaw(char byte, QByteArray* out);

private:
    bool needsEscape(quint8 byte) const;

    bool escapeControl_ = false;
    quint8 lastSent_ = 0;
    bool table_[256] = {};
};

// Appends a header in `header.format`: hex headers end with CR LF, and XON except after ZACK and
// ZFIN.
void AppendHeader(const Header& header, Escaper& escaper, QByteArray* out);
// Appends a data subpacket with its end and CRC (32-bit when `crc32`); ZCRCW is followed by XON.
void AppendSubpacket(QByteArrayView data, SubpacketEnd end, bool crc32, Escaper& escaper,
                     QByteArray* out);

// What the decoder found in the stream.
struct Event {
    enum Kind {
        HeaderReceived, // `header`
        Subpacket,      // `data` and `end`, its CRC good
        BadHeader,      // a header whose CRC or hex digits were wrong
        BadSubpacket,   // a data subpacket with a wrong CRC, a bad escape or too long
        Abort,          // five CANs in a row: the other side gave up
    };
    Kind kind = HeaderReceived;
    Header header;
    QByteArray data;
    SubpacketEnd end = SubpacketEnd::Crce;

    bool operator==(const Event& other) const;
};

// Takes the received stream in pieces cut anywhere and reports headers and data subpackets.
// Garbage between frames is skipped. After a header of a type that carries data (ZSINIT, ZFILE,
// ZDATA, ZCOMMAND) it reads subpackets, with CRC-32 when that header was Bin32, until one ends
// the frame (ZCRCE, ZCRCW) or is damaged; then it hunts for the next header again.
class Decoder {
public:
    void feed(QByteArrayView bytes, QList<Event>* events);
    // Forgets any half-read frame and hunts for a header.
    void reset();

private:
    enum class Stage { Hunt, Pad, PadDle, Hex, Binary, Data, DataCrc, HexTail };

    void startHunt();
    void step(char c, QList<Event>* events);
    void damaged(Event::Kind kind, QList<Event>* events);
    void hexByte(char c, QList<Event>* events);
    void binaryByte(quint8 value, QList<Event>* events);
    void finishHeader(const quint8* raw, QList<Event>* events);
    void dataByte(quint8 value);
    void dataEnd(char end);
    void crcByte(quint8 value, QList<Event>* events);

    Stage stage_ = Stage::Hunt;
    HeaderFormat format_ = HeaderFormat::Hex;
    bool escaped_ = false;
    int cans_ = 0;
    int count_ = 0;          // hex digits or binary bytes of the header read so far
    quint8 header_[9] = {};  // type, four bytes, CRC (two or four)
    bool dataCrc32_ = false; // the subpackets of the current frame carry CRC-32
    QByteArray data_;
    SubpacketEnd end_ = SubpacketEnd::Crce;
    quint8 crc_[4] = {};
    int crcCount_ = 0;
    bool tooLong_ = false;
    QByteArray raw_;    // the bytes of the header or subpacket being read, as they came
    QByteArray replay_; // bytes to read again after a damaged one
};

// Whether frames of this type are followed by data subpackets.
bool CarriesData(quint8 type);

} // namespace Zmodem
