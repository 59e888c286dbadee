#pragma once

#include <QString>
#include <QtGlobal>

// Where the plot's parsers put what they read: channels, numbered 0, 1, ... in the order they
// are announced, and rows of samples, one per line or frame, all stamped with one time.
class PlotSink {
public:
    virtual ~PlotSink() = default;
    // A new channel; it gets the next number.
    virtual void channelAdded(const QString& name) = 0;
    // One row: values[i] for channel i, i < count; NaN where channel i has no value in this row,
    // and no value either for the channels at count and beyond. count never exceeds the number
    // of channels announced so far.
    virtual void rowAdded(qint64 timeMs, const double* values, int count) = 0;
};

// The most channels a parser makes; values for more are dropped and counted.
constexpr int kMaxPlotChannels = 64;
