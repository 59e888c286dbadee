#pragma once

#include "plot/plotsink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>

// A plot sink that writes down what it is given: the channels' names, and each row as text
// ("1.5,,3": a value per channel up to the row's count, 15 significant digits, empty for
// none) with its time.
class PlotRecorder : public PlotSink {
public:
    QStringList names;
    QStringList rows;
    QList<qint64> times;

    void channelAdded(const QString& name) override { names.append(name); }
    void rowAdded(qint64 timeMs, const double* values, int count) override {
        // A row never names a channel that was not announced.
        if (count > names.size())
            rows.append(QStringLiteral("<row beyond the channels>"));
        QStringList fields;
        for (int i = 0; i < count; ++i)
            fields.append(std::isnan(values[i]) ? QString() : QString::number(values[i], 'g', 15));
        rows.append(fields.join(u','));
        times.append(timeMs);
    }
};
