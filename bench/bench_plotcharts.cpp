// The plot drawn by Qt Charts instead of our own PlotView, for comparison with bench_plotview's
// plot_frame_ms: the same scene (16 channels of 1,000,000 points on a 1920 x 1080 view, the same
// values), one synchronous render of a QChartView into an image (median of a few frames after a
// warm-up), the cost of handing a new 1,000,000-point list to one series (a live update), and the
// process's peak memory. Then the same frame with the series drawn through OpenGL, if that draws
// anything here (on the offscreen platform it may not). Built only when Qt6 Charts is found.

#include "bench/peakrss.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QImage>
#include <QLineSeries>
#include <QList>
#include <QOpenGLContext>
#include <QPainter>
#include <QPointF>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kChannels = 16;
constexpr int kRows = 1000000;
constexpr int kFrameRuns = 3;  // after one warm-up frame
constexpr int kUpdateRuns = 5; // after one warm-up update

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Channel c's points, the same values bench_plotview stores (shift moves them, for a new list).
QList<QPointF> ChannelPoints(int c, int shift = 0) {
    QList<QPointF> points;
    points.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
        const qint64 k = r + shift;
        points.append(QPointF(r, std::sin(double(k) / (500 + 37 * c)) * 1000 + (k * 7919 + c) % 13));
    }
    return points;
}

struct Frame {
    double ms = 0;
    double cpuMs = 0;
};

Frame RenderOnce(QChartView& view, QImage& image) {
    image.fill(Qt::white);
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = ThreadCpuMs();
    QPainter painter(&image);
    // As a widget (children included, so an OpenGL series' own widget too), not as a scene.
    static_cast<QWidget&>(view).render(&painter);
    painter.end();
    return {double(timer.nsecsElapsed()) / 1e6, ThreadCpuMs() - cpuStart};
}

// Median wall and CPU time of kFrameRuns renders after one warm-up.
Frame RenderMedian(QChartView& view, QImage& image) {
    RenderOnce(view, image);
    std::vector<double> wall, cpu;
    for (int run = 0; run < kFrameRuns; ++run) {
        const Frame frame = RenderOnce(view, image);
        wall.push_back(frame.ms);
        cpu.push_back(frame.cpuMs);
    }
    return {Median(wall), Median(cpu)};
}

// How many pixels of the plot area differ between two renders.
qint64 DifferingPixels(const QImage& a, const QImage& b, const QRect& area) {
    qint64 count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto* chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);
    auto* axisX = new QValueAxis;
    auto* axisY = new QValueAxis;
    axisX->setRange(0, kRows - 1);
    axisY->setRange(-1000, 1013);
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    for (int c = 0; c < kChannels; ++c) {
        auto* line = new QLineSeries;
        line->setName(QStringLiteral("ch%1").arg(c + 1));
        line->replace(ChannelPoints(c));
        chart->addSeries(line);
        line->attachAxis(axisX);
        line->attachAxis(axisY);
        series.push_back(line);
    }
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing, false);
    view.resize(1920, 1080);
    view.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const Frame frame = RenderMedian(view, image);
    const QImage rasterImage = image.copy();
    std::printf("plot_charts_frame_ms: %.2f ms\n", frame.ms);
    std::fprintf(stderr, "(a frame takes %.2f ms of CPU time)\n", frame.cpuMs);
    std::fflush(stdout);

    // A live update: a new 1,000,000-point list handed to one series, and the events that follow
    // it handled. With the view hidden the figure leaves the drawing out; shown, the view's
    // repaint is in it too (stderr only).
    const QList<QPointF> lists[2] = {ChannelPoints(0, 1), ChannelPoints(0, 2)};
    const auto update = [&](int runs, std::vector<double>* replaceOnly) {
        std::vector<double> updates;
        for (int run = 0; run <= runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            series[0]->replace(lists[run % 2]);
            const double replaced = double(timer.nsecsElapsed()) / 1e6;
            QCoreApplication::processEvents();
            if (run > 0) {
                if (replaceOnly)
                    replaceOnly->push_back(replaced);
                updates.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        }
        return Median(updates);
    };
    std::vector<double> replaceOnly;
    view.hide();
    QCoreApplication::processEvents();
    std::printf("plot_charts_update_ms: %.2f ms\n", update(kUpdateRuns, &replaceOnly));
    std::fprintf(stderr, "(of which %.2f ms in replace() itself)\n", Median(replaceOnly));
    std::fflush(stdout);
    view.show();
    QCoreApplication::processEvents();
    std::fprintf(stderr, "(with the view shown, an update and its repaint: %.2f ms)\n",
                 update(2, nullptr));
    series[0]->replace(ChannelPoints(0));
    QCoreApplication::processEvents();

    // The same frame with the series drawn through OpenGL.
    QOpenGLContext context;
    const bool glContext = context.create();
    std::fprintf(stderr, "(an OpenGL context %s on platform %s)\n",
                 glContext ? "was created" : "could not be created",
                 qPrintable(QGuiApplication::platformName()));
    if (!glContext) {
        // QOpenGLWidget cannot work here, and Qt Charts then crashes drawing an OpenGL series.
        std::printf("plot_charts_gl_works: 0 bool\n");
        std::printf("plot_charts_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
        return 0;
    }
    for (QLineSeries* line : series)
        line->setUseOpenGL(true);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QImage glImage(view.size(), QImage::Format_ARGB32_Premultiplied);
    const Frame glFrame = RenderMedian(view, glImage);
    // Against the same chart with its series hidden: whether the OpenGL series drew anything.
    for (QLineSeries* line : series)
        line->setVisible(false);
    QCoreApplication::processEvents();
    QImage emptyImage(view.size(), QImage::Format_ARGB32_Premultiplied);
    RenderOnce(view, emptyImage);
    const QRect area = chart->plotArea().toRect().intersected(image.rect());
    const qint64 rasterDrawn = DifferingPixels(rasterImage, emptyImage, area);
    const qint64 glDrawn = DifferingPixels(glImage, emptyImage, area);
    std::fprintf(stderr, "(plot-area pixels drawn by the series: raster %lld, OpenGL %lld)\n",
                 rasterDrawn, glDrawn);
    if (glDrawn > 0) {
        std::printf("plot_charts_gl_frame_ms: %.2f ms\n", glFrame.ms);
        std::fprintf(stderr, "(an OpenGL frame takes %.2f ms of CPU time)\n", glFrame.cpuMs);
    } else {
        std::fprintf(stderr,
                     "(OpenGL series drew nothing into the image: %.2f ms per frame without "
                     "them)\n",
                     glFrame.ms);
    }
    std::printf("plot_charts_gl_works: %d bool\n", glDrawn > 0 ? 1 : 0);
    std::printf("plot_charts_peak_rss: %.1f MiB\n", double(PeakRssKiB()) / 1024.0);
    return 0;
}
