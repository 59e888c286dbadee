// Received text through the plot's line parsers into a sample store, and the store through the
// min/max decimation and the level trigger. The first input byte picks the format and the size
// of the pieces the text is fed in; the second the store's capacity; the rest is the text.
// Fed whole or in pieces, the parser must give the same channels, rows and counts; every
// number it accepts must be the C library's reading of it; the store's columns must be those a
// look at every value gives.

#include "fuzzcheck.h"
#include "plot/decimation.h"
#include "plot/lineparser.h"
#include "plot/plotnumber.h"
#include "plot/samplestore.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Writes down channels and rows, values bit for bit.
class Recorder : public PlotSink {
public:
    QStringList names;
    std::vector<std::vector<std::uint64_t>> rows;

    void channelAdded(const QString& name) override { names.append(name); }
    void rowAdded(qint64, const double* values, int count) override {
        FUZZ_CHECK(count >= 0 && count <= names.size() && count <= kMaxPlotChannels);
        std::vector<std::uint64_t> row(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // A value is a finite number or NaN (no value).
            FUZZ_CHECK(std::isfinite(values[i]) || std::isnan(values[i]));
            double v = std::isnan(values[i]) ? std::numeric_limits<double>::quiet_NaN() : values[i];
            std::memcpy(&row[size_t(i)], &v, sizeof v);
        }
        rows.push_back(std::move(row));
    }
};

// Also puts the rows into a store.
class StoringRecorder : public Recorder {
public:
    explicit StoringRecorder(SampleStore* store) : m_store(store) {}
    void channelAdded(const QString& name) override {
        Recorder::channelAdded(name);
        FUZZ_CHECK(m_store->addChannel(name) == names.size() - 1);
    }
    void rowAdded(qint64 timeMs, const double* values, int count) override {
        Recorder::rowAdded(timeMs, values, count);
        m_store->appendRow(timeMs, values, count);
    }

private:
    SampleStore* m_store;
};

// Every token of the text (the bytes between separators) that reads as a number reads as
// strtod reads it, and holds only what a number may hold.
void CheckNumbers(const QByteArray& text) {
    for (const QByteArray& token : text.split(',')) {
        const QByteArray field = token.left(64);
        double value = 0;
        if (!ParsePlotNumber(field.constData(), field.constData() + field.size(), &value))
            continue;
        for (const char c : field)
            FUZZ_CHECK(std::strchr("0123456789+-.eE", c) != nullptr);
        const QByteArray terminated = field + '\0';
        char* last = nullptr;
        const double expected = std::strtod(terminated.constData(), &last);
        FUZZ_CHECK(last == terminated.constData() + field.size());
        FUZZ_CHECK(value == expected);
    }
}

void CheckStore(const SampleStore& store, int columns) {
    for (int channel = 0; channel < store.channelCount(); ++channel) {
        const qint64 first = store.firstRow() - 3;
        const qint64 end = store.endRow() + 2;
        const std::vector<PlotColumn> out = DecimateMinMax(store, channel, first, end, columns);
        const qint64 n = end - first;
        for (int i = 0; i < columns; ++i) {
            float min = std::numeric_limits<float>::infinity(), max = -min;
            for (qint64 r = first + i * n / columns; r < first + (i + 1) * n / columns; ++r) {
                const float v = store.value(channel, r);
                if (!std::isnan(v)) {
                    min = std::min(min, v);
                    max = std::max(max, v);
                }
            }
            FUZZ_CHECK(out[size_t(i)].min == min && out[size_t(i)].max == max);
        }
        // A rising trigger lands on a row at or above the level with one below before it.
        const qint64 found =
            FindTrigger(store, channel, store.firstRow(), store.endRow(), 0.5, TriggerEdge::Rising);
        if (found >= 0) {
            FUZZ_CHECK(found > store.firstRow() && found < store.endRow());
            FUZZ_CHECK(store.value(channel, found) >= 0.5f);
            qint64 before = found - 1;
            while (std::isnan(store.value(channel, before)))
                --before;
            FUZZ_CHECK(store.value(channel, before) < 0.5f);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const auto format = PlotLineFormat(data[0] % 3);
    const qsizetype piece = 1 + data[0] / 3 % 32;
    const qint64 capacity = 1 + data[1] * 3;
    const QByteArray text(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2);

    Recorder whole;
    PlotLineParser wholeParser(format);
    wholeParser.feed(text, 0, whole);

    SampleStore store(capacity);
    StoringRecorder pieces(&store);
    PlotLineParser piecesParser(format);
    for (qsizetype at = 0; at < text.size(); at += piece)
        piecesParser.feed(QByteArrayView(text).sliced(at, std::min(piece, text.size() - at)), at,
                          pieces);

    FUZZ_CHECK(whole.names == pieces.names);
    FUZZ_CHECK(whole.rows == pieces.rows);
    FUZZ_CHECK(wholeParser.counts() == piecesParser.counts());
    FUZZ_CHECK(wholeParser.decidedFormat() == piecesParser.decidedFormat());
    const PlotLineCounts& counts = wholeParser.counts();
    FUZZ_CHECK(counts.rows == qint64(whole.rows.size()));
    FUZZ_CHECK(whole.names.size() <= kMaxPlotChannels);
    const qint64 lines = text.count('\n') + 1;
    FUZZ_CHECK(counts.rows + counts.skipped + counts.cut <= lines);

    FUZZ_CHECK(store.rowCount() == std::min<qint64>(counts.rows, capacity));
    CheckStore(store, 1 + data[1] % 17);
    CheckNumbers(text);
    return 0;
}
