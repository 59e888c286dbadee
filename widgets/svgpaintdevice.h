#pragma once

#include <QByteArray>
#include <QPaintDevice>
#include <QSize>

#include <memory>

class SvgPaintEngine;

// A paint device that writes what is painted on it as SVG: lines, polylines, polygons and
// rectangles with the pen's colour and width and the brush's solid colour, text with its font's
// family and size, clip rectangles. Enough for plots and charts; images, gradients and paths
// are left out. svg() gives the document once the painter has ended.
class SvgPaintDevice : public QPaintDevice {
public:
    explicit SvgPaintDevice(const QSize& size);
    ~SvgPaintDevice() override;

    QPaintEngine* paintEngine() const override;
    QByteArray svg() const;

protected:
    int metric(PaintDeviceMetric metric) const override;

private:
    QSize m_size;
    std::unique_ptr<SvgPaintEngine> m_engine;
};
