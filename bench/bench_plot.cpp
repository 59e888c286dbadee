// The plot's window-free core: the rate of the CSV line parser alone over 16 channels (rows per
// second, each row a line of 16 numbers) and of the parser filling a store, the process's peak
// memory holding 16 channels of 1,000,000 rows, and the time to reduce all 16 of them to 1920
// min/max columns. Times and rates are the median of several runs.

#include "bench/peakrss.h"
#include "plot/decimation.h"
#include "plot/lineparser.h"
#include "plot/samplestore.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kChannels = 16;
constexpr qint64 kRows = 1000000;
constexpr int kColumns = 1920;
constexpr int kRuns = 5;
constexpr qsizetype kReadBytes = 4096; // the pieces the parser gets, as a port's reads

// The CPU time this thread has had, in ms: on a busy machine, what the work itself took.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the rows; keeps the values from being optimised away.
class CountingSink : public PlotSink {
public:
    qint64 rows = 0;
    double sum = 0;
    void channelAdded(const QString&) override {}
    void rowAdded(qint64, const double* values, int count) override {
        ++rows;
        sum += values[count - 1];
    }
};

// 20,000 lines of 16 numbers as a device prints them: decimals with two places, whole
// numbers, a few with an exponent.
QByteArray CsvLines(int lines) {
    QRandomGenerator random(1);
    QByteArray text;
    for (int i = 0; i < lines; ++i) {
        for (int c = 0; c < kChannels; ++c) {
            if (c)
                text += ',';
            if (c % 4 == 3)
                text += QByteArray::number(int(random.bounded(100000)) - 50000);
            else if (c == 14)
                text += QByteArray::number(random.bounded(1.0) * 1e-3, 'e', 3);
            else
                text += QByteArray::number(random.bounded(2000.0) - 1000, 'f', 2);
        }
        text += "\r\n";
    }
    return text;
}

// Rows per second of parsing `text` `repeat` times over, in pieces of kReadBytes, into `sink`;
// *cpuRate the same per second of this thread's CPU time.
double ParseRate(const QByteArray& text, int repeat, PlotSink& sink, double* cpuRate) {
    PlotLineParser parser(PlotLineFormat::Separated);
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = ThreadCpuMs();
    for (int r = 0; r < repeat; ++r) {
        for (qsizetype at = 0; at < text.size(); at += kReadBytes)
            parser.feed(QByteArrayView(text).sliced(at, std::min(kReadBytes, text.size() - at)), r,
                        sink);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    *cpuRate = double(parser.counts().rows) / ((ThreadCpuMs() - cpuStart) / 1e3);
    return double(parser.counts().rows) / seconds;
}

} // namespace

int main() {
    // The store first, so that the peak memory is its own and the program's.
    SampleStore store(kRows);
    for (int c = 0; c < kChannels; ++c)
        store.addChannel(QString::number(c + 1));
    double values[kChannels];
    for (qint64 r = 0; r < kRows; ++r) {
        for (int c = 0; c < kChannels; ++c)
            values[c] = std::sin(double(r) / (500 + 37 * c)) * 1000 + (r * 7919 + c) % 13;
        store.appendRow(r, values, kChannels);
    }
    const double peakMiB = double(PeakRssKiB()) / 1024.0;

    std::vector<double> decimateMs, decimateCpuMs;
    std::vector<PlotColumn> columns(kColumns);
    float check = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = ThreadCpuMs();
        for (int c = 0; c < kChannels; ++c) {
            DecimateMinMax(store, c, store.firstRow(), store.endRow(), columns.data(), kColumns);
            check += columns[kColumns / 2].max;
        }
        decimateMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        decimateCpuMs.push_back(ThreadCpuMs() - cpuStart);
    }

    const QByteArray text = CsvLines(20000);
    const int repeat = 50;
    std::vector<double> rates, storeRates, cpuRates, cpuStoreRates;
    double cpuRate = 0;
    qint64 rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        CountingSink sink;
        rates.push_back(ParseRate(text, repeat, sink, &cpuRate));
        cpuRates.push_back(cpuRate);
        rows = sink.rows;
        check += float(sink.sum);
    }
    if (rows != 20000 * repeat)
        return 1;
    // The same into a store, as a plot takes them.
    for (int run = 0; run < kRuns; ++run) {
        SampleStore into(kRows);
        storeRates.push_back(ParseRate(text, repeat, into, &cpuRate));
        cpuStoreRates.push_back(cpuRate);
        if (into.rowCount() != kRows)
            return 2;
    }

    std::printf("plot_parse_rate: %.0f samples/s\n", Median(rates));
    std::printf("plot_parse_store_rate: %.0f samples/s\n", Median(storeRates));
    std::printf("plot_peak_rss: %.1f MiB\n", peakMiB);
    std::printf("plot_decimate_ms: %.2f ms\n", Median(decimateMs));
    std::fprintf(stderr,
                 "(per CPU second: parse %.0f rows/s, parse into a store %.0f rows/s; "
                 "decimation %.2f ms of CPU time)\n",
                 Median(cpuRates), Median(cpuStoreRates), Median(decimateCpuMs));
    std::fprintf(stderr,
                 "(%lld rows of %d numbers per run, %.1f MiB of text; store %.1f MiB; %g)\n",
                 (long long)rows, kChannels, double(text.size()) * repeat / 1048576.0,
                 double(store.memoryBytes()) / 1048576.0, double(check));
    return 0;
}
