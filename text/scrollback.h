#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <deque>
#include <vector>

// What a scrollback line holds; a line can carry several of these.
enum ScrollbackLineFlag : quint8 {
    kScrollbackReceived = 0x01,
    kScrollbackEchoed = 0x02,
    kScrollbackNote = 0x04,
    // The line's bytes are UTF-8 (it holds characters the code page lacks).
    kScrollbackUtf8 = 0x08,
};

// `line` as a console draws it (a line drawn up to, not with, its CR LF): the CRs and LFs in it
// are not drawn. `line` itself when it has none, else `scratch` made of the rest.
QByteArrayView WithoutLineBreaks(QByteArrayView line, QByteArray& scratch);

// The scrollback lengths a console offers, in lines. 0 (Classic) keeps nothing beyond the
// console's display buffer.
QList<qsizetype> ScrollbackCapacities();

// The lines a console has shown, kept as bytes (one byte per character, as the console's code
// page), each with a flags byte (ScrollbackLineFlag) and a time in ms. Lines live in blocks of
// one contiguous byte buffer and an offsets array each, so a line costs its bytes and 5 bytes
// more (13 in a block where a line has a time other than 0). When the store holds `capacity`
// lines, each new line drops the oldest one; a block's memory goes as soon as its last line has
// been dropped.
//
// Every line gets an absolute number, counting from 0 for the first line ever appended (clear()
// does not restart it), so a caller's positions stay valid while old lines go: index i of the
// store is line firstLineNumber() + i. The last line can be partial (still being received);
// it is counted as a line from its first byte on.
class Scrollback {
public:
    explicit Scrollback(qsizetype capacity = 0);
    ~Scrollback();
    Scrollback(const Scrollback&) = delete;
    Scrollback& operator=(const Scrollback&) = delete;

    qsizetype capacity() const { return m_capacity; }
    // Drops the oldest lines when the store holds more than `capacity`.
    void setCapacity(qsizetype capacity);

    // Appends a complete line, finishing a partial last line first.
    void appendLine(QByteArrayView bytes, quint8 flags = 0, qint64 timeMs = 0);
    // Appends the lines of `bytes`, each ending in CR LF (the last one may lack it), as a
    // console draws them: a line keeps its bytes without CRs and LFs. The fast way to add many
    // received lines at once. Returns the length of the longest line appended.
    qsizetype appendLines(QByteArrayView bytes, quint8 flags = 0);
    // Appends bytes to the partial last line, starting one when there is none. The line keeps
    // the time of its first bytes; the flags of later bytes are added to its own.
    void appendPartial(QByteArrayView bytes, quint8 flags = 0, qint64 timeMs = 0);
    // Makes the partial last line complete; nothing when there is none.
    void finishLine();
    bool hasPartialLine() const { return m_partialOpen; }
    // Drops every line; the numbering goes on from where it was.
    void clear();
    // Drops the `count` oldest lines.
    void dropOldest(qsizetype count);
    // Drops every line, then numbers `count` lines more without keeping them, as if they had
    // been appended and dropped.
    void skipLines(qsizetype count);
    // Drops the lines from index `index` to the newest; the next line appended gets the number
    // the line at `index` had.
    void truncate(qsizetype index);

    qsizetype lineCount() const { return qsizetype(m_nextNumber - m_firstNumber); }
    qint64 firstLineNumber() const { return m_firstNumber; }
    // The number the next new line will get (one past the last line's).
    qint64 nextLineNumber() const { return m_nextNumber; }

    // Line `index` (0 = the oldest kept line); the view is valid until the store changes.
    QByteArrayView lineView(qsizetype index) const;
    QByteArray line(qsizetype index) const { return lineView(index).toByteArray(); }
    quint8 lineFlags(qsizetype index) const;
    qint64 lineTimeMs(qsizetype index) const;

    // Calls `visit(index, bytes)` for the lines from `first` to `last` inclusive (indices as
    // for lineView), block by block: the fast way over many lines. Stops when visit returns
    // false.
    template <typename Visit> void forEachLine(qsizetype first, qsizetype last, Visit visit) const;

    // The bytes the store has allocated for its lines, about.
    qsizetype memoryBytes() const;

private:
    struct Block {
        qint64 firstNumber = 0;    // absolute number of offsets' first line
        std::vector<char> bytes;   // reserved once; never grows past its capacity
        std::vector<quint32> ends; // end offset of each line in bytes
        std::vector<quint8> flags;
        std::vector<qint64> timesMs; // one per line; none while every line's time is 0

        qsizetype lineCount() const { return qsizetype(ends.size()); }
        qint64 time(qsizetype i) const { return timesMs.empty() ? 0 : timesMs[size_t(i)]; }
        // Sets the time of the line just added to ends.
        void pushTime(qint64 timeMs) {
            if (timeMs == 0 && timesMs.empty())
                return;
            timesMs.resize(ends.size() - 1);
            timesMs.push_back(timeMs);
        }
        QByteArrayView line(qsizetype i) const {
            const quint32 begin = i == 0 ? 0 : ends[size_t(i - 1)];
            return QByteArrayView(bytes.data() + begin, qsizetype(ends[size_t(i)] - begin));
        }
    };

    // The position in m_blocks of the block holding store index `index`, and the line's index
    // in that block.
    std::pair<size_t, qsizetype> locate(qsizetype index) const;
    // Starts a block for a line of `bytes` that does not fit the last one.
    Block& startBlock(qsizetype bytes);
    void startLine(QByteArrayView bytes, quint8 flags, qint64 timeMs);

    qsizetype m_capacity = 0;
    qint64 m_firstNumber = 0;
    qint64 m_nextNumber = 0;
    bool m_partialOpen = false;
    std::deque<Block> m_blocks; // the first block's lines before m_firstNumber are dropped
};

template <typename Visit>
void Scrollback::forEachLine(qsizetype first, qsizetype last, Visit visit) const {
    first = qMax<qsizetype>(first, 0);
    last = qMin<qsizetype>(last, lineCount() - 1);
    if (first > last)
        return;
    auto [blockIndex, i] = locate(first);
    auto it = m_blocks.begin() + qsizetype(blockIndex);
    qsizetype index = first;
    for (; it != m_blocks.end(); ++it, i = 0) {
        for (; i < it->lineCount(); ++i, ++index) {
            if (index > last || !visit(index, it->line(i)))
                return;
        }
    }
}
