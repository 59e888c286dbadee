#pragma once

// Pure text for the optional console views: hex rows, UTF-8 text, control-character names,
// ANSI colours, timestamps, and the parser of a typed send line. Nothing here touches a window.
// The functions that take a `QString& out` append to it and leave what is there alone.

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <QTime>

#include <array>
#include <vector>

// ---- Hex rows ----

// Bytes per hex row.
constexpr int kHexRowBytes = 16;

// One row in the style of `hexdump -C` with upper-case hex, without a line end:
// "OOOOOOOO  HH HH HH HH HH HH HH HH  HH HH HH HH HH HH HH HH  |printable|". The offset has at
// least 8 digits (more once it needs them); the printable column shows 0x20..0x7E as they are
// and every other byte as '.'; a short row is padded so that its printable column starts where
// a full row's does. Only the first 16 bytes of `rowBytes` are used. A row whose first `skip`
// slots hold no byte (bytes before them are no longer kept) shows them blank, in both columns:
// its bytes start at offset + skip.
QString HexRow(QByteArrayView rowBytes, quint64 offset, int skip = 0);

// Appends the rows of `bytes`, 16 bytes each (the last one may be shorter), each ending in
// "\n"; the first row shows `offset`, each next one 16 more. Nothing for no bytes.
void AppendHexRows(QByteArrayView bytes, quint64 offset, QString& out);

// ---- UTF-8 ----

// Decodes a UTF-8 byte stream that arrives in pieces. A character split across two pieces comes
// out whole with the second one. Every invalid byte or sequence becomes U+FFFD, one for each
// maximal part of a sequence that could have been valid (a stray continuation byte; an overlong
// form, a surrogate or a code point above U+10FFFF, whose bytes are each replaced; a sequence
// cut short, whose cutting byte is then decoded on its own and not lost).
class Utf8Decoder {
public:
    // Appends the text of `bytes` to `out`; an incomplete sequence at the end is kept back.
    void decode(QByteArrayView bytes, QString& out);
    // Ends the stream: an incomplete sequence kept back becomes one U+FFFD in `out`.
    void flush(QString& out);
    // Forgets an incomplete sequence kept back, without any output.
    void reset();
    // Whether an incomplete sequence is kept back.
    bool hasPending() const { return needed_ > 0; }

private:
    char32_t codePoint_ = 0;
    int needed_ = 0;
    int seen_ = 0;
    quint8 lower_ = 0x80;
    quint8 upper_ = 0xBF;
};

// ---- Control-character names ----

// Appends the "names" view of one byte: 0x20..0x7E as itself, 0x00..0x1F as its ASCII name in
// angle brackets ("<NUL>" .. "<US>"), 0x7F as "<DEL>", 0x80..0xFF as "<0xNN>" (upper-case hex).
void AppendByteName(quint8 byte, QString& out);

// Appends the "names" view of every byte of `bytes`, as AppendByteName does for each.
void AppendByteNames(QByteArrayView bytes, QString& out);

// ---- ANSI escape sequences ----

// A colour as the SGR sequences set it.
struct AnsiColor {
    enum class Kind : quint8 { Default, Palette, Rgb };
    Kind kind = Kind::Default;
    // Palette: the entry, 0..255 (0..7 standard, 8..15 bright). Rgb: 0xRRGGBB.
    quint32 value = 0;

    static AnsiColor palette(int index) { return {Kind::Palette, quint32(index)}; }
    static AnsiColor rgb(int red, int green, int blue) {
        return {Kind::Rgb, quint32(red) << 16 | quint32(green) << 8 | quint32(blue)};
    }
    friend bool operator==(const AnsiColor& a, const AnsiColor& b) {
        return a.kind == b.kind && a.value == b.value;
    }
    friend bool operator!=(const AnsiColor& a, const AnsiColor& b) { return !(a == b); }
};

// The attributes of a run of text.
struct AnsiAttributes {
    AnsiColor foreground;
    AnsiColor background;
    bool bold = false;

    friend bool operator==(const AnsiAttributes& a, const AnsiAttributes& b) {
        return a.foreground == b.foreground && a.background == b.background && a.bold == b.bold;
    }
    friend bool operator!=(const AnsiAttributes& a, const AnsiAttributes& b) { return !(a == b); }
};

// A stretch of visible text: `length` bytes from `start` of the bytes given to the feed call
// that produced it, all with the same attributes. Never empty. A `held` run is text the
// interpreter had kept back (a string sequence that turned out not to be one): its bytes are
// in the interpreter's released bytes instead (see AnsiInterpreter::text).
struct AnsiRun {
    qsizetype start = 0;
    qsizetype length = 0;
    AnsiAttributes attributes;
    bool held = false;
};

// Takes ANSI escape sequences out of a byte stream that arrives in any pieces, and keeps the
// attributes that SGR sequences (ESC [ ... m) set: colours 30-37, 90-97, 40-47, 100-107,
// 38;5;n / 48;5;n, 38;2;r;g;b / 48;2;r;g;b (also with colons), 39 / 49 default, 1 bold,
// 22 not bold, 0 or nothing reset (an empty number counts as 0). Other SGR numbers are ignored,
// and so is an SGR with a private marker or an intermediate byte; only the first 32 numbers of
// a CSI count. Every other sequence is consumed and shows nothing:
//  - any other CSI;
//  - OSC and the DCS, SOS, PM and APC strings, which take every byte up to BEL or ESC \ (an
//    ESC before any other byte ends the string and starts a sequence of its own). A string
//    is bounded: a line feed before its end, or more than kMaxStringBytes bytes after its
//    introducer, shows that it is none; its bytes from the ESC on are then text after all
//    (the line feed too), and what follows is read afresh;
//  - ESC with intermediate bytes (0x20..0x2F) and a final byte, and two-byte ESC sequences.
// In an ESC or CSI sequence, a byte that cannot continue it (a control byte, or one above 0x7E)
// ends the sequence and is consumed with it, except ESC, which starts a new one. Every byte
// outside a sequence is text, whatever its value.
class AnsiInterpreter {
public:
    // The most bytes a string sequence may hold between its introducer and its end.
    static constexpr qsizetype kMaxStringBytes = 4096;

    // Interprets `bytes`, the next piece of the stream. `runs` is cleared (its capacity kept),
    // then receives the text of the stream so far, in order. A sequence split between pieces
    // gives the same text and attributes as if it had come whole.
    void feed(QByteArrayView bytes, std::vector<AnsiRun>& runs);
    // The bytes of `run`, one of the runs the last feed of `bytes` gave.
    QByteArrayView text(const AnsiRun& run, QByteArrayView bytes) const {
        return (run.held ? QByteArrayView(released_) : bytes).sliced(run.start, run.length);
    }
    // Back to plain text with default attributes; a sequence in progress is dropped.
    void reset();
    // The attributes that text would get now.
    const AnsiAttributes& attributes() const { return attributes_; }

private:
    enum class State : quint8 { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };
    static constexpr int kMaxParameters = 32;

    void startCsi();
    void csiByte(quint8 byte);
    // The string kept back is text after all: it goes to `runs` as a held run.
    void releaseString(std::vector<AnsiRun>& runs);
    void applySgr();
    // Applies the extended colour (after 38 or 48) that `values` holds: 5;n, 2;r;g;b, or with
    // `withColorSpace` 2;space;r;g;b. Returns how many values it used, -1 when the rest of the
    // list cannot be read.
    int applyExtendedColor(AnsiColor& target, const quint16* values, int count,
                           bool withColorSpace);

    State state_ = State::Text;
    AnsiAttributes attributes_;
    std::array<quint16, kMaxParameters> parameters_{};
    quint32 colonBefore_ = 0; // bit i: parameter i follows a ':' rather than a ';'
    int parameterCount_ = 0;
    bool parametersFull_ = false;
    bool notSgr_ = false;
    QByteArray string_;   // the string sequence in progress, from its ESC on
    QByteArray released_; // strings that were none, from the last feed
};

// The colour to draw `color` with: `fallback` for the default, PaletteColor for a palette
// entry, the colour itself for RGB.
QColor ToQColor(const AnsiColor& color, const QColor& fallback);

// The xterm colour of palette entry `index` (0..255): the 16 standard colours, the 6x6x6 cube
// from 16 and the 24 greys from 232. An index outside 0..255 gives an invalid QColor.
QColor PaletteColor(int index);

// ---- Send line ----

// How a send line is read: as text with escapes, or as hex byte values.
enum class SendLineMode { Text, Hex };

// The bytes of a send line, or where it is wrong.
struct SendLineResult {
    QByteArray bytes;          // empty on error
    qsizetype errorStart = -1; // index in the text of the first wrong character; -1 when fine
    qsizetype errorLength = 0;
    QString errorMessage;

    bool ok() const { return errorStart < 0; }
};

// Turns a typed line into the bytes to send.
//  - Text: every character is its byte in the code page (model/codepage.h); the escapes are
//    \r \n \t \\ and \xNN (exactly two hex digits, either case). Any other backslash
//    sequence, a backslash at the end, a bad \x or a character outside the code page is an
//    error.
//  - Hex: pairs of hex digits (either case); spaces and tabs may stand between bytes, not
//    within one. A group of digits of odd length, or any other character, is an error.
// On error the result marks the first fault: an escape covers the backslash and what follows
// it (up to four characters for \x), an odd group the whole group, a character itself (both
// halves of a surrogate pair).
SendLineResult ParseSendLine(const QString& text, SendLineMode mode);

// ---- Timestamps ----

// Appends the time of day "HH:MM:SS.mmm " (with a trailing space) for `msecsSinceMidnight`;
// values outside one day are taken modulo one day.
void AppendTimeOfDay(qint64 msecsSinceMidnight, QString& out);
// The same for a QTime; an invalid one shows as midnight.
void AppendTimeOfDay(const QTime& time, QString& out);

// Appends the time since the previous line, "+S.mmm " (seconds with three decimals, a trailing
// space), for example "+0.017 " or "+12.345 "; a negative time shows as "+0.000 ".
void AppendElapsed(qint64 msecs, QString& out);
