/*
 * Turns QPainter calls into SVG text. SvgPaintDevice hands QPainter its SvgPaintEngine and reports
 * a 96 DPI geometry of the given size. The engine keeps the pen, brush and clip from each state
 * change, and appends one SVG element per drawing call to a body string. Clipping is held as one
 * open group at a time, wrapped around the elements drawn while that clip lasts. svg() puts the
 * body between the document header and the closing tag, so the document is complete only after the
 * painter has ended and the last group is closed.
 */
#include "widgets/svgpaintdevice.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QTextItem>

#include <cmath>

namespace {

// One figure serves as the device's reported resolution and as the factor that turns point sizes
// into pixel font sizes.
constexpr int kDpi = 96;

// Writes up to seven significant digits, so 123.456789 becomes "123.4568". Magnitudes below 1e-9,
// including -0, are written as 0, so rounding residue such as 1e-15 never shows up in exponent
// form.
QString Number(double value) {
    return QString::number(std::abs(value) < 1e-9 ? 0.0 : value, 'g', 7);
}

// Writes the colour as its #rrggbb name. A matching -opacity attribute is added only when the
// colour is not opaque; for example, alpha 128 gives fill-opacity="0.5019608".
QString Paint(const QColor& color, const char* attribute) {
    QString text = QStringLiteral(" %1=\"%2\"").arg(QLatin1String(attribute), color.name());
    if (color.alpha() < 255)
        text += QStringLiteral(" %1-opacity=\"%2\"")
                    .arg(QLatin1String(attribute), Number(color.alphaF()));
    return text;
}

} // namespace

class SvgPaintEngine : public QPaintEngine {
public:
    // The engine claims every feature except primitive transforms and painter paths. QPainter
    // therefore passes it coordinates that are already transformed, and paths already broken into
    // simpler primitives.
    explicit SvgPaintEngine(const QSize& size)
        : QPaintEngine(QPaintEngine::AllFeatures &
                       ~(QPaintEngine::PrimitiveTransform | QPaintEngine::PainterPaths)),
          m_size(size) {}

    // Clearing the body and the clip count lets a device that is painted a second time start from
    // an empty document, with clip ids numbered from 1 again.
    bool begin(QPaintDevice*) override {
        m_body.clear();
        m_clips = 0;
        m_clipOpen = false;
        return true;
    }
    // Closes a clip group that is still open, so that every group in the body has its closing tag.
    bool end() override {
        closeClip();
        return true;
    }
    Type type() const override { return QPaintEngine::User; }

    // Only the parts flagged dirty are copied. Any clip change closes the current group; if
    // clipping stays on, a new group opens with the next id from m_clips, which keeps ids unique
    // within one document. A region or path clip is reduced to its bounding rectangle. When only
    // the enabling changed, the last rectangle m_clip is used again. For example, a clip of (10,
    // 20, 300, 200) writes clipPath id "clip1" with that rect, then a group that refers to
    // url(#clip1).
    void updateState(const QPaintEngineState& state) override {
        const DirtyFlags dirty = state.state();
        if (dirty & DirtyPen)
            m_pen = state.pen();
        if (dirty & DirtyBrush)
            m_brush = state.brush();
        if (dirty & DirtyFont)
            m_font = state.font();
        if (dirty & (DirtyClipRegion | DirtyClipPath | DirtyClipEnabled)) {
            QRectF clip;
            bool clipped = state.isClipEnabled() && state.clipOperation() != Qt::NoClip;
            if (clipped && (dirty & DirtyClipRegion))
                clip = state.clipRegion().boundingRect();
            else if (clipped && (dirty & DirtyClipPath))
                clip = state.clipPath().boundingRect();
            else if (clipped)
                clip = m_clip;
            // A null rectangle turns clipping off instead of writing a zero-size clip that would
            // hide everything after it.
            if (clip.isNull())
                clipped = false;
            closeClip();
            m_clip = clipped ? clip : QRectF();
            if (clipped) {
                ++m_clips;
                m_body += QStringLiteral("<clipPath id=\"clip%1\"><rect x=\"%2\" y=\"%3\" "
                                         "width=\"%4\" height=\"%5\"/></clipPath>\n<g "
                                         "clip-path=\"url(#clip%1)\">\n")
                              .arg(m_clips)
                              .arg(Number(clip.x()), Number(clip.y()), Number(clip.width()),
                                   Number(clip.height()));
                m_clipOpen = true;
            }
        }
    }

    // Each rectangle becomes its own element, filled from the brush and stroked from the pen.
    // Under NoPen the element gets no stroke attributes.
    void drawRects(const QRectF* rects, int count) override {
        for (int i = 0; i < count; ++i)
            m_body += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"%5/>\n")
                          .arg(Number(rects[i].x()), Number(rects[i].y()), Number(rects[i].width()),
                               Number(rects[i].height()), fill() + stroke());
    }

    // Lines have no fill, so nothing is written under NoPen. Otherwise all lines of one call share
    // a single path of move-line pairs; two lines give "M0 0L10 0M0 5L10 5".
    void drawLines(const QLineF* lines, int count) override {
        if (m_pen.style() == Qt::NoPen || count <= 0)
            return;
        QString path;
        for (int i = 0; i < count; ++i)
            path += QStringLiteral("M%1 %2L%3 %4")
                        .arg(Number(lines[i].x1()), Number(lines[i].y1()), Number(lines[i].x2()),
                             Number(lines[i].y2()));
        m_body += QStringLiteral("<path d=\"%1\" fill=\"none\"%2/>\n").arg(path, stroke());
    }

    // Points are joined as "x,y x,y". PolylineMode writes an open, unfilled shape. Every other
    // mode writes a polygon filled from the brush.
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode mode) override {
        QString list;
        for (int i = 0; i < count; ++i)
            list += (i ? QStringLiteral(" ") : QString()) + Number(points[i].x()) + u',' +
                    Number(points[i].y());
        if (mode == PolylineMode)
            m_body +=
                QStringLiteral("<polyline points=\"%1\" fill=\"none\"%2/>\n").arg(list, stroke());
        else
            m_body += QStringLiteral("<polygon points=\"%1\"%2%3/>\n").arg(list, fill(), stroke());
    }

    // The size is the font's pixel size when one is set, and otherwise its point size times 96/72,
    // so 9 pt becomes 12. The colour comes from the pen, which QPainter uses for text. The family
    // and the text are escaped so that characters such as < and & stay valid XML.
    void drawTextItem(const QPointF& p, const QTextItem& item) override {
        const QFont font = item.font();
        const double size =
            font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * kDpi / 72.0;
        m_body += QStringLiteral("<text x=\"%1\" y=\"%2\" font-family=\"%3\" font-size=\"%4\"%5>"
                                 "%6</text>\n")
                      .arg(Number(p.x()), Number(p.y()), font.family().toHtmlEscaped(),
                           Number(size), Paint(m_pen.color(), "fill"), item.text().toHtmlEscaped());
    }

    // Pixmaps produce no output.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}

    // Width and height equal the viewBox, so one SVG user unit is one device pixel.
    QByteArray svg() const {
        QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                      "height=\"%2\" viewBox=\"0 0 %1 %2\">\n")
                           .arg(m_size.width())
                           .arg(m_size.height());
        text += m_body;
        text += QStringLiteral("</svg>\n");
        return text.toUtf8();
    }

private:
    // NoBrush is written out as fill="none" because SVG fills shapes black when no fill is given.
    QString fill() const {
        return m_brush.style() == Qt::NoBrush ? QStringLiteral(" fill=\"none\"")
                                              : Paint(m_brush.color(), "fill");
    }
    // The width is at least 1, so a zero-width pen, which Qt draws one pixel wide, stays visible.
    // Dot lines get a 1,2 pattern and every other non-solid style gets 4,2.
    QString stroke() const {
        if (m_pen.style() == Qt::NoPen)
            return QString();
        QString text =
            Paint(m_pen.color(), "stroke") +
            QStringLiteral(" stroke-width=\"%1\"").arg(Number(std::max(1.0, m_pen.widthF())));
        if (m_pen.style() == Qt::DotLine)
            text += QStringLiteral(" stroke-dasharray=\"1,2\"");
        else if (m_pen.style() != Qt::SolidLine)
            text += QStringLiteral(" stroke-dasharray=\"4,2\"");
        return text;
    }
    // Writes the closing tag only while a group is open, so a second call in a row adds nothing.
    void closeClip() {
        if (m_clipOpen)
            m_body += QStringLiteral("</g>\n");
        m_clipOpen = false;
    }

    QSize m_size;
    QString m_body;
    QPen m_pen;
    QBrush m_brush;
    QFont m_font;
    QRectF m_clip;
    // Counts clip groups opened since begin() and supplies each group's id.
    int m_clips = 0;
    bool m_clipOpen = false;
};

// The device uses the size for metric(), and the engine uses it for the document header.
SvgPaintDevice::SvgPaintDevice(const QSize& size)
    : m_size(size), m_engine(std::make_unique<SvgPaintEngine>(size)) {}

SvgPaintDevice::~SvgPaintDevice() = default;

QPaintEngine* SvgPaintDevice::paintEngine() const {
    return m_engine.get();
}

QByteArray SvgPaintDevice::svg() const {
    return m_engine->svg();
}

// Physical sizes follow from 96 DPI; for example, 800 pixels wide gives qRound(211.67) = 212 mm.
// PdmDevicePixelRatioScaled is the ratio 1 multiplied by Qt's scale factor, which keeps it in line
// with PdmDevicePixelRatio.
int SvgPaintDevice::metric(PaintDeviceMetric metric) const {
    switch (metric) {
    case PdmWidth:
        return m_size.width();
    case PdmHeight:
        return m_size.height();
    case PdmWidthMM:
        return qRound(m_size.width() * 25.4 / kDpi);
    case PdmHeightMM:
        return qRound(m_size.height() * 25.4 / kDpi);
    case PdmNumColors:
        return 0x7fffffff;
    case PdmDepth:
        return 32;
    case PdmDpiX:
    case PdmDpiY:
    case PdmPhysicalDpiX:
    case PdmPhysicalDpiY:
        return kDpi;
    case PdmDevicePixelRatio:
        return 1;
    case PdmDevicePixelRatioScaled:
        return int(QPaintDevice::devicePixelRatioFScale());
    }
    return QPaintDevice::metric(metric);
}
