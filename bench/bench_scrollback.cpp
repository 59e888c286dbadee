// The scrollback store with 1,000,000 lines of 80 bytes: the process's peak memory holding
// them, the rate of appending them (one by one, and as received bytes), and the time to count
// every match of a regular expression (and of a text needle, in any case) over all of them.
// Each time is the median of several runs.

#include "bench/peakrss.h"
#include "text/scrollback.h"
#include "text/scrollbacksearch.h"

#include <QElapsedTimer>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qsizetype kLines = 1000000;
constexpr qsizetype kLineBytes = 80;
constexpr int kRuns = 5;

// 1000 different log-like lines of 80 bytes, taken in turn.
QList<QByteArray> SampleLines() {
    QList<QByteArray> lines;
    for (int i = 0; i < 1000; ++i) {
        QByteArray line =
            QString::asprintf("%02d:%02d:%02d.%03d RX seq=%07d temp=%d.%d status=%s ",
                              i / 3600 % 24, i / 60 % 60, i % 60, i * 7 % 1000, i * 7919,
                              15 + i % 20, i % 10, i % 13 == 0 ? "FAULT" : "OK")
                .toLatin1();
        while (line.size() < kLineBytes)
            line += char('a' + line.size() % 26);
        lines.append(line.left(kLineBytes));
    }
    return lines;
}

// Appends the lines to `store`; the time it took in seconds.
double Fill(Scrollback& store, const QList<QByteArray>& samples) {
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 0; i < kLines; ++i)
        store.appendLine(samples[i % samples.size()], kScrollbackReceived, i);
    return double(timer.nsecsElapsed()) / 1e9;
}

// The sample lines as received, each ending in CR LF, in pieces of about 2 MiB, as a flooded
// console hands them to its scrollback at each refresh: appended to `store` until it holds
// kLines lines; the rate in MiB of received bytes per second.
double FillReceived(Scrollback& store, const QList<QByteArray>& samples) {
    QByteArray piece;
    for (qsizetype i = 0; piece.size() < 2 * 1024 * 1024; ++i)
        piece.append(samples[i % samples.size()]).append("\r\n");
    QElapsedTimer timer;
    timer.start();
    qsizetype received = 0;
    while (store.nextLineNumber() < kLines) {
        store.appendLines(piece, kScrollbackReceived);
        received += piece.size();
    }
    return double(received) / (1024.0 * 1024.0) / (double(timer.nsecsElapsed()) / 1e9);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median time in ms of counting every match of `query` over the store.
double FindMs(const Scrollback& store, const FindQuery& query, qsizetype* count) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        *count = CountMatches(store, query);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

} // namespace

int main() {
    const QList<QByteArray> samples = SampleLines();
    constexpr double kMiB = 1024.0 * 1024.0;
    const double bytes = double(kLines * kLineBytes);

    auto store = std::make_unique<Scrollback>(kLines);
    std::vector<double> rates{bytes / kMiB / Fill(*store, samples)};
    const double peakMiB = double(PeakRssKiB()) / 1024.0;
    if (store->lineCount() != kLines)
        return 1;

    qsizetype regexMatches = 0;
    const double regexMs =
        FindMs(*store, {QStringLiteral("temp=2[5-9]\\.\\d"), FindMode::RegularExpression, true},
               &regexMatches);
    qsizetype textMatches = 0;
    const double textMs =
        FindMs(*store, {QStringLiteral("fault"), FindMode::Text, false}, &textMatches);
    if (regexMatches == 0 || textMatches == 0)
        return 2;

    for (int run = 1; run < kRuns; ++run) {
        store = std::make_unique<Scrollback>(kLines);
        rates.push_back(bytes / kMiB / Fill(*store, samples));
    }

    std::vector<double> receivedRates;
    for (int run = 0; run < kRuns; ++run) {
        store = std::make_unique<Scrollback>(kLines);
        receivedRates.push_back(FillReceived(*store, samples));
    }

    std::printf("scrollback_peak_rss: %.1f MiB\n", peakMiB);
    std::printf("scrollback_store_fill_rate: %.0f MiB/s\n", Median(rates));
    std::printf("scrollback_received_fill_rate: %.0f MiB/s (received lines with their CR LF)\n",
                Median(receivedRates));
    std::printf("scrollback_find_ms: %.1f ms\n", regexMs);
    std::printf("scrollback_find_text_ms: %.1f ms\n", textMs);
    std::fprintf(stderr, "(%lld regex matches, %lld text matches, store %.1f MiB)\n",
                 (long long)regexMatches, (long long)textMatches,
                 double(store->memoryBytes()) / kMiB);
    return 0;
}
