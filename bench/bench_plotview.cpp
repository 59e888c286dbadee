// The plot beside a terminal: the time to draw one frame of 16 channels of 1,000,000 rows on a
// 1920 x 1080 view (offscreen, into an image), and a pty flood of 16 comma-separated numbers per
// line into a serial terminal with its plot shown: the samples per second that reach the plot
// (every row counted), the refresh tick's lateness meanwhile, and the flood's rate against the
// same flood into a terminal without the plot. Each figure is the median of several runs.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "bench/tickwatch.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "plot/decimation.h"
#include "plot/samplestore.h"
#include "terminal/plotpane.h"
#include "terminal/serialterminalwindow.h"
#include "widgets/plotview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// main first fills a SampleStore row by row with 16 sine-based channels and waits until a
// PlotView's legend lists them all. It then times paintPlot into an offscreen image, and
// separately times DecimateMinMax over each channel. Next it writes one flood file and runs
// PtyFlood on it kFloodRuns times, each time first without and then with the plot. PtyFlood builds
// its own settings sandbox, pty and main window on each call, so no two floods share a terminal.
// Every figure is a median, and any failed flood ends the program with exit code 2.
constexpr int kChannels = 16;
constexpr qint64 kRows = 1000000;
constexpr int kFrameRuns = 15;
constexpr int kFloodRuns = 3;
// 100000 lines of 16 channels each give 1,600,000 samples; the plotted flood waits for this many
// rows.
constexpr int kFloodLines = 100000; // 1,600,000 samples
// The sandbox links this COM number to the pty's port end, and the terminal spec names it through
// COM%1.
constexpr int kSerialPort = 211;
// Caps one flood's event loop; a flood that is cut off this way ends with seconds set to 0.
constexpr int kTimeoutMs = 120000;
// Appended after the last line, so done() can tell from the display buffer that the whole file
// arrived.
const QByteArray kEndMark("END-OF-FLOOD\r\n");

// The CPU time this thread has had, in ms: on a busy machine, what the work itself took.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value: of 4 values, index 2. An empty list
    // gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

// Lines of 16 numbers as a device prints them, then the end mark.
QByteArray FloodLines(int lines) {
    // The fixed seed makes every flood file hold the same bytes and have the same size.
    QRandomGenerator random(7);
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            if (c)
                text += ',';
            // Columns 3, 7, 11 and 15 are integers in -50000..49999; the other columns have two
            // decimals in -1000..1000.
            if (c % 4 == 3)
                text += QByteArray::number(int(random.bounded(100000)) - 50000);
            else
                text += QByteArray::number(random.bounded(2000.0) - 1000, 'f', 2);
        }
        text += "\r\n";
    }
    return text + kEndMark;
}


struct FloodResult {
    double seconds = 0; // 0 when it failed
    double longestTickMs = 0;
    qint64 rows = 0;
};

FloodResult PtyFlood(const QString& floodFile, bool plot) {
    SettingsSandbox sandbox;
    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kSerialPort, pty.portEnd()))
        return {};
    MainWindow main;
    main.resize(1400, 1000);
    main.show();
    const QString key = main.navigator()->addTerminal(
        QStringLiteral("SERIAL|Flood|COM%1|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|"
                       "-1|-1|0")
            .arg(kSerialPort));
    main.openTerminal(key);
    auto* window = qobject_cast<SerialTerminalWindow*>(main.terminalWindowByTag(key));
    if (!window)
        return {};
    window->setPlotShown(plot);
    // The end mark can reach the display before the plot has parsed every row, so with the plot
    // shown the row count must also reach kFloodLines.
    const auto done = [&] {
        return window->displayBuffer().endsWith(kEndMark) &&
               (!plot || window->plotPane()->store().rowCount() >= kFloodLines);
    };
    QEventLoop loop;
    // done() is checked only on refresh ticks, so the measured time can run up to one tick past
    // the last row.
    QObject::connect(window->refreshTimer(), &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    QProcess writer;
    TickWatch watch;
    QElapsedTimer clock;
    clock.start();
    // Inside the -c script, $0 and $1 are the flood file and the pty's far end, so cat writes the
    // whole file into the terminal's port.
    writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > \"$1\""),
                                        floodFile, pty.farEnd()});
    if (!writer.waitForStarted(5000))
        return {};
    loop.exec();
    FloodResult result;
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    result.longestTickMs = watch.longestMs;
    result.rows = plot ? window->plotPane()->store().rowCount() : 0;
    // This is read before the window is closed, so a loop that was ended by the timeout still
    // counts as a failure.
    const bool ok = done();
    writer.waitForFinished(5000);
    main.mdiArea()->closeAllSubWindows();
    if (!ok)
        result.seconds = 0;
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller has already chosen one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    {
        SampleStore store(kRows);
        for (int c = 0; c < kChannels; ++c)
            store.addChannel(QStringLiteral("ch%1").arg(c + 1));
        double values[kChannels];
        for (qint64 r = 0; r < kRows; ++r) {
            for (int c = 0; c < kChannels; ++c)
                values[c] = std::sin(double(r) / (500 + 37 * c)) * 1000 + (r * 7919 + c) % 13;
            store.appendRow(r, values, kChannels);
        }
        PlotView view;
        view.setStore(&store);
        view.resize(1920, 1080);
        view.show();
        QElapsedTimer settle;
        settle.start();
        // Events are pumped for up to 2 s until the legend shows all 16 channels, so the timed
        // frames come after the view has taken in the store.
        while (view.legendCount() < kChannels && settle.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> frames, cpuFrames;
        for (int run = 0; run < kFrameRuns; ++run) {
            QPainter painter(&image);
            QElapsedTimer timer;
            timer.start();
            const double cpuStart = ThreadCpuMs();
            view.paintPlot(painter, view.size());
            painter.end();
            frames.push_back(double(timer.nsecsElapsed()) / 1e6);
            cpuFrames.push_back(ThreadCpuMs() - cpuStart);
        }
        // Of which the reduction to columns alone (as many as the plot is wide).
        std::vector<double> reduce;
        // There is one column per pixel of the plot area's width.
        std::vector<PlotColumn> columns(size_t(view.plotArea().width()));
        for (int run = 0; run < kFrameRuns; ++run) {
            const double cpuStart = ThreadCpuMs();
            for (int c = 0; c < kChannels; ++c)
                DecimateMinMax(store, c, 0, kRows, columns.data(), int(columns.size()));
            reduce.push_back(ThreadCpuMs() - cpuStart);
        }
        std::fprintf(stderr, "(of which %.2f ms reduce the rows to columns)\n", Median(reduce));
        // A view that does not span all rows would make the frame time cover less than the whole
        // store, so the program exits with 1.
        if (view.viewEnd() - view.viewFirst() != kRows)
            return 1;
        std::printf("plot_frame_ms: %.2f ms\n", Median(frames));
        std::fprintf(stderr, "(a frame takes %.2f ms of CPU time)\n", Median(cpuFrames));
        std::fflush(stdout);
    }

    // --frame-only: the drawing figure alone (for profiling it).
    if (argc > 1 && std::strcmp(argv[1], "--frame-only") == 0)
        return 0;
    QTemporaryDir work;
    const QString floodFile = work.filePath(QStringLiteral("flood.csv"));
    {
        QFile file(floodFile);
        const QByteArray flood = FloodLines(kFloodLines);
        if (!file.open(QIODevice::WriteOnly) || file.write(flood) != flood.size())
            return 1;
    }
    // This size includes the CR LF endings and the end mark, and both rates divide it.
    const double mib = double(QFile(floodFile).size()) / (1024.0 * 1024.0);
    std::vector<double> plotRates, sampleRates, gaps, plainRates, shares;
    for (int run = 0; run < kFloodRuns; ++run) {
        // Running plain and plotted floods back to back in each run lets them share the machine's
        // load at that moment.
        const FloodResult plain = PtyFlood(floodFile, false);
        const FloodResult plotted = PtyFlood(floodFile, true);
        // The row count must equal kFloodLines exactly, so extra rows also count as a failure.
        if (plain.seconds <= 0 || plotted.seconds <= 0 || plotted.rows != kFloodLines) {
            std::printf("plot_ingest_rate: failed (%lld rows)\n", (long long)plotted.rows);
            return 2;
        }
        plainRates.push_back(mib / plain.seconds);
        plotRates.push_back(mib / plotted.seconds);
        // For example, 100000 rows in 4 s give 1,600,000 / 4 = 400,000 samples/s.
        sampleRates.push_back(double(plotted.rows) * kChannels / plotted.seconds);
        gaps.push_back(plotted.longestTickMs);
        // A value below 1 means the plot slowed the flood: 2 s plain against 2.5 s plotted gives
        // 0.8.
        shares.push_back(plain.seconds / plotted.seconds);
    }
    std::printf("plot_ingest_rate: %.0f samples/s\n", Median(sampleRates));
    std::printf("plot_ingest_max_tick_gap: %.1f ms\n", Median(gaps));
    std::printf("pty_flood_plot_rate: %.1f MiB/s (%.2f of pty_flood_rate %.1f MiB/s in the same "
                "run)\n",
                Median(plotRates), Median(shares), Median(plainRates));
    return 0;
}
