#include "plot/decimation.h"

#include "plot/samplestore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Widens [*min, *max] by the values of rows from .. to - 1 of `channel` (all readable).
void ScanRows(const SampleStore& store, int channel, qint64 from, qint64 to, float* min,
              float* max) {
    float lo = *min, hi = *max;
    while (from < to) {
        qint64 count = 0;
        const float* values = store.values(channel, from, to, &count);
        if (count == 0)
            break;
        for (qint64 i = 0; i < count; ++i) {
            // NaN compares false both ways and adds nothing.
            lo = values[i] < lo ? values[i] : lo;
            hi = values[i] > hi ? values[i] : hi;
        }
        from += count;
    }
    *min = lo;
    *max = hi;
}

// Widens [*min, *max] by rows from .. to - 1 of `channel` (all readable): the summaries of
// `level` that lie whole inside, the rest from the level below, and single values below all.
// A level above the first one is read only for a range that holds many of its summaries: each
// level lies apart in memory, and waiting for it costs more than reading a few more summaries
// of the level below.
void Widen(const SampleStore& store, int channel, int level, qint64 from, qint64 to, float* min,
           float* max) {
    if (level < 0) {
        ScanRows(store, channel, from, to, min, max);
        return;
    }
    const qint64 rows = kPlotSummaryRows[level];
    const qint64 first = (from + rows - 1) / rows;
    const qint64 end = to / rows;
    constexpr qint64 kWorthALevel = 16;
    if (first >= end || (level > 0 && end - first < kWorthALevel)) {
        Widen(store, channel, level - 1, from, to, min, max);
        return;
    }
    Widen(store, channel, level - 1, from, first * rows, min, max);
    float lo = *min, hi = *max;
    for (qint64 i = first; i < end;) {
        const float *mins, *maxs;
        qint64 count = 0;
        store.summaryRun(channel, level, i, end, &mins, &maxs, &count);
        for (qint64 k = 0; k < count; ++k) {
            lo = mins[k] < lo ? mins[k] : lo;
            hi = maxs[k] > hi ? maxs[k] : hi;
        }
        i += count;
    }
    *min = lo;
    *max = hi;
    Widen(store, channel, level - 1, end * rows, to, min, max);
}

} // namespace

void DecimateMinMax(const SampleStore& store, int channel, qint64 first, qint64 end,
                    PlotColumn* out, int columns) {
    if (columns <= 0)
        return;
    const qint64 n = std::max<qint64>(0, end - first);
    const qint64 readableFirst = store.firstRowOf(channel);
    const qint64 readableEnd = store.endRow();
    // The rows a column reads one by one lie around its edges, apart from each other in
    // memory, so waiting for them would take most of the time: the edges of the columns a few
    // ahead are asked for early.
    constexpr int kAhead = 4;
    const auto prefetch = [&](int column) {
        const qint64 row = first + qint64(column) * n / columns;
        if (row < readableFirst || row >= readableEnd)
            return;
        qint64 count = 0;
        const float* values = store.values(channel, row, readableEnd, &count);
        __builtin_prefetch(values);
        if (count > 16)
            __builtin_prefetch(values + 16);
        // And the summaries there, which lie apart from the values.
        for (int level = 0; level < kPlotSummaryLevels; ++level) {
            const qint64 index = row / kPlotSummaryRows[level];
            const float *mins, *maxs;
            store.summaryRun(channel, level, index, index + 1, &mins, &maxs, &count);
            __builtin_prefetch(mins);
            __builtin_prefetch(maxs);
        }
    };
    for (int i = 0; i < kAhead && i < columns; ++i)
        prefetch(i);
    for (int i = 0; i < columns; ++i) {
        if (i + kAhead <= columns)
            prefetch(i + kAhead);
        const qint64 from = std::max(first + qint64(i) * n / columns, readableFirst);
        const qint64 to = std::min(first + qint64(i + 1) * n / columns, readableEnd);
        float min = kInfinity, max = -kInfinity;
        if (from < to)
            Widen(store, channel, kPlotSummaryLevels - 1, from, to, &min, &max);
        out[i] = {min, max};
    }
}

std::vector<PlotColumn> DecimateMinMax(const SampleStore& store, int channel, qint64 first,
                                       qint64 end, int columns) {
    std::vector<PlotColumn> out(size_t(std::max(columns, 0)));
    DecimateMinMax(store, channel, first, end, out.data(), columns);
    return out;
}

QList<QPointF> SampleXY(const SampleStore& store, int xChannel, int yChannel, qint64 first,
                        qint64 end, int maxPoints) {
    QList<QPointF> points;
    if (maxPoints <= 0 || end <= first)
        return points;
    const qint64 n = end - first;
    const qint64 step = std::max<qint64>(1, (n + maxPoints - 1) / maxPoints);
    const qint64 from = std::max(store.firstRowOf(xChannel), store.firstRowOf(yChannel));
    const qint64 to = std::min(end, store.endRow());
    // The rows first, first + step, ... that the store holds for both.
    qint64 row = first;
    if (row < from)
        row += (from - first + step - 1) / step * step;
    points.reserve(qsizetype(std::max<qint64>(0, (to - row + step - 1) / step)));
    for (; row < to; row += step) {
        const float x = store.value(xChannel, row);
        const float y = store.value(yChannel, row);
        if (!std::isnan(x) && !std::isnan(y))
            points.append(QPointF(x, y));
    }
    return points;
}

qint64 FindTrigger(const SampleStore& store, int channel, qint64 after, qint64 end, double level,
                   TriggerEdge edge) {
    qint64 row = std::max(after, store.firstRowOf(channel));
    end = std::min(end, store.endRow());
    const bool rising = edge == TriggerEdge::Rising;
    bool havePrevious = false;
    bool previousBeyond = false; // the previous value lies below (rising) or above (falling)
    while (row < end) {
        qint64 count = 0;
        const float* values = store.values(channel, row, end, &count);
        if (count == 0)
            break;
        for (qint64 i = 0; i < count; ++i) {
            const float v = values[i];
            if (std::isnan(v))
                continue;
            const bool beyond = rising ? double(v) < level : double(v) > level;
            if (havePrevious && previousBeyond && !beyond)
                return row + i;
            havePrevious = true;
            previousBeyond = beyond;
        }
        row += count;
    }
    return -1;
}
