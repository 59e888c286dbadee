#pragma once

#include "plot/plotsink.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <vector>

// How received lines carry numbers.
enum class PlotLineFormat {
    // Decided by the first line that is either of the two below: a line of label:value pairs
    // chooses Labelled, a line of numbers chooses Separated. No line can be both (a number
    // holds no ":"). Lines before it count as skipped, but for a header right before the first
    // line of numbers, which Separated takes as its header.
    Automatic,
    // label:value pairs separated by spaces, commas, semicolons or tabs ("temp:21.5 hum:40";
    // spaces may follow the colon). A label not seen before adds a channel named after it; a
    // label missing from a line leaves its channel without a value in that row; a label given
    // twice in a line keeps the last value. A line parses only when every pair does: a label
    // (anything but ":" and the separators) and a number (ParsePlotNumber).
    Labelled,
    // Numbers separated by commas, semicolons or tabs, with spaces allowed around them, or by
    // runs of spaces alone ("1.5,2,3", "1 2 3"). An empty field between two separators is no
    // value for that channel ("1,,3"); one empty field at the end of a line is no field ("1,2,").
    // A line parses only when every field is a number or empty, at least one a number. Field i
    // is channel i; channels come as fields first appear and are named "1", "2", ... unless
    // a header named them: a line of names only (no field a number or empty, not a line of
    // label:value pairs; separated as the numbers are, spaces within names kept when commas,
    // semicolons or tabs separate them), coming right before the first line of numbers,
    // blank lines aside.
    Separated,
};

// What a line parser has made of its input so far.
struct PlotLineCounts {
    qint64 rows = 0; // lines that gave a row
    // Lines that did not parse; not blank lines, nor the header. A line that may be the header
    // is counted once the next line that is not blank shows it is none.
    qint64 skipped = 0;
    qint64 cut = 0;         // lines longer than kMaxPlotLineBytes, dropped whole
    qint64 extraValues = 0; // values for a channel beyond kMaxPlotChannels, dropped

    bool operator==(const PlotLineCounts& o) const {
        return rows == o.rows && skipped == o.skipped && cut == o.cut &&
               extraValues == o.extraValues;
    }
};

// The longest line a parser takes, without its LF; a longer one is dropped whole and counted.
constexpr int kMaxPlotLineBytes = 4096;

// Turns received bytes, in pieces of any size, into rows of samples: one row per line that
// parses, stamped with the time of the piece its LF came in. A line ends at LF; one CR right
// before the LF is dropped. A line that does not parse is counted and passed over. Memory stays
// bounded: the parser keeps at most one line's bytes between pieces.
class PlotLineParser {
public:
    explicit PlotLineParser(PlotLineFormat format = PlotLineFormat::Automatic);

    PlotLineFormat format() const { return m_format; }
    // The format lines are read in: format() unless that is Automatic, then Automatic until
    // a line decided it.
    PlotLineFormat decidedFormat() const { return m_decided; }

    void feed(QByteArrayView bytes, qint64 timeMs, PlotSink& sink);

    const PlotLineCounts& counts() const { return m_counts; }
    int channelCount() const { return int(m_names.size()); }

    // Forgets the channels, the counts, the decided format and any partial line.
    void reset();

private:
    struct Pair {
        QByteArrayView label;
        double value;
    };

    void parseLine(const char* begin, const char* end, qint64 timeMs, PlotSink& sink);
    bool parseLabelled(const char* begin, const char* end);
    bool parseNumbers(const char* begin, const char* end);
    bool isHeader(const char* begin, const char* end);
    void emitLabelled(qint64 timeMs, PlotSink& sink);
    void emitNumbers(qint64 timeMs, PlotSink& sink);
    void takeHeaderCandidate();
    void dropHeaderCandidate();

    PlotLineFormat m_format;
    PlotLineFormat m_decided;
    PlotLineCounts m_counts;
    QByteArray m_pending;         // the bytes of a line whose LF has not come
    bool m_cutting = false;       // passing over the rest of an over-long line
    QList<QByteArray> m_names;    // the channels' labels (Labelled) or names (Separated)
    QList<QByteArray> m_header;   // names from the header line (Separated)
    QByteArray m_headerCandidate; // a line of names not yet known to be the header
    bool m_hasCandidate = false;
    int m_labelHint = 0;               // where the next label is looked for first
    std::vector<Pair> m_pairs;         // the pairs of the line being parsed
    double m_row[kMaxPlotChannels];    // the row of a Labelled line, NaN where no value
    double m_fields[kMaxPlotChannels]; // the fields of a Separated line
    int m_fieldCount = 0;              // and how many there were, those beyond kept out
};
