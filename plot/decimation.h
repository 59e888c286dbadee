#pragma once

#include <QList>
#include <QPointF>
#include <QtGlobal>

#include <vector>

class SampleStore;

// The least and greatest value a column of pixels shows; min > max (min is +infinity, max is
// -infinity) when the column has no value.
struct PlotColumn {
    float min;
    float max;

    bool isEmpty() const { return !(min <= max); }
};

// Rows first .. end - 1 of `channel` drawn in `columns` columns: column i covers rows
// first + i * n / columns .. first + (i + 1) * n / columns - 1 (n = end - first, rounded down),
// so with fewer rows than columns some cover none. Rows the store does not hold for the
// channel (SampleStore::firstRowOf) and missing values add nothing to a column.
// Long columns read the store's summaries (SampleStore::summaryRun) where they lie whole inside.
void DecimateMinMax(const SampleStore& store, int channel, qint64 first, qint64 end,
                    PlotColumn* out, int columns);
std::vector<PlotColumn> DecimateMinMax(const SampleStore& store, int channel, qint64 first,
                                       qint64 end, int columns);

// Channel `yChannel` against channel `xChannel` over rows first .. end - 1: a point for every
// step-th row from first on (step = n / maxPoints rounded up, at least 1), left out where
// either channel has no value.
QList<QPointF> SampleXY(const SampleStore& store, int xChannel, int yChannel, qint64 first,
                        qint64 end, int maxPoints);

enum class TriggerEdge { Rising, Falling };

// The first row after `after` and before `end` where `channel` passes `level`: Rising when the
// value before it (the last earlier value from row `after` on, missing values passed over) is
// below level and its own is level or above; Falling when the value before it is above level
// and its own is level or below. -1 when there is none.
qint64 FindTrigger(const SampleStore& store, int channel, qint64 after, qint64 end, double level,
                   TriggerEdge edge);
