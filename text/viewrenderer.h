#pragma once

#include "text/viewformat.h"

#include <QTextCharFormat>

#include <deque>
#include <functional>

class QTextCursor;
class QTextDocument;
class RawLog;

// How a console shows what it holds. The default is the plain text view (the console's own
// text, one code page, control bytes as a mark); anything else is drawn from the raw bytes.
enum class ViewMode { Text, Utf8, Hex };
enum class TimestampMode { None, TimeOfDay, SincePrevious };

struct ViewOptions {
    ViewMode mode = ViewMode::Text;
    bool controlNames = false;
    TimestampMode timestamps = TimestampMode::None;
    bool ansi = false;

    // The plain text view, exactly as the console has always shown.
    bool isPlain() const {
        return mode == ViewMode::Text && !controlNames && timestamps == TimestampMode::None &&
               !ansi;
    }
    friend bool operator==(const ViewOptions& a, const ViewOptions& b) {
        return a.mode == b.mode && a.controlNames == b.controlNames &&
               a.timestamps == b.timestamps && a.ansi == b.ansi;
    }
    friend bool operator!=(const ViewOptions& a, const ViewOptions& b) { return !(a == b); }
};

// A short description of the options for the status bar ("Hex, names, time"); empty for the
// plain view.
QString DescribeViewOptions(const ViewOptions& options);

// The text the Text and UTF-8 views make of bytes as they come: line breaks at the RX mode's
// line end, marks or names for the other bytes, a timestamp before each line. Each piece goes
// to the sink with whether it is a timestamp. The views and the text logs share it.
class ViewTextComposer {
public:
    using Sink = std::function<void(const QString& text, bool stamp)>;

    // Options and the RX mode (0, 1, 2); starts a new line.
    void setOptions(const ViewOptions& options, int rxMode);
    void reset();
    void compose(QByteArrayView bytes, qint64 msecs, const Sink& sink);
    // Ends the line in progress, if any (a UTF-8 sequence cut short shows as U+FFFD): what
    // comes next starts a line of its own.
    void endLine(const Sink& sink);
    // The timestamp for a line (a hex row) whose first byte came at `msecs`.
    QString stamp(qint64 msecs);
    const ViewOptions& options() const { return options_; }

private:
    ViewOptions options_;
    int rxMode_ = 2;
    Utf8Decoder utf8_;
    QString pending_;
    bool atLineStart_ = true;
    qint64 previousLineMsecs_ = -1;
};

// How the console draws its own notes (a client came or went): apart from the device's text.
QTextCharFormat NoteFormat();
// How the console draws what it sent (local echo) in the views drawn from the raw bytes.
QTextCharFormat EchoFormat();

// Where a ViewRenderer draws: text appended in formats at the end, the end taken back, formats
// set on what is there. Positions count characters with a line break as one.
class ViewTarget {
public:
    virtual ~ViewTarget() = default;
    virtual void clear() = 0;
    virtual int end() const = 0;
    virtual void insert(const QString& text, const QTextCharFormat& format) = 0;
    virtual void truncate(int position) = 0;
    virtual void setFormat(int position, int length, const QTextCharFormat& format) = 0;
    // A target that keeps lines after the log dropped their bytes is not drawn anew after a
    // cut: its first `count` lines are retired instead, and it returns how many characters
    // that took off its front.
    virtual bool keepsCutLines() const { return false; }
    virtual int retireLines(qsizetype count) {
        Q_UNUSED(count);
        return 0;
    }
};

// A text document as a ViewTarget.
class DocumentTarget : public ViewTarget {
public:
    explicit DocumentTarget(QTextDocument* document) : document_(document) {}
    void clear() override;
    int end() const override;
    void insert(const QString& text, const QTextCharFormat& format) override;
    void truncate(int position) override;
    void setFormat(int position, int length, const QTextCharFormat& format) override;

private:
    QTextDocument* document_;
};

// Draws a RawLog into a text document for the views other than the plain one, and keeps up
// with it: new bytes are appended (an unfinished hex row is drawn again), and a log that was
// cut or cleared is drawn anew.
//  - Text and UTF-8: a line ends at the RX mode's line-end byte (CR for "ASCII <CR>", else LF);
//    other CR and LF bytes are not drawn; control bytes and, in Text, bytes above 127 show as
//    the mark; with control names they show as "<CR>", "<0x85>", ... (line ends too).
//  - Hex: rows of 16 bytes, `hexdump -C` style, offsets counted since the terminal opened or
//    its buffers were cleared.
//  - Timestamps go before each line (each row), with the time its first byte arrived.
//  - ANSI: colours and bold of received text drawn, other escape sequences hidden.
//  - Sent bytes (local echo) are drawn in a colour of their own.
//  - The log's notes are lines of their own in the Text and UTF-8 views (NoteFormat); the hex
//    rows hold bytes only.
class ViewRenderer {
public:
    // Options and the RX mode (0, 1, 2); the next update draws everything anew.
    void setOptions(const ViewOptions& options, int rxMode);
    void reset();
    void update(ViewTarget& target, const RawLog& log);
    void update(QTextDocument* document, const RawLog& log);

private:
    void drawText(ViewTarget& target, const RawLog& log, qsizetype from);
    void drawNote(ViewTarget& target, const QString& text, quint64 offset);
    void drawBytes(ViewTarget& target, QByteArrayView bytes, qint64 msecs,
                   const QTextCharFormat& format);
    void drawHex(ViewTarget& target, const RawLog& log, qsizetype from);
    QTextCharFormat ansiFormat(const AnsiAttributes& attributes) const;
    // A target that keeps cut lines: the lines whose bytes all went before `logStart` retire.
    void retireCutLines(ViewTarget& target, quint64 logStart);
    // The target line after the last one starts at `offset` (when the target keeps lines).
    void lineStarted(quint64 offset);

    ViewOptions options_;
    int rxMode_ = 2;
    bool drawn_ = false;
    quint64 drawnStart_ = 0; // the log's first offset when it was drawn from the start
    quint64 drawnClears_ = 0;
    quint64 drawnEnd_ = 0;   // bytes up to here are in the document
    quint64 drawnNotes_ = 0; // and the notes numbered below this
    int unfinishedRowPosition_ = -1;
    quint64 unfinishedRowOffset_ = 0;
    // For a target that keeps cut lines: the log offset each of its lines starts at.
    std::deque<quint64> lineStarts_;
    bool tracksLines_ = false;

    ViewTextComposer composer_;
    AnsiInterpreter ansi_;
    std::vector<AnsiRun> runs_;
    QTextCharFormat plain_;
    QTextCharFormat sent_;
    QTextCharFormat stamp_;
    QTextCharFormat note_;
};
