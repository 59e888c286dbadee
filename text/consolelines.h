#pragma once

#include "text/scrollback.h"
#include "text/viewrenderer.h"

#include <QString>
#include <QTextCharFormat>

#include <vector>

// A stretch of a line drawn in one style: its first character and length, and the style's
// number (ConsoleLines::style).
struct StyleRun {
    int start = 0;
    int length = 0;
    quint16 style = 0;
};

// What a console shows, as lines: the live part, which the console draws and redraws from its
// buffer, and before it the history, lines that left the live part, kept up to a number of
// lines (none by default). All lines are held in one Scrollback store as bytes, so that find
// and save run over history and live part alike; the live part also keeps its text and the
// styles of its characters for drawing.
//
// Lines are numbered absolutely as the store numbers them. The live part is edited through
// ViewTarget: positions count its characters with a line break as one, as a text document
// counts them, and its last line is the one being written (empty after a final break).
class ConsoleLines : public ViewTarget {
public:
    ConsoleLines();

    // How many lines the history keeps; 0 keeps none. Lowering it drops the oldest at once.
    void setHistoryCapacity(qsizetype lines);
    qsizetype historyCapacity() const { return historyCapacity_; }
    // The styles that history lines of notes and of echoed text are drawn in (history lines
    // keep one style each).
    void setLineStyles(const QTextCharFormat& note, const QTextCharFormat& echoed);

    // The live part.
    void clear() override;
    int end() const override { return int(live_.size()); }
    void insert(const QString& text, const QTextCharFormat& format) override;
    void truncate(int position) override;
    void setFormat(int position, int length, const QTextCharFormat& format) override;
    bool keepsCutLines() const override { return true; }
    int retireLines(qsizetype count) override;
    // Moves the first `count` live lines (never the last one) into the history, where the
    // oldest go beyond its capacity.
    void retire(qsizetype count);
    // The same for lines drawn from `bytes` (ConsoleViewText: each line ends in CR LF, other
    // CRs and LFs are not drawn): the history keeps their bytes as they are, without making
    // them from the text.
    void retire(qsizetype count, QByteArrayView bytes);
    // Adds lines straight to the history (text that left the console before it was drawn),
    // split at line breaks; a final break ends the last line.
    void addHistory(const QString& text, quint8 flags = kScrollbackReceived);
    // The same for received lines given as the bytes they would be drawn from (see retire),
    // each ending in CR LF; kept as they are, without making text of them.
    void addHistoryLines(QByteArrayView bytes);
    // Drops the history and the live part.
    void clearAll();

    // Brings the store up to date with the live part; reading the store needs it first.
    void commit();
    const Scrollback& store() const { return store_; }

    qint64 firstLine() const { return store_.firstLineNumber(); }
    qint64 firstLiveLine() const { return firstLive_; }
    qint64 endLine() const { return firstLive_ + qint64(lineStarts_.size()); }
    qsizetype lineCount() const { return qsizetype(endLine() - firstLine()); }
    qsizetype historyLineCount() const { return qsizetype(firstLive_ - firstLine()); }

    // Line `number`'s text and its styled stretches (plain text has none).
    QString lineText(qint64 number) const;
    void lineRuns(qint64 number, std::vector<StyleRun>& runs) const;
    const QTextCharFormat& style(quint16 number) const { return styles_[number]; }
    // The longest line held, in characters, about (it does not shrink when lines go).
    int longestLine() const { return longest_; }

    // The first line whose text or styles changed since markSeen(); endLine() when none did.
    // (Lines that retire or go keep their numbers and text.)
    qint64 changedFrom() const { return changedFrom_; }
    void markSeen() { changedFrom_ = endLine(); }

    // The live part's text, and every line (history and live), joined by line breaks.
    const QString& liveText() const { return live_; }
    QString text() const;

private:
    // The live line that holds `position`.
    qsizetype liveLineAt(int position) const;
    int liveLineEnd(qsizetype index) const;
    quint16 styleNumber(const QTextCharFormat& format);
    // Brings the store up to date with the first `count` live lines (all of them at most); with
    // `bytes` (see retire), from those.
    void commitLines(qsizetype count, const QByteArrayView* bytes = nullptr);
    void retireFront(qsizetype count, const QByteArrayView* bytes);
    // The flags a live line from `start` to `end` is stored with; `run` is where to look from in
    // runs_ and moves on with it (lines are asked for in order).
    quint8 liveLineFlags(int start, int end, std::vector<StyleRun>::const_iterator& run) const;
    void changed(qsizetype liveLine);
    void enforceCapacity();

    Scrollback store_;
    qsizetype historyCapacity_ = 0;
    qint64 firstLive_ = 0;
    QString live_;
    std::vector<int> lineStarts_{0}; // first position of each live line
    std::vector<StyleRun> runs_;     // styled stretches of the live part, by position, in order
    std::vector<QTextCharFormat> styles_{QTextCharFormat()}; // 0 is the plain style
    quint16 noteStyle_ = 0;
    quint16 echoStyle_ = 0;
    quint16 lastStyle_ = 0;
    qsizetype storedLive_ = 0; // live lines the store holds as they are now
    qint64 changedFrom_ = 0;
    int longest_ = 0;
};
