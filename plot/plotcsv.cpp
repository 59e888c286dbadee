/*
 * Builds the CSV in a memory buffer and writes it to the device in chunks of about 64 KiB, so a
 * long history never needs one buffer of its whole size. Rows run from the store's first row to
 * its end row, and the first short write ends the export with false.
 */
#include "plot/plotcsv.h"

#include "plot/samplestore.h"

#include <QByteArray>
#include <QIODevice>

#include <charconv>
#include <cmath>

namespace {

void AppendName(QByteArray& out, const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    const bool quote =
        utf8.contains(',') || utf8.contains('"') || utf8.contains('\r') || utf8.contains('\n');
    if (!quote) {
        out += utf8;
        return;
    }
    out += '"';
    for (const char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

template <typename Number> void AppendNumber(QByteArray& out, Number value) {
    char text[64];
    // to_chars without a format gives the shortest text that reads back as the same value; for a
    // float these are the float's digits, and 64 bytes hold any such text.
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr - text);
}

} // namespace

bool WritePlotCsv(const SampleStore& store, QIODevice* device) {
    constexpr qsizetype kFlushBytes = 1 << 16;
    QByteArray out;
    out.reserve(kFlushBytes + 4096);
    const auto flush = [&] {
        const bool ok = device->write(out) == out.size();
        out.clear();
        return ok;
    };

    out += "row,time_ms";
    const int channels = store.channelCount();
    for (int c = 0; c < channels; ++c) {
        out += ',';
        AppendName(out, store.channelName(c));
    }
    out += '\n';
    for (qint64 row = store.firstRow(); row < store.endRow(); ++row) {
        AppendNumber(out, row);
        out += ',';
        AppendNumber(out, store.timeMs(row));
        for (int c = 0; c < channels; ++c) {
            out += ',';
            const float value = store.value(c, row);
            if (!std::isnan(value))
                AppendNumber(out, value);
        }
        out += '\n';
        if (out.size() >= kFlushBytes && !flush())
            return false;
    }
    return flush();
}
