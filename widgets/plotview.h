#pragma once

#include "plot/decimation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QTimer;
class SampleStore;

// Round tick values for an axis from `low` to `high`: steps of 1, 2 or 5 times a power of ten,
// at most `maxTicks` of them (at least two for a range that is not empty), all inside the range.
QList<double> PlotAxisTicks(double low, double high, int maxTicks);

// The colour channel `channel` gets until the user picks another.
QColor DefaultPlotColor(int channel);

// Draws the rows of a SampleStore: each visible channel as the least and greatest value of
// every pixel column, the columns joined; axes with labels; a legend of check boxes, one per
// channel (its name as the accessible name, its colour as the mark) that show and hide it.
//
// The view follows the newest rows unless paused or panned. The wheel zooms the time axis
// around the mouse, Ctrl+wheel the value axis; dragging pans; +/- zoom the time axis, the
// arrows pan, Home goes back to the newest rows with the values fitted (autoscale), space
// pauses and resumes. The mouse's place reads out the values under it. XY draws one channel
// against another. A level trigger shows the sweep that starts where a channel passes a level
// and holds it until a later one has a whole sweep.
//
// The view redraws at most 60 times a second, from a timer that storeChanged() starts; never
// once per sample.
class PlotView : public QWidget {
    Q_OBJECT
public:
    enum class TimeAxis { Samples, ArrivalTime };
    static constexpr int kFrameIntervalMs = 16;
    // The rows a sweep shows when no span is set.
    static constexpr qint64 kDefaultSweepRows = 1000;

    explicit PlotView(QWidget* parent = nullptr);
    ~PlotView() override;

    // The store to draw (not owned); null draws nothing.
    void setStore(const SampleStore* store);
    // Rows or channels were added or dropped: a redraw is due at the next frame.
    void storeChanged();

    void setTimeAxis(TimeAxis axis);
    TimeAxis timeAxis() const { return m_timeAxis; }

    QColor channelColor(int channel) const;
    void setChannelColor(int channel, const QColor& color);
    bool channelVisible(int channel) const;
    void setChannelVisible(int channel, bool visible);
    // Values are drawn times the scale.
    double channelScale(int channel) const;
    void setChannelScale(int channel, double scale);
    // The legend's check box of a channel (made at the frame after the channel appeared).
    QCheckBox* legendEntry(int channel) const;
    int legendCount() const { return int(m_legend.size()); }

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);
    // Back to the newest rows, every row held in view and the values fitted.
    void autoscale();
    bool isAutoscaled() const { return m_autoValues; }

    // The rows in view: first .. end - 1 (after the last frame drawn, or as it would be drawn).
    qint64 viewFirst() const;
    qint64 viewEnd() const;
    // The values in view (bottom, top), after the last frame drawn.
    double valueLow() const { return m_yLow; }
    double valueHigh() const { return m_yHigh; }
    // Where the last frame drew the plot, inside the axes.
    QRectF plotArea() const { return m_shownArea; }
    // Rows in view; 0 for every row held.
    qint64 span() const { return m_span; }
    void setSpan(qint64 rows);
    void zoomTime(double factor, double anchor = 1.0); // anchor: 0 left edge .. 1 right edge
    void panTime(double fraction);                     // of the span; > 0 toward newer rows
    void zoomValues(double factor, double anchor = 0.5);
    void panValues(double fraction);

    void setXY(bool on, int xChannel = 0, int yChannel = 1);
    bool isXY() const { return m_xy; }

    void setTrigger(bool on, int channel = 0, double level = 0,
                    TriggerEdge edge = TriggerEdge::Rising);
    bool triggerOn() const { return m_triggerOn; }
    // The row the sweep shown starts at; -1 while no trigger came.
    qint64 triggerRow() const { return m_triggerRow; }

    // What the cursor reads where the mouse is; empty when it is outside the plot.
    QString cursorText() const { return m_cursorText; }

    // Draws the plot as it stands into `painter` over `size` (also for images).
    void paintPlot(QPainter& painter, const QSize& size);
    QImage toImage(const QSize& size);
    // The same as an SVG document.
    QByteArray toSvg(const QSize& size);
    // Frames drawn so far.
    qint64 framesDrawn() const { return m_frames; }

signals:
    void channelVisibilityChanged(int channel, bool visible);
    void pausedChanged(bool paused);
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Look {
        QColor color;
        bool visible = true;
        double scale = 1.0;
    };

    void frame();
    // The legend's entries as a picture: their colours and names where the check boxes stand.
    void paintLegend(QPainter& painter);
    void syncLegend();
    void layoutLegend();
    Look& look(int channel);
    int legendHeight() const;
    QRectF plotRect(const QSize& size) const;
    // Works out the rows in view (following, trigger) for the store as it stands.
    void placeRows(qint64* first, qint64* end);
    void updateTrigger(qint64 span);
    void drawTimeSeries(QPainter& painter, const QRectF& area, qint64 first, qint64 end);
    void drawXY(QPainter& painter, const QRectF& area, qint64 first, qint64 end);
    void drawValueAxis(QPainter& painter, const QRectF& area);
    enum class AxisLabels { Rows, Clock, Values };
    void drawTimeAxis(QPainter& painter, const QRectF& area, double low, double high,
                      AxisLabels labels);
    // The first row of first .. end - 1 that came at `timeMs` or later (end when none did).
    qint64 rowAtTime(qint64 timeMs, qint64 first, qint64 end) const;
    void updateCursor();
    qint64 heldSpan() const;

    const SampleStore* m_store = nullptr;
    QTimer* m_timer = nullptr;
    TimeAxis m_timeAxis = TimeAxis::Samples;
    std::vector<Look> m_looks;
    std::vector<QCheckBox*> m_legend;

    bool m_paused = false;
    bool m_following = true;
    qint64 m_span = 0; // 0: every row held
    qint64 m_end = 0;  // the right edge while not following
    bool m_autoValues = true;
    double m_yLow = 0, m_yHigh = 1;
    double m_xLow = 0, m_xHigh = 1; // XY: the x channel's range in view

    bool m_xy = false;
    int m_xChannel = 0, m_yChannel = 1;

    bool m_triggerOn = false;
    int m_triggerChannel = 0;
    double m_triggerLevel = 0;
    TriggerEdge m_triggerEdge = TriggerEdge::Rising;
    qint64 m_triggerRow = -1;
    qint64 m_triggerSearch = -1; // the row the next search starts after

    // The last frame drawn.
    qint64 m_shownFirst = 0, m_shownEnd = 0;
    QRectF m_shownArea;
    bool m_byTime = false; // columns spaced by arrival time, m_shownT0 .. m_shownT1 (ms)
    qint64 m_shownT0 = 0, m_shownT1 = 0;
    qint64 m_frames = 0;
    std::vector<PlotColumn> m_columns;
    QImage m_buffer; // what paintEvent draws into

    QPoint m_mouse;
    bool m_mouseInside = false;
    bool m_dragging = false;
    QPoint m_dragFrom;
    QString m_cursorText;
};
