/*
 * Splits incoming byte pieces into LF-ended lines, keeping an unfinished line in m_pending and
 * dropping any line longer than kMaxPlotLineBytes, then hands each line to parseLine. parseLine
 * tries the label:value reading and the numbers reading in the order the decided format allows,
 * and settles m_decided on the first line that fits when the format is Automatic. emitLabelled and
 * emitNumbers announce new channels to the sink before the row that first uses them. A names line
 * seen before any row is held, and names the Separated channels only if the next non-blank line is
 * numbers.
 */
#include "plot/lineparser.h"

#include "plot/plotnumber.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

bool IsHardSeparator(char c) {
    return c == ',' || c == ';' || c == '\t';
}
// Space separates pairs and space-split fields, but unlike the hard separators a run of spaces is
// skipped whole and never makes an empty field.
bool IsPairSeparator(char c) {
    return c == ' ' || IsHardSeparator(c);
}

const char* SkipSpaces(const char* p, const char* end) {
    while (p != end && *p == ' ')
        ++p;
    return p;
}

// Walks the fields of a Separated line (see PlotLineFormat::Separated), calling
// field(begin, end) for each, an empty range for an empty field. Fields end at a hard
// separator or a space unless `spacesInFields`, when only hard separators end them and spaces
// around a field are trimmed. Returns false when field() does.
template <typename Field>
bool ForEachField(const char* p, const char* end, bool spacesInFields, Field field) {
    p = SkipSpaces(p, end);
    while (p != end) {
        const char* const begin = p;
        if (spacesInFields) {
            while (p != end && !IsHardSeparator(*p))
                ++p;
            const char* last = p;
            while (last != begin && last[-1] == ' ')
                --last;
            if (!field(begin, last))
                return false;
        } else {
            while (p != end && !IsPairSeparator(*p))
                ++p;
            if (!field(begin, p))
                return false;
            p = SkipSpaces(p, end);
        }
        if (p != end && IsHardSeparator(*p)) {
            // One separator after a field is consumed quietly, and each further one yields an
            // empty field, so "a,,b" gives a, an empty field, then b.
            ++p;
            p = SkipSpaces(p, end);
            // An empty field before another separator; one at the end of the line is none.
            while (p != end && IsHardSeparator(*p)) {
                if (!field(p, p))
                    return false;
                p = SkipSpaces(p + 1, end);
            }
        }
    }
    return true;
}

} // namespace

// m_row starts all NaN and emitLabelled restores that after each row, so a channel left out of a
// line reads as no value.
PlotLineParser::PlotLineParser(PlotLineFormat format) : m_format(format), m_decided(format) {
    for (double& value : m_row)
        value = kNoValue;
}

void PlotLineParser::reset() {
    m_decided = m_format;
    m_counts = {};
    m_pending.clear();
    m_cutting = false;
    m_names.clear();
    m_header.clear();
    m_headerCandidate.clear();
    m_hasCandidate = false;
    m_labelHint = 0;
}

void PlotLineParser::feed(QByteArrayView bytes, qint64 timeMs, PlotSink& sink) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!lf) {
            // The line goes on in a later piece.
            if (!m_cutting) {
                // The check comes before appending, so m_pending never grows past
                // kMaxPlotLineBytes; the line is counted as cut once, here, and its later pieces
                // are ignored until its LF.
                if (m_pending.size() + (end - p) > kMaxPlotLineBytes) {
                    ++m_counts.cut;
                    m_cutting = true;
                    m_pending.clear();
                } else {
                    m_pending.append(p, end - p);
                }
            }
            return;
        }
        // This LF ends an over-long line that was already counted, so its tail up to here is
        // dropped and the next line starts clean.
        if (m_cutting) {
            m_cutting = false;
        } else if (m_pending.isEmpty()) {
            if (lf - p > kMaxPlotLineBytes)
                ++m_counts.cut;
            else
                parseLine(p, lf, timeMs, sink);
        } else if (m_pending.size() + (lf - p) > kMaxPlotLineBytes) {
            ++m_counts.cut;
            m_pending.clear();
        } else {
            m_pending.append(p, lf - p);
            parseLine(m_pending.constData(), m_pending.constData() + m_pending.size(), timeMs,
                      sink);
            m_pending.resize(0); // keeps its memory for the next line
        }
        p = lf + 1;
    }
}

void PlotLineParser::parseLine(const char* begin, const char* end, qint64 timeMs, PlotSink& sink) {
    if (end != begin && end[-1] == '\r')
        --end;
    const char* first = begin;
    while (first != end && (*first == ' ' || *first == '\t'))
        ++first;
    if (first == end)
        return; // blank lines are neither rows nor skipped

    if (m_decided != PlotLineFormat::Separated && parseLabelled(begin, end)) {
        if (m_decided == PlotLineFormat::Automatic) {
            m_decided = PlotLineFormat::Labelled;
            dropHeaderCandidate();
        }
        emitLabelled(timeMs, sink);
        return;
    }
    if (m_decided != PlotLineFormat::Labelled) {
        if (parseNumbers(begin, end)) {
            m_decided = PlotLineFormat::Separated;
            // The held names become the header only because no row came between them and this
            // line; emitNumbers reads m_header as it adds channels.
            if (m_hasCandidate)
                takeHeaderCandidate();
            emitNumbers(timeMs, sink);
            return;
        }
        // A header is looked for only before the first row. parseLabelled is checked again
        // because, with the format fixed as Separated, it was not tried above, and a label:value
        // line must not become the header.
        if (m_counts.rows == 0 && !parseLabelled(begin, end) && isHeader(begin, end)) {
            // A newer names line replaces the held one, which is then counted as skipped, so only
            // the line right before the numbers can name the channels.
            dropHeaderCandidate();
            m_headerCandidate = QByteArray(begin, end - begin);
            m_hasCandidate = true;
            return;
        }
    }
    dropHeaderCandidate();
    ++m_counts.skipped;
}

// Succeeds only if the whole line is pairs. The labels in m_pairs view the caller's bytes, which
// may be m_pending, so they hold only until that buffer is reused; emitLabelled copies any label
// it keeps.
bool PlotLineParser::parseLabelled(const char* p, const char* end) {
    m_pairs.clear();
    while (p != end && IsPairSeparator(*p))
        ++p;
    while (p != end) {
        const char* const label = p;
        while (p != end && *p != ':' && !IsPairSeparator(*p))
            ++p;
        if (p == end || *p != ':' || p == label)
            return false;
        const QByteArrayView name(label, p - label);
        p = SkipSpaces(p + 1, end);
        const char* const value = p;
        while (p != end && !IsPairSeparator(*p))
            ++p;
        double number;
        if (!ParsePlotNumber(value, p, &number))
            return false;
        m_pairs.push_back({name, number});
        while (p != end && IsPairSeparator(*p))
            ++p;
    }
    return !m_pairs.empty();
}

// count is one past the highest channel this line set. E.g. with channels a, b, c, the line "c:1
// a:2" finds c at index 2 and sets the hint to 3; a is then found at (3 + 0) % 3 = 0 on the first
// try, and count is 3.
void PlotLineParser::emitLabelled(qint64 timeMs, PlotSink& sink) {
    int count = 0;
    for (const Pair& pair : m_pairs) {
        // Lines tend to list their labels in the same order, so the search starts after the
        // label found last.
        const int channels = int(m_names.size());
        int channel = -1;
        for (int i = 0; i < channels; ++i) {
            const int at = (m_labelHint + i) % channels;
            if (m_names[at] == pair.label) {
                channel = at;
                break;
            }
        }
        if (channel < 0) {
            if (channels == kMaxPlotChannels) {
                ++m_counts.extraValues;
                continue;
            }
            channel = channels;
            m_names.append(pair.label.toByteArray());
            sink.channelAdded(QString::fromUtf8(pair.label));
        }
        // The modulo is by kMaxPlotChannels rather than the channel count, so the hint can equal
        // m_names.size(); the search's own modulo wraps it back to 0.
        m_labelHint = (channel + 1) % kMaxPlotChannels;
        m_row[channel] = pair.value;
        count = std::max(count, channel + 1);
    }
    ++m_counts.rows;
    sink.rowAdded(timeMs, m_row, count);
    for (int i = 0; i < count; ++i)
        m_row[i] = kNoValue;
}

bool PlotLineParser::parseNumbers(const char* p, const char* end) {
    // Walks the fields as ForEachField does, reading each number where it begins.
    m_fieldCount = 0;
    bool anyNumber = false;
    const auto add = [this](double value) {
        if (m_fieldCount < kMaxPlotChannels)
            m_fields[m_fieldCount] = value;
        ++m_fieldCount;
    };
    p = SkipSpaces(p, end);
    while (p != end) {
        if (IsHardSeparator(*p)) {
            add(kNoValue);
        } else {
            double number;
            const char* const last = ScanPlotNumber(p, end, &number);
            // The number must end at a separator or at the line's end; "12abc" or "1:2" fails the
            // whole line.
            if (!last || (last != end && !IsPairSeparator(*last)))
                return false;
            add(number);
            anyNumber = true;
            p = SkipSpaces(last, end);
        }
        if (p != end && IsHardSeparator(*p)) {
            p = SkipSpaces(p + 1, end);
            while (p != end && IsHardSeparator(*p)) {
                add(kNoValue);
                p = SkipSpaces(p + 1, end);
            }
        }
    }
    return anyNumber;
}

void PlotLineParser::emitNumbers(qint64 timeMs, PlotSink& sink) {
    const int count = std::min(m_fieldCount, kMaxPlotChannels);
    m_counts.extraValues += m_fieldCount - count;
    // Channels are added only when a wider line needs them, named from m_header by position or
    // else as i + 1; a later, narrower line just sends a smaller count. E.g. header "x,y" and line
    // "1,2,3" add x, y and 3.
    while (m_names.size() < count) {
        const qsizetype i = m_names.size();
        m_names.append(i < m_header.size() ? m_header[i] : QByteArray::number(i + 1));
        sink.channelAdded(QString::fromUtf8(m_names.last()));
    }
    ++m_counts.rows;
    sink.rowAdded(timeMs, m_fields, count);
}

// A hard separator anywhere in the line switches to fields that may hold spaces, so "time, temp C"
// gives "time" and "temp C", while "time temp" gives two names.
bool PlotLineParser::isHeader(const char* begin, const char* end) {
    bool hard = false;
    for (const char* p = begin; p != end && !hard; ++p)
        hard = IsHardSeparator(*p);
    int names = 0;
    const bool ok = ForEachField(begin, end, hard, [&](const char* b, const char* e) {
        double number;
        if (b == e || ParsePlotNumber(b, e, &number))
            return false;
        ++names;
        return true;
    });
    return ok && names > 0;
}

void PlotLineParser::takeHeaderCandidate() {
    const char* const begin = m_headerCandidate.constData();
    const char* const end = begin + m_headerCandidate.size();
    bool hard = false;
    for (const char* p = begin; p != end && !hard; ++p)
        hard = IsHardSeparator(*p);
    m_header.clear();
    ForEachField(begin, end, hard, [&](const char* b, const char* e) {
        m_header.append(QByteArray(b, e - b));
        return true;
    });
    m_headerCandidate.clear();
    m_hasCandidate = false;
}

void PlotLineParser::dropHeaderCandidate() {
    if (!m_hasCandidate)
        return;
    ++m_counts.skipped;
    m_headerCandidate.clear();
    m_hasCandidate = false;
}
