/*
 * Keeps a bounded history of rows in a ring of kBlockRows-sized blocks: one time block per ring
 * block and, for each channel, one value block that is allocated when the first row is written
 * into it. Row numbers only grow; a row's ring position is its number modulo m_ringRows, and
 * [m_first, m_end) is the window still held, at most m_capacity rows. Each value block also keeps
 * min/max summaries over buckets and spans of rows, updated as rows are appended, and summaryRun
 * hands these out for drawing many rows at once.
 */
#include "plot/samplestore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Level 0 summaries cover kBucketRows rows and level 1 summaries cover kSpanRows rows. The assert
// keeps each bucket inside one span and each span inside one block, so a summary never straddles
// blocks.
constexpr int kBucketRows = kPlotSummaryRows[0];
constexpr int kSpanRows = kPlotSummaryRows[1];
constexpr int kBucketsPerBlock = SampleStore::kBlockRows / kBucketRows;
constexpr int kSpansPerBlock = SampleStore::kBlockRows / kSpanRows;
static_assert(SampleStore::kBlockRows % kSpanRows == 0 && kSpanRows % kBucketRows == 0);

// A double as the store keeps it: beyond float's range it becomes an infinity of its sign
// (spelled out, as the conversion alone is undefined there).
float ToStored(double value) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (value > kLargest)
        return kInfinity;
    if (value < -kLargest)
        return -kInfinity;
    return float(value);
}
} // namespace

struct SampleStore::ValueBlock {
    float values[kBlockRows];
    float bucketMin[kBucketsPerBlock];
    float bucketMax[kBucketsPerBlock];
    float spanMin[kSpansPerBlock];
    float spanMax[kSpansPerBlock];

    // Summaries start empty, with infinity as min and minus infinity as max, so the first number
    // stored replaces both.
    ValueBlock() {
        std::fill(std::begin(values), std::end(values), kNoValue);
        std::fill(std::begin(bucketMin), std::end(bucketMin), kInfinity);
        std::fill(std::begin(bucketMax), std::end(bucketMax), -kInfinity);
        std::fill(std::begin(spanMin), std::end(spanMin), kInfinity);
        std::fill(std::begin(spanMax), std::end(spanMax), -kInfinity);
    }
};

struct SampleStore::TimeBlock {
    qint64 times[kBlockRows];
};

SampleStore::SampleStore(qint64 capacity) : m_capacity(0), m_ringRows(0) {
    setCapacity(capacity);
}

SampleStore::~SampleStore() = default;

void SampleStore::setCapacity(qint64 capacity) {
    m_capacity = std::clamp<qint64>(capacity, 1, kMaxPlotHistory);
    // The ring is rounded up to whole blocks, so it can hold more rows than the capacity; m_first,
    // not the ring size, limits the window.
    m_ringRows = (m_capacity + kBlockRows - 1) / kBlockRows * kBlockRows;
    clear();
    const size_t blocks = size_t(m_ringRows / kBlockRows);
    m_times.resize(blocks);
    for (Channel& channel : m_channels)
        channel.blocks.resize(blocks);
}

QString SampleStore::channelName(int channel) const {
    return channel >= 0 && channel < channelCount() ? m_channels[size_t(channel)].name : QString();
}

QStringList SampleStore::channelNames() const {
    QStringList names;
    for (const Channel& channel : m_channels)
        names.append(channel.name);
    return names;
}

int SampleStore::addChannel(const QString& name) {
    if (channelCount() >= kMaxPlotChannels)
        return -1;
    Channel channel;
    channel.name = name;
    // A channel added later has no values for rows before it, and firstRowOf hides those rows.
    channel.firstRow = m_end;
    channel.blocks.resize(m_times.size());
    m_channels.push_back(std::move(channel));
    return channelCount() - 1;
}

void SampleStore::appendRow(qint64 timeMs, const double* values, int count) {
    const qint64 position = m_end % m_ringRows;
    const size_t block = size_t(position / kBlockRows);
    const int offset = int(position % kBlockRows);
    const int bucket = offset / kBucketRows;
    // Rows fill the ring in order, so a summary's first row is written before its other rows;
    // resetting the summary there drops what an earlier pass around the ring left in it.
    const bool bucketStarts = offset % kBucketRows == 0;
    const int span = offset / kSpanRows;
    const bool spanStarts = offset % kSpanRows == 0;

    std::unique_ptr<TimeBlock>& times = m_times[block];
    if (!times)
        times = std::make_unique<TimeBlock>();
    times->times[offset] = timeMs;

    const int channels = channelCount();
    for (int c = 0; c < channels; ++c) {
        std::unique_ptr<ValueBlock>& values_ = m_channels[size_t(c)].blocks[block];
        if (!values_)
            values_ = std::make_unique<ValueBlock>();
        ValueBlock& b = *values_;
        const float v = c < count ? ToStored(values[c]) : kNoValue;
        b.values[offset] = v;
        if (bucketStarts) {
            b.bucketMin[bucket] = kInfinity;
            b.bucketMax[bucket] = -kInfinity;
        }
        if (spanStarts) {
            b.spanMin[span] = kInfinity;
            b.spanMax[span] = -kInfinity;
        }
        // NaN compares false both ways and so leaves a summary as it was. (Written as
        // selections, which compile to min/max instructions instead of branches.)
        float lo = b.bucketMin[bucket], hi = b.bucketMax[bucket];
        b.bucketMin[bucket] = v < lo ? v : lo;
        b.bucketMax[bucket] = v > hi ? v : hi;
        lo = b.spanMin[span];
        hi = b.spanMax[span];
        b.spanMin[span] = v < lo ? v : lo;
        b.spanMax[span] = v > hi ? v : hi;
    }
    ++m_end;
    // Only m_first moves here; old rows stay in the ring until they are overwritten.
    if (m_end - m_first > m_capacity)
        m_first = m_end - m_capacity;
}

qint64 SampleStore::firstRowOf(int channel) const {
    if (channel < 0 || channel >= channelCount())
        return m_end;
    return std::max(m_first, m_channels[size_t(channel)].firstRow);
}

qint64 SampleStore::timeMs(qint64 row) const {
    if (row < m_first || row >= m_end)
        return 0;
    const qint64 position = row % m_ringRows;
    return m_times[size_t(position / kBlockRows)]->times[position % kBlockRows];
}

// Every row in the channel's window was appended after the channel was added and since the last
// clear, so its block exists.
float SampleStore::value(int channel, qint64 row) const {
    if (row < firstRowOf(channel) || row >= m_end)
        return kNoValue;
    const qint64 position = row % m_ringRows;
    return m_channels[size_t(channel)]
        .blocks[size_t(position / kBlockRows)]
        ->values[position % kBlockRows];
}

// Returns at most one block's run. E.g. a row three before the end of its block gives a count of
// at most 3, and the caller asks again from row + count.
const float* SampleStore::values(int channel, qint64 row, qint64 end, qint64* count) const {
    end = std::min(end, m_end);
    if (row < firstRowOf(channel) || row >= end) {
        *count = 0;
        return nullptr;
    }
    const qint64 position = row % m_ringRows;
    const qint64 offset = position % kBlockRows;
    *count = std::min<qint64>(kBlockRows - offset, end - row);
    return m_channels[size_t(channel)].blocks[size_t(position / kBlockRows)]->values + offset;
}

// index counts summaries at this level, so its first row is index * rows; like values, the run
// stops at the end of its block.
void SampleStore::summaryRun(int channel, int level, qint64 index, qint64 endIndex,
                             const float** min, const float** max, qint64* count) const {
    const int rows = kPlotSummaryRows[level];
    const qint64 position = index * rows % m_ringRows;
    const ValueBlock& block = *m_channels[size_t(channel)].blocks[size_t(position / kBlockRows)];
    const qint64 at = position % kBlockRows / rows;
    const qint64 perBlock = kBlockRows / rows;
    *min = (level == 0 ? block.bucketMin : block.spanMin) + at;
    *max = (level == 0 ? block.bucketMax : block.spanMax) + at;
    *count = std::min<qint64>(perBlock - at, endIndex - index);
}

void SampleStore::clear() {
    // Row numbers continue from m_end, so rows appended after a clear keep growing numbers.
    m_first = m_end;
    for (auto& block : m_times)
        block.reset();
    for (Channel& channel : m_channels) {
        for (auto& block : channel.blocks)
            block.reset();
    }
}

void SampleStore::reset() {
    clear();
    m_channels.clear();
}

// Counts only the allocated blocks, not the vectors of block slots.
qint64 SampleStore::memoryBytes() const {
    qint64 bytes = 0;
    for (const auto& block : m_times)
        bytes += block ? qint64(sizeof(TimeBlock)) : 0;
    for (const Channel& channel : m_channels) {
        for (const auto& block : channel.blocks)
            bytes += block ? qint64(sizeof(ValueBlock)) : 0;
    }
    return bytes;
}
