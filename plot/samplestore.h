#pragma once

#include "plot/plotsink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// The history a store keeps by default and at most, in rows.
constexpr qint64 kDefaultPlotHistory = 1000000;
constexpr qint64 kMaxPlotHistory = 10000000;

// The rows a store summarises together for drawing, at each level (see summaryRun): buckets of
// 16 rows, and spans of 16 buckets.
constexpr int kPlotSummaryLevels = 2;
constexpr int kPlotSummaryRows[kPlotSummaryLevels] = {16, 256};

// The samples of a plot: rows, each with an arrival time in ms shared by its channels and a
// value per channel (or none), numbered from 0 for the first row ever appended. The store
// keeps the last capacity() rows; each new row beyond drops the oldest.
//
// Values are kept as floats, which halves the memory doubles would take and is as much as a
// plot can show (about 7 significant digits; an integer beyond 2^24 comes back rounded). A
// missing value is NaN. Rows live in a ring of blocks of kBlockRows, per channel and one for
// the times, allocated as rows first reach them and never more than the capacity rounded up
// to whole blocks: 16 channels of 1,000,000 rows take about 77 MiB. With each block of a
// channel go the minimum and maximum of every 16 rows of it and of every 256, kept up to date
// as rows come, so that a drawing of a long range reads those instead of every value.
// Appending a row takes the same time whatever the store holds.
class SampleStore : public PlotSink {
public:
    static constexpr int kBlockRows = 4096;

    explicit SampleStore(qint64 capacity = kDefaultPlotHistory);
    ~SampleStore() override;
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    qint64 capacity() const { return m_capacity; }
    // Clamped to 1 .. kMaxPlotHistory. Drops every row (the numbering goes on).
    void setCapacity(qint64 capacity);

    int channelCount() const { return int(m_channels.size()); }
    QString channelName(int channel) const;
    QStringList channelNames() const;
    // A new channel, numbered after the others, without a value in any row so far; -1 when
    // the store has kMaxPlotChannels already.
    int addChannel(const QString& name);

    // A row: values[i] for channel i, i < count (converted to float, one beyond float's range
    // to an infinity; NaN for none); no value
    // for the channels at count and beyond, and none for values beyond the channels.
    void appendRow(qint64 timeMs, const double* values, int count);

    void channelAdded(const QString& name) override { addChannel(name); }
    void rowAdded(qint64 timeMs, const double* values, int count) override {
        appendRow(timeMs, values, count);
    }

    // The rows held are firstRow() .. endRow() - 1.
    qint64 firstRow() const { return m_first; }
    qint64 endRow() const { return m_end; }
    qint64 rowCount() const { return m_end - m_first; }
    // The rows of `channel` that can hold a value: those held since the channel was added.
    qint64 firstRowOf(int channel) const;

    // Row `row`'s time; 0 for a row not held.
    qint64 timeMs(qint64 row) const;
    // The value of `channel` in `row`; NaN when it has none or the row is not held.
    float value(int channel, qint64 row) const;
    // The values of `channel` from `row` (held, firstRowOf(channel) or later) on, as far as they
    // lie next to each other in memory and not beyond `end`: *count of them.
    const float* values(int channel, qint64 row, qint64 end, qint64* count) const;
    // The least and greatest values of `channel` in the summaries of `level` numbered `index`
    // .. endIndex - 1 (summary i being rows n * i .. n * (i + 1) - 1 for n =
    // kPlotSummaryRows[level], all of which must be held and of the channel), as far as they
    // lie next to each other in memory: *count of them in (*min)[i] and (*max)[i], min > max
    // for one without a value.
    void summaryRun(int channel, int level, qint64 index, qint64 endIndex, const float** min,
                    const float** max, qint64* count) const;

    // Drops every row (the numbering goes on); the channels stay.
    void clear();
    // Drops the rows and the channels.
    void reset();

    // The memory the rows take, in bytes.
    qint64 memoryBytes() const;

private:
    struct ValueBlock;
    struct TimeBlock;
    struct Channel {
        QString name;
        qint64 firstRow = 0;
        std::vector<std::unique_ptr<ValueBlock>> blocks;
    };

    qint64 m_capacity;
    qint64 m_ringRows; // the capacity rounded up to whole blocks
    qint64 m_first = 0;
    qint64 m_end = 0;
    std::vector<std::unique_ptr<TimeBlock>> m_times;
    std::vector<Channel> m_channels;
};
