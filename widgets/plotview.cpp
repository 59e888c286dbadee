/*
 * Draws the channels of a sample store, either as min/max columns over rows or time or as one
 * channel plotted against another, with axes, a checkbox legend, a cursor tooltip, and mouse and
 * key zoom and pan. Store changes only arm a single-shot timer, and frame() then syncs the legend
 * and asks for a repaint. Each paint goes through paintPlot, which picks the rows in view with
 * placeRows and draws the chosen mode. paintPlot records the area, rows and time range it used in
 * the m_shown fields, which the cursor, zoom, pan and frame() read back. On screen, painting goes
 * through an RGB32 buffer so that one-pixel columns can be written straight into its pixels. Image
 * and SVG export paint the legend themselves, because the checkboxes are child widgets.
 */
#include "widgets/plotview.h"

#include "plot/samplestore.h"
#include "widgets/svgpaintdevice.h"

#include <QCheckBox>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Layout in pixels: value labels fill the left gutter and time labels fill a strip below the plot.
// The legend also starts at the gutter's right edge.
constexpr int kValueAxisWidth = 64;
constexpr int kTimeAxisHeight = 22;
constexpr int kMarginRight = 10;
constexpr int kMarginTop = 6;
// The fewest rows a time zoom may narrow to, unless fewer rows are held.
constexpr qint64 kMinimumSpan = 8;
// Pixels beyond which a coordinate is cut, so a far zoom never hands the painter huge numbers.
constexpr double kFarOut = 1e6;

// Default channel colors by index, reused in order once there are more channels than colors.
const QColor kPalette[] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
    QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
    QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f), QColor(0xbc, 0xbd, 0x22),
    QColor(0x17, 0xbe, 0xcf), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x00),
    QColor(0x00, 0x80, 0x00), QColor(0x80, 0x80, 0x00), QColor(0x80, 0x00, 0x80),
    QColor(0x00, 0x80, 0x80),
};

double Clamp(double v) {
    return std::clamp(v, -kFarOut, kFarOut);
}

// Values within 1e-12 of zero print as 0, so rounding residue on a tick does not show. Other
// values print with six significant digits.
QString AxisNumber(double value) {
    return QString::number(std::abs(value) < 1e-12 ? 0.0 : value, 'g', 6);
}

// The range [low, high] widened by a twentieth on each side; a range of one value around it.
void Widen(double* low, double* high) {
    // A NaN bound, or low above high, gives the default [0, 1]. This is the state an empty scan
    // leaves, with low +infinity and high -infinity.
    if (!(*low <= *high)) {
        *low = 0;
        *high = 1;
        return;
    }
    // A single value is widened by a tenth of its size on each side, or by 1 when it is zero. For
    // example, 5 becomes [4.5, 5.5] and 0 becomes [-1, 1].
    if (*low == *high) {
        const double half = *low == 0 ? 1.0 : std::abs(*low) * 0.1;
        *low -= half;
        *high += half;
        return;
    }
    // For example, [0, 100] becomes [-5, 105].
    const double margin = (*high - *low) / 20;
    *low -= margin;
    *high += margin;
}

// The image a painter draws into untransformed, when its pixels are 32-bit RGB that a plot
// may write directly; null otherwise.
QImage* DirectImage(QPainter& painter) {
    // The device type is checked before the cast. A scaled or offset device transform would make
    // drawing coordinates differ from pixel indices, so such painters get null and the caller
    // draws lines instead.
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image || !painter.deviceTransform().isIdentity())
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    return image;
}

} // namespace

QList<double> PlotAxisTicks(double low, double high, int maxTicks) {
    QList<double> ticks;
    // An empty, reversed or infinite range, or fewer than two ticks asked for, gives no ticks.
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high) || maxTicks < 2)
        return ticks;
    // The finest step of 1, 2 or 5 times a power of ten that gives no more than maxTicks.
    double power = std::pow(10.0, std::floor(std::log10((high - low) / maxTicks)));
    // The first power is the one just below the range per tick. Example: low 0, high 7, maxTicks 5
    // gives power 1. Step 1 makes 8 ticks, too many, so step 2 is tried and gives 0, 2, 4, 6.
    double step = power;
    double from = 0, to = 0;
    for (bool found = false; !found; power *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            step = power * m;
            // The 1e-9 slack keeps a bound that lies on a tick, but divides to just past it,
            // inside the range.
            from = std::ceil(low / step - 1e-9);
            to = std::floor(high / step + 1e-9);
            if (to - from + 1 <= maxTicks) {
                found = true;
                break;
            }
        }
    }
    // A k of zero is written as a plain 0, since ceil of a small negative number gives -0, which
    // would print with a minus sign.
    for (double k = from; k <= to; ++k)
        ticks.append(k == 0 ? 0.0 : k * step);
    return ticks;
}

QColor DefaultPlotColor(int channel) {
    constexpr int count = int(sizeof(kPalette) / sizeof(kPalette[0]));
    // The double modulo also wraps negative channels, so -1 maps to the last color.
    return kPalette[((channel % count) + count) % count];
}

// Mouse tracking keeps the tooltip current without a button held. The single-shot timer limits
// store-driven repaints to one per interval.
PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plotView"));
    setAccessibleName(QStringLiteral("Plot"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAutoFillBackground(false);
    setMinimumSize(200, 120);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("tmrPlotFrame"));
    m_timer->setSingleShot(true);
    m_timer->setInterval(kFrameIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &PlotView::frame);
}

PlotView::~PlotView() = default;

// A new store voids the trigger row and search position, which were rows of the old store.
void PlotView::setStore(const SampleStore* store) {
    m_store = store;
    m_triggerRow = -1;
    m_triggerSearch = -1;
    storeChanged();
}

// Starts the timer only when it is idle, so a burst of changes gives one frame after the interval
// instead of restarting the wait each time.
void PlotView::storeChanged() {
    if (!m_timer->isActive())
        m_timer->start();
}

// While paused, the picture stays frozen unless the store's end has fallen below the shown end, as
// when rows are removed.
void PlotView::frame() {
    syncLegend();
    const bool rowsGone = m_store && m_shownEnd > m_store->endRow();
    if (!m_paused || rowsGone)
        update();
}

void PlotView::setTimeAxis(TimeAxis axis) {
    m_timeAxis = axis;
    update();
}

// Grows the looks on demand, giving each new entry the default color of its index. Every caller
// here passes a non-negative channel.
PlotView::Look& PlotView::look(int channel) {
    while (int(m_looks.size()) <= channel) {
        Look added;
        added.color = DefaultPlotColor(int(m_looks.size()));
        m_looks.push_back(added);
    }
    return m_looks[channel];
}

// The const readers never grow the looks, so a channel never set reads as its default color,
// visible, with scale 1.
QColor PlotView::channelColor(int channel) const {
    return channel >= 0 && channel < int(m_looks.size()) ? m_looks[channel].color
                                                         : DefaultPlotColor(channel);
}

void PlotView::setChannelColor(int channel, const QColor& color) {
    if (channel < 0 || !color.isValid())
        return;
    look(channel).color = color;
    syncLegend();
    update();
}

bool PlotView::channelVisible(int channel) const {
    return channel >= 0 && channel < int(m_looks.size()) ? m_looks[channel].visible : true;
}

// Returning when nothing changes also ends the loop between this method and the legend checkbox's
// toggled signal. The checkbox is set only when it differs.
void PlotView::setChannelVisible(int channel, bool visible) {
    if (channel < 0 || channelVisible(channel) == visible)
        return;
    look(channel).visible = visible;
    if (channel < int(m_legend.size()) && m_legend[channel]->isChecked() != visible)
        m_legend[channel]->setChecked(visible);
    update();
    emit channelVisibilityChanged(channel, visible);
}

double PlotView::channelScale(int channel) const {
    return channel >= 0 && channel < int(m_looks.size()) ? m_looks[channel].scale : 1.0;
}

void PlotView::setChannelScale(int channel, double scale) {
    // A zero or non-finite scale is ignored, so scaled values never all collapse to zero or turn
    // NaN.
    if (channel < 0 || !std::isfinite(scale) || scale == 0)
        return;
    look(channel).scale = scale;
    update();
}

QCheckBox* PlotView::legendEntry(int channel) const {
    return channel >= 0 && channel < int(m_legend.size()) ? m_legend[channel] : nullptr;
}

// Keeps one checkbox per store channel. Surplus boxes are deleted, missing ones are created, and
// the text, check state and color swatch of each are refreshed. The legend is laid out again only
// when the count or a label changed, since only those change sizes.
void PlotView::syncLegend() {
    const int count = m_store ? m_store->channelCount() : 0;
    bool changed = false;
    while (int(m_legend.size()) > count) {
        delete m_legend.back();
        m_legend.pop_back();
        changed = true;
    }
    for (int c = 0; c < count; ++c) {
        Look& l = look(c);
        const QString name = m_store->channelName(c);
        // Entries are created in index order, so c equals the size exactly when entry c is
        // missing.
        if (c == int(m_legend.size())) {
            auto* entry = new QCheckBox(this);
            entry->setObjectName(QStringLiteral("chkPlotChannel%1").arg(c));
            entry->setFocusPolicy(Qt::NoFocus);
            // The handler holds the channel index, so toggling the box shows or hides that
            // channel.
            connect(entry, &QCheckBox::toggled, this,
                    [this, c](bool on) { setChannelVisible(c, on); });
            m_legend.push_back(entry);
            entry->show();
            changed = true;
        }
        QCheckBox* entry = m_legend[c];
        if (entry->text() != name) {
            entry->setText(name);
            entry->setAccessibleName(name);
            changed = true;
        }
        // If this changes the check state, toggled reaches setChannelVisible with the value it
        // already has, and that call returns at once.
        entry->setChecked(l.visible);
        // The swatch color is kept in a dynamic property so the icon is rebuilt only when the
        // color changes. An unset property reads as an invalid color, which differs from any set
        // color.
        if (entry->property("mark").value<QColor>() != l.color) {
            QPixmap mark(12, 12);
            mark.fill(l.color);
            entry->setIcon(QIcon(mark));
            entry->setProperty("mark", l.color);
        }
    }
    if (changed)
        layoutLegend();
}

// Flows the entries left to right from the value gutter. A new row starts when the next entry
// would pass the right margin, but the first entry of a row is always placed, even if it is too
// wide.
void PlotView::layoutLegend() {
    int x = kValueAxisWidth;
    int y = 2;
    int rowHeight = 0;
    for (QCheckBox* entry : m_legend) {
        const QSize hint = entry->sizeHint();
        if (x > kValueAxisWidth && x + hint.width() > width() - kMarginRight) {
            x = kValueAxisWidth;
            y += rowHeight + 2;
            rowHeight = 0;
        }
        entry->setGeometry(x, y, hint.width(), hint.height());
        x += hint.width() + 8;
        rowHeight = std::max(rowHeight, hint.height());
    }
}

// The bottom edge of the lowest entry, or 0 with no legend. The plot area begins below it.
int PlotView::legendHeight() const {
    int bottom = 0;
    for (const QCheckBox* entry : m_legend)
        bottom = std::max(bottom, entry->geometry().bottom() + 1);
    return bottom;
}

// The width and height are floored at one pixel, so the value and column mappings never divide by
// zero.
QRectF PlotView::plotRect(const QSize& size) const {
    const double top = legendHeight() + kMarginTop;
    return QRectF(kValueAxisWidth, top, std::max(1, size.width() - kValueAxisWidth - kMarginRight),
                  std::max(1.0, size.height() - kTimeAxisHeight - top));
}

// The number of rows from the store's first row to the view's right end, which is the live end
// while following, or else the fixed end capped at the store's end. zoomTime uses it as the widest
// span.
qint64 PlotView::heldSpan() const {
    if (!m_store)
        return 0;
    const qint64 right = m_following ? m_store->endRow() : std::min(m_end, m_store->endRow());
    return std::max<qint64>(0, right - m_store->firstRow());
}

qint64 PlotView::viewFirst() const {
    return m_shownFirst;
}

qint64 PlotView::viewEnd() const {
    return m_shownEnd;
}

// Finds the latest complete sweep that starts at a trigger crossing. The search resumes from
// m_triggerSearch so earlier rows are not scanned every frame. After each hit the search continues
// past that sweep, so the kept row is the last sweep that is whole.
void PlotView::updateTrigger(qint64 span) {
    const qint64 first = m_store->firstRow();
    const qint64 end = m_store->endRow();
    // A trigger row the store has dropped is forgotten, and the view then falls back to the latest
    // rows.
    if (m_triggerRow >= 0 && m_triggerRow < first)
        m_triggerRow = -1;
    // While paused the trigger row stays put. A channel beyond the store's count is not searched.
    if (m_paused || m_triggerChannel >= m_store->channelCount())
        return;
    qint64 after = std::max(m_triggerSearch, first);
    for (;;) {
        const qint64 row =
            FindTrigger(*m_store, m_triggerChannel, after, end, m_triggerLevel, m_triggerEdge);
        // With no hit, the next search resumes at the store's last row, or at its start point if
        // that is later.
        if (row < 0) {
            m_triggerSearch = std::max(after, end - 1);
            return;
        }
        if (row + span > end) {
            // Its sweep is not whole yet: looked at again when more rows came.
            m_triggerSearch = row - 1;
            return;
        }
        // For example, with a span of 100, a hit at 200 is kept and the search goes on from 299.
        m_triggerRow = row;
        // The next sweep starts after this one ends.
        after = row + span - 1;
    }
}

// Chooses the half-open range [first, end) to show. With the trigger on, this is a sweep from the
// trigger row, or the latest sweep's worth of rows when there is none. Otherwise the range ends at
// the live end, or at m_end clamped into the store, and reaches back m_span rows, or to the oldest
// held row when the span is 0.
void PlotView::placeRows(qint64* first, qint64* end) {
    *first = *end = 0;
    if (!m_store)
        return;
    const qint64 held = m_store->firstRow();
    const qint64 last = m_store->endRow();
    if (m_triggerOn) {
        // A span of 0 means all rows elsewhere, but a sweep needs a length, so the default sweep
        // is used.
        const qint64 sweep = m_span > 0 ? m_span : kDefaultSweepRows;
        updateTrigger(sweep);
        if (m_triggerRow >= held) {
            *first = m_triggerRow;
            *end = std::min(m_triggerRow + sweep, last);
        } else {
            *end = last;
            *first = std::max(held, last - sweep);
        }
        return;
    }
    // For example, held from 1000, m_end 5000 and span 500 give [4500, 5000).
    const qint64 right = m_following ? last : std::clamp(m_end, held, last);
    *end = right;
    *first = m_span > 0 ? std::max(held, right - m_span) : held;
}

void PlotView::paintEvent(QPaintEvent*) {
    // Drawn into an image of our own first, whose pixels the columns are written into.
    const qreal ratio = devicePixelRatio();
    const QSize pixels = size() * ratio;
    // The buffer is recreated only when the widget's pixel size changes. It is RGB32 so that
    // DirectImage accepts it.
    if (m_buffer.size() != pixels) {
        m_buffer = QImage(pixels, QImage::Format_RGB32);
        m_buffer.setDevicePixelRatio(ratio);
    }
    {
        // Scoped so this painter ends before the buffer is copied onto the widget.
        QPainter into(&m_buffer);
        paintPlot(into, size());
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_buffer);
}

// Export paints the legend itself, since the checkboxes appear only on screen. An image with an
// untransformed painter still takes the direct pixel path.
QImage PlotView::toImage(const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paintPlot(painter, size);
    paintLegend(painter);
    return image;
}

// DirectImage returns null for this device, so every curve is drawn as lines.
QByteArray PlotView::toSvg(const QSize& size) {
    SvgPaintDevice device(size);
    QPainter painter(&device);
    paintPlot(painter, size);
    paintLegend(painter);
    painter.end();
    return device.svg();
}

// Puts a 10-pixel swatch and the name of each visible channel where its checkbox sits on screen.
// Hidden channels are left out.
void PlotView::paintLegend(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int c = 0; c < int(m_legend.size()); ++c) {
        if (!channelVisible(c))
            continue;
        const QRect at = m_legend[c]->geometry();
        painter.fillRect(QRect(at.left(), at.top() + at.height() / 2 - 5, 10, 10), channelColor(c));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(at.left() + 14, at.top(), at.width() + 40, at.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, m_legend[c]->text());
    }
}

// m_frames counts every paint, exports included. The area and rows stored here are what the
// cursor, zoom, pan and frame() read back.
void PlotView::paintPlot(QPainter& painter, const QSize& size) {
    ++m_frames;
    painter.fillRect(QRect(QPoint(0, 0), size), palette().color(QPalette::Base));
    const QRectF area = plotRect(size);
    m_shownArea = area;
    qint64 first = 0, end = 0;
    placeRows(&first, &end);
    m_shownFirst = first;
    m_shownEnd = end;
    painter.setPen(palette().color(QPalette::Mid));
    // The half-pixel outset puts the frame just outside the area that the curves are clipped to.
    painter.drawRect(area.adjusted(-0.5, -0.5, 0.5, 0.5));
    if (m_xy)
        drawXY(painter, area, first, end);
    else
        drawTimeSeries(painter, area, first, end);
    // Recomputed after each paint, since new rows change the values under a mouse that has not
    // moved.
    if (m_mouseInside)
        updateCursor();
}

void PlotView::drawValueAxis(QPainter& painter, const QRectF& area) {
    const QFontMetrics metrics = painter.fontMetrics();
    // Roughly one label per two and a half text lines of height, and at least two.
    const int ticks = std::max(2, int(area.height() / (metrics.height() * 2.5)));
    for (const double t : PlotAxisTicks(m_yLow, m_yHigh, ticks)) {
        // Maps a value into the area, with m_yLow at the bottom edge and m_yHigh at the top.
        const double y = area.bottom() - (t - m_yLow) / (m_yHigh - m_yLow) * area.height();
        painter.setPen(QPen(palette().color(QPalette::Midlight), 0, Qt::DotLine));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRectF(0, y - metrics.height() / 2.0, area.left() - 4, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, AxisNumber(t));
    }
}

// Spaces the ticks by the width of a widest-form label so labels do not overlap. Clock labels read
// each tick as milliseconds since the epoch.
void PlotView::drawTimeAxis(QPainter& painter, const QRectF& area, double low, double high,
                            AxisLabels labels) {
    const QFontMetrics metrics = painter.fontMetrics();
    const bool clock = labels == AxisLabels::Clock;
    const int labelWidth = metrics.horizontalAdvance(clock ? QStringLiteral("00:00:00.000 ")
                                                           : QStringLiteral("-0.00000e+00 "));
    const int ticks = std::max(2, int(area.width() / labelWidth));
    for (const double t : PlotAxisTicks(low, high, ticks)) {
        const double x = area.left() + (t - low) / (high - low) * area.width();
        painter.setPen(QPen(palette().color(QPalette::Midlight), 0, Qt::DotLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const QString label = clock ? QDateTime::fromMSecsSinceEpoch(qint64(std::llround(t)))
                                          .toString(QStringLiteral("HH:mm:ss.zzz"))
                                    : AxisNumber(t);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(
            QRectF(x - labelWidth / 2.0, area.bottom() + 2, labelWidth, kTimeAxisHeight - 2),
            Qt::AlignHCenter | Qt::AlignTop, label);
    }
}

// Binary search for the first row in [first, end) whose time is at or after timeMs, or end if
// there is none. For example, times 10, 20, 20, 30 with timeMs 20 give the row of the first 20.
qint64 PlotView::rowAtTime(qint64 timeMs, qint64 first, qint64 end) const {
    // Rows come in the order of their times.
    while (first < end) {
        const qint64 middle = first + (end - first) / 2;
        if (m_store->timeMs(middle) < timeMs)
            first = middle + 1;
        else
            end = middle;
    }
    return first;
}

// Reduces each visible channel to one min/max pair per column, sets the value range when it is
// automatic, then draws the axes and the columns.
void PlotView::drawTimeSeries(QPainter& painter, const QRectF& area, qint64 first, qint64 end) {
    const qint64 rows = end - first;
    const int channels = m_store ? m_store->channelCount() : 0;
    // By arrival time, each pixel column covers an equal stretch of time: the rows that came
    // in it, none where nothing came.
    m_byTime = m_timeAxis == TimeAxis::ArrivalTime && rows > 1 &&
               m_store->timeMs(end - 1) > m_store->timeMs(first);
    // By row there is one column per row, up to one per pixel. By time there is always one per
    // pixel. For example, 50 rows over 400 pixels give 50 columns, each 8 pixels wide.
    const int columns =
        m_byTime ? std::max(1, int(area.width()))
                 : int(std::max<qint64>(1, std::min<qint64>(qint64(area.width()), rows)));
    std::vector<qint64> bounds;
    if (m_byTime) {
        m_shownT0 = m_store->timeMs(first);
        m_shownT1 = m_store->timeMs(end - 1);
        // Column i starts at the first row at or after t0 + (t1 - t0 + 1) * i / columns. For
        // example, t0 0, t1 999 and 500 columns start column 1 at 2 ms. The last bound is end, so
        // the last row lands in the final column.
        bounds.resize(size_t(columns) + 1);
        for (int i = 0; i < columns; ++i)
            bounds[size_t(i)] =
                rowAtTime(m_shownT0 + (m_shownT1 - m_shownT0 + 1) * i / columns, first, end);
        bounds[size_t(columns)] = end;
    }
    // One block of columns per channel, stored channel after channel, with at least one block.
    m_columns.resize(size_t(columns) * size_t(std::max(channels, 1)));
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int c = 0; c < channels && rows > 0; ++c) {
        if (!channelVisible(c))
            continue;
        PlotColumn* out = m_columns.data() + size_t(c) * size_t(columns);
        if (m_byTime) {
            for (int i = 0; i < columns; ++i) {
                // Each column starts with min above max, and a stretch of time with no rows is
                // left at those bounds.
                out[i] = PlotColumn{std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()};
                if (bounds[size_t(i) + 1] > bounds[size_t(i)])
                    DecimateMinMax(*m_store, c, bounds[size_t(i)], bounds[size_t(i) + 1], out + i,
                                   1);
            }
        } else {
            DecimateMinMax(*m_store, c, first, end, out, columns);
        }
        // With a manual range only decimation is needed. The automatic range spans every finite
        // column of every visible channel.
        if (!m_autoValues)
            continue;
        const double scale = channelScale(c);
        for (int i = 0; i < columns; ++i) {
            if (out[i].isEmpty() || !std::isfinite(out[i].min) || !std::isfinite(out[i].max))
                continue;
            // Both ends are compared after scaling, since a negative scale swaps min and max.
            const double a = double(out[i].min) * scale;
            const double b = double(out[i].max) * scale;
            low = std::min(low, std::min(a, b));
            high = std::max(high, std::max(a, b));
        }
    }
    if (m_autoValues) {
        Widen(&low, &high);
        m_yLow = low;
        m_yHigh = high;
    }
    drawValueAxis(painter, area);
    if (m_byTime)
        drawTimeAxis(painter, area, double(m_shownT0), double(m_shownT1), AxisLabels::Clock);
    else if (rows > 0)
        drawTimeAxis(painter, area, double(first), double(end - 1), AxisLabels::Rows);

    const double columnWidth = area.width() / columns;
    const double yScale = area.height() / (m_yHigh - m_yLow);
    // A column a pixel wide goes straight into an image's pixels: a vertical run per column,
    // reaching to the previous column where their ranges do not meet. Anything else (wider
    // columns, other devices) is drawn as lines.
    QImage* image = DirectImage(painter);
    // The pixels inside the area under both outward and inward rounding, so direct writes stay
    // clear of the frame.
    const QRect pixels = area.toAlignedRect() & area.adjusted(0, 0, -0.5, -0.5).toRect();
    // Direct writing is used only when columns are at most a pixel wide and that pixel rectangle
    // lies within the image.
    const bool direct = image && columnWidth <= 1.0 && image->rect().contains(pixels);
    painter.save();
    painter.setClipRect(area);
    std::vector<QLineF> lines;
    lines.reserve(size_t(columns) * 2);
    for (int c = 0; c < channels && rows > 0; ++c) {
        if (!channelVisible(c))
            continue;
        const PlotColumn* in = m_columns.data() + size_t(c) * size_t(columns);
        const double scale = channelScale(c);
        auto y = [&](float v) {
            return Clamp(area.bottom() - (double(v) * scale - m_yLow) * yScale);
        };
        lines.clear();
        double prevTop = 0, prevBottom = 0;
        bool prev = false;
        // The pixel value must match the format: straight ARGB for ARGB32, premultiplied for the
        // other two accepted formats.
        const QRgb rgb = image && image->format() == QImage::Format_ARGB32
                             ? channelColor(c).rgba()
                             : qPremultiply(channelColor(c).rgba());
        for (int i = 0; i < columns; ++i) {
            // A column without rows breaks the trace, and the next column is not joined to it.
            if (in[i].isEmpty()) {
                prev = false;
                continue;
            }
            const double x = area.left() + (i + 0.5) * columnWidth;
            // Screen y grows downward, so the maximum maps to the top.
            double top = y(in[i].max), bottom = y(in[i].min);
            if (top > bottom)
                std::swap(top, bottom); // a negative scale
            if (direct) {
                // Stretches the run to reach the previous column's range where the two do not
                // overlap, so a steep step stays connected. For example, a previous run of 40–50
                // and a current one of 10–20 draw 10–40.
                double from = top, to = bottom;
                if (prev && to < prevTop)
                    to = prevTop;
                else if (prev && from > prevBottom)
                    from = prevBottom;
                const int px = int(x);
                // Clipped to the pixel rectangle. When both ends lie off the same side, y0 passes
                // y1 and nothing is written.
                const int y0 = std::max(pixels.top(), int(std::lround(from)));
                const int y1 = std::min(pixels.bottom(), int(std::lround(to)));
                if (px >= pixels.left() && px <= pixels.right()) {
                    const qsizetype stride = image->bytesPerLine();
                    // Four bytes per pixel, since all three accepted formats are 32-bit.
                    uchar* at = image->bits() + qsizetype(y0) * stride + qsizetype(px) * 4;
                    for (int row = y0; row <= y1; ++row, at += stride)
                        *reinterpret_cast<QRgb*>(at) = rgb;
                }
            } else {
                // The 0.01 keeps a column whose min equals its max from being a zero-length line.
                lines.emplace_back(x, top, x, bottom + 0.01);
                if (prev) {
                    // Joined to the previous column where their ranges do not meet.
                    if (bottom < prevTop)
                        lines.emplace_back(x - columnWidth, prevTop, x, bottom);
                    else if (top > prevBottom)
                        lines.emplace_back(x - columnWidth, prevBottom, x, top);
                }
            }
            prevTop = top;
            prevBottom = bottom;
            prev = true;
        }
        // Direct columns are already in the image and need no pen.
        if (!direct) {
            painter.setPen(QPen(channelColor(c), 1));
            painter.drawLines(lines.data(), int(lines.size()));
        }
    }
    painter.restore();
}

// Plots the y channel against the x channel as one polyline, asking for at least 1000 points or
// four per pixel of width. The x range always fits the data, while the y range fits it only when
// values are automatic, so value zoom and pan still apply.
void PlotView::drawXY(QPainter& painter, const QRectF& area, qint64 first, qint64 end) {
    QList<QPointF> points;
    const int channels = m_store ? m_store->channelCount() : 0;
    if (m_xChannel < channels && m_yChannel < channels && end > first)
        points = SampleXY(*m_store, m_xChannel, m_yChannel, first, end,
                          std::max(1000, int(area.width()) * 4));
    const double xScale = channelScale(m_xChannel);
    const double yScale = channelScale(m_yChannel);
    for (QPointF& p : points)
        p = QPointF(p.x() * xScale, p.y() * yScale);
    double xLow = std::numeric_limits<double>::infinity(), xHigh = -xLow;
    double yLow = xLow, yHigh = -xLow;
    // Non-finite points are left out of the ranges.
    for (const QPointF& p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            continue;
        xLow = std::min(xLow, p.x());
        xHigh = std::max(xHigh, p.x());
        yLow = std::min(yLow, p.y());
        yHigh = std::max(yHigh, p.y());
    }
    Widen(&xLow, &xHigh);
    m_xLow = xLow;
    m_xHigh = xHigh;
    if (m_autoValues) {
        Widen(&yLow, &yHigh);
        m_yLow = yLow;
        m_yHigh = yHigh;
    }
    drawValueAxis(painter, area);
    // The bottom axis shows x values here instead of rows or times.
    drawTimeAxis(painter, area, m_xLow, m_xHigh, AxisLabels::Values);
    if (points.isEmpty())
        return;
    QPolygonF line;
    line.reserve(points.size());
    for (const QPointF& p : points)
        line.append(
            QPointF(Clamp(area.left() + (p.x() - m_xLow) / (m_xHigh - m_xLow) * area.width()),
                    Clamp(area.bottom() - (p.y() - m_yLow) / (m_yHigh - m_yLow) * area.height())));
    painter.save();
    painter.setClipRect(area);
    // The curve takes the y channel's color.
    painter.setPen(QPen(channelColor(m_yChannel), 1));
    painter.drawPolyline(line);
    painter.restore();
}

// Builds the tooltip for the mouse position from what the last paint showed. X-Y mode gives the
// coordinates. A time series gives the row under the mouse, found by position among the rows or by
// time when columns were laid out by time, plus each visible channel's value there, with "-" for
// NaN.
void PlotView::updateCursor() {
    QString text;
    const QRectF area = m_shownArea;
    if (m_store && area.contains(m_mouse)) {
        const double fx = (m_mouse.x() - area.left()) / area.width();
        const double value =
            m_yHigh - (m_mouse.y() - area.top()) / area.height() * (m_yHigh - m_yLow);
        if (m_xy) {
            text = QStringLiteral("x %1, y %2")
                       .arg(AxisNumber(m_xLow + fx * (m_xHigh - m_xLow)), AxisNumber(value));
        } else if (m_shownEnd > m_shownFirst) {
            // For example, with rows 100 to 199 shown and the mouse 25% across, the row is 125.
            qint64 row = std::min(m_shownEnd - 1,
                                  m_shownFirst + qint64(fx * double(m_shownEnd - m_shownFirst)));
            if (m_byTime)
                row = std::min(m_shownEnd - 1,
                               rowAtTime(m_shownT0 + qint64(fx * double(m_shownT1 - m_shownT0)),
                                         m_shownFirst, m_shownEnd));
            QStringList parts;
            parts.append(m_timeAxis == TimeAxis::ArrivalTime
                             ? QDateTime::fromMSecsSinceEpoch(m_store->timeMs(row))
                                   .toString(QStringLiteral("HH:mm:ss.zzz"))
                             : QStringLiteral("row %1").arg(row));
            for (int c = 0; c < m_store->channelCount(); ++c) {
                if (!channelVisible(c))
                    continue;
                const float v = m_store->value(c, row);
                parts.append(QStringLiteral("%1 %2").arg(m_store->channelName(c),
                                                         std::isnan(v) ? QStringLiteral("-")
                                                                       : AxisNumber(double(v))));
            }
            text = parts.join(QStringLiteral(", "));
        }
    }
    // The tooltip is set only when its text changes.
    if (text != m_cursorText) {
        m_cursorText = text;
        setToolTip(text);
    }
}

void PlotView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The legend's wrapping follows the new width.
    layoutLegend();
}

// Pausing freezes the right end: at the store's end if the view was following, or at the shown end
// if it was already fixed. Resuming always follows the live end again.
void PlotView::setPaused(bool paused) {
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (paused) {
        m_end = m_store ? m_store->endRow() : 0;
        if (!m_following)
            m_end = m_shownEnd;
        m_following = false;
    } else {
        m_following = true;
    }
    update();
    emit pausedChanged(paused);
}

// Shows all held rows with automatic values, and follows the live end unless paused.
void PlotView::autoscale() {
    m_span = 0;
    m_autoValues = true;
    if (!m_paused)
        m_following = true;
    update();
    emit viewChanged();
}

void PlotView::setSpan(qint64 rows) {
    // A negative span becomes 0, which shows every held row.
    m_span = std::max<qint64>(0, rows);
    update();
}

// Scales the row span by factor about the row at anchor (0 left, 1 right), keeping that row at the
// same fraction of the width. Does nothing while the trigger is on.
void PlotView::zoomTime(double factor, double anchor) {
    if (!m_store || m_triggerOn)
        return;
    qint64 first = 0, end = 0;
    placeRows(&first, &end);
    const qint64 current = end - first;
    if (current <= 0)
        return;
    const qint64 held = heldSpan();
    // The span stays between kMinimumSpan (or all held rows, if fewer) and all held rows. Reaching
    // all held rows stores span 0.
    const qint64 wanted = std::clamp<qint64>(qint64(std::llround(double(current) * factor)),
                                             std::min(kMinimumSpan, held), held);
    const double at = double(first) + anchor * double(current);
    // For example, [1000, 2000) with factor 0.5 and anchor 0.5 gives wanted 500 and at 1500. The
    // new end is max(1500, 1750) = 1750, so the view shows [1250, 1750).
    const qint64 newEnd =
        std::min(m_store->endRow(), std::max(first + wanted, qint64(at + (1 - anchor) * wanted)));
    m_span = wanted >= held ? 0 : wanted;
    // The view stops following only when the new end falls before the store's end, or while
    // paused.
    if (newEnd < m_store->endRow() || m_paused) {
        m_following = false;
        m_end = newEnd;
    }
    update();
    emit viewChanged();
}

// Moves the right end by fraction of the rows in view, with positive moving later. Reaching the
// store's end while running switches back to following. Does nothing while the trigger is on.
void PlotView::panTime(double fraction) {
    if (!m_store || m_triggerOn)
        return;
    qint64 first = 0, end = 0;
    placeRows(&first, &end);
    // For example, [1000, 1500) panned by -0.1 shifts by -50, giving an end of 1450. The end is
    // kept at least one view's width after the store's first row.
    const qint64 shift = qint64(std::llround(fraction * double(end - first)));
    const qint64 wanted =
        std::max(end + shift, m_store->firstRow() + std::max<qint64>(1, end - first));
    if (wanted >= m_store->endRow() && !m_paused) {
        m_following = true;
    } else {
        m_following = false;
        m_end = std::min(wanted, m_store->endRow());
    }
    if (m_span == 0 && end - first > 0 && !m_following)
        m_span = end - first; // the width in view stays as it was
    update();
    emit viewChanged();
}

void PlotView::zoomValues(double factor, double anchor) {
    m_autoValues = false;
    const double at = m_yLow + anchor * (m_yHigh - m_yLow);
    const double range = std::max((m_yHigh - m_yLow) * factor, 1e-12);
    m_yLow = at - anchor * range;
    m_yHigh = m_yLow + range;
    update();
    emit viewChanged();
}

void PlotView::panValues(double fraction) {
    m_autoValues = false;
    // A positive fraction moves the range up, so the curves move down on screen.
    const double shift = fraction * (m_yHigh - m_yLow);
    m_yLow += shift;
    m_yHigh += shift;
    update();
    emit viewChanged();
}

void PlotView::setXY(bool on, int xChannel, int yChannel) {
    m_xy = on;
    // Negative channels become 0, and the value range is fitted again to the new data.
    m_xChannel = std::max(0, xChannel);
    m_yChannel = std::max(0, yChannel);
    m_autoValues = true;
    update();
}

void PlotView::setTrigger(bool on, int channel, double level, TriggerEdge edge) {
    m_triggerOn = on;
    m_triggerChannel = std::max(0, channel);
    m_triggerLevel = level;
    m_triggerEdge = edge;
    // Any change restarts the search from the oldest held row.
    m_triggerRow = -1;
    m_triggerSearch = -1;
    update();
}

void PlotView::wheelEvent(QWheelEvent* event) {
    // One wheel notch of 120 units zooms by 0.8 toward the mouse, and each backward notch zooms
    // out by 1/0.8.
    const double steps = event->angleDelta().y() / 120.0;
    // A purely horizontal wheel is passed on to the parent.
    if (steps == 0) {
        event->ignore();
        return;
    }
    const QRectF area = m_shownArea;
    const QPointF at = event->position();
    // With Ctrl held, values zoom about the mouse's height. Otherwise rows zoom about its x
    // position.
    if (event->modifiers() & Qt::ControlModifier) {
        const double anchor = std::clamp((area.bottom() - at.y()) / area.height(), 0.0, 1.0);
        zoomValues(std::pow(0.8, steps), anchor);
    } else {
        const double anchor = std::clamp((at.x() - area.left()) / area.width(), 0.0, 1.0);
        zoomTime(std::pow(0.8, steps), anchor);
    }
    event->accept();
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragFrom = event->position().toPoint();
        setFocus(Qt::MouseFocusReason);
    }
    QWidget::mousePressEvent(event);
}

// Dragging pans by the movement since the last event, as a fraction of the plot. Rows pan only
// outside X-Y mode, and values only when the range is manual.
void PlotView::mouseMoveEvent(QMouseEvent* event) {
    m_mouse = event->position().toPoint();
    m_mouseInside = true;
    if (m_dragging) {
        const QPoint delta = m_mouse - m_dragFrom;
        // The sign is flipped, so dragging right brings earlier rows into view.
        if (delta.x() != 0 && !m_xy)
            panTime(-double(delta.x()) / m_shownArea.width());
        if (delta.y() != 0 && !m_autoValues)
            panValues(double(delta.y()) / m_shownArea.height());
        m_dragFrom = m_mouse;
    }
    updateCursor();
    QWidget::mouseMoveEvent(event);
}

void PlotView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void PlotView::leaveEvent(QEvent* event) {
    m_mouseInside = false;
    m_cursorText.clear();
    setToolTip(QString());
    QWidget::leaveEvent(event);
}

// Keys without an action here go on to QWidget. Handled keys are accepted.
void PlotView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTime(0.5);
        break;
    case Qt::Key_Minus:
        zoomTime(2.0);
        break;
    case Qt::Key_Left:
        panTime(-0.1);
        break;
    case Qt::Key_Right:
        panTime(0.1);
        break;
    case Qt::Key_Up:
        panValues(0.1);
        break;
    case Qt::Key_Down:
        panValues(-0.1);
        break;
    case Qt::Key_Home:
        autoscale();
        break;
    case Qt::Key_Space:
        setPaused(!m_paused);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
