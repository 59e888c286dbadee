// Received bytes through the text the views and the text log make of them: ANSI sequences,
// control names, UTF-8 or the code page, hex rows, timestamps on a clock that the input sets.
// The first two input bytes choose the options; the rest arrives in pieces whose sizes the
// input gives too. Nothing may crash, and the text stays within a bound per input byte.

#include "fuzzcheck.h"
#include "logs/terminallog.h"
#include "text/viewformat.h"
#include "text/viewrenderer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace {

// The most text one input byte may give: a name ("<0xNN>"), a line break, and the timestamp of
// the line it starts ("HH:MM:SS.mmm "), with room to spare; and one hex row per 16 bytes.
constexpr qsizetype kCharsPerByte = 32;
constexpr qsizetype kCharsFixed = 128;

bool IsPrintable(char16_t c) {
    return c >= 0x20 && c <= 0x7E;
}

qsizetype CountPrintable(QByteArrayView bytes) {
    qsizetype count = 0;
    for (const char byte : bytes)
        count += IsPrintable(char16_t(quint8(byte))) ? 1 : 0;
    return count;
}

ViewOptions OptionsOf(quint8 first) {
    ViewOptions options;
    options.mode = ViewMode(first % 3);
    options.controlNames = (first >> 2) & 1;
    options.timestamps = TimestampMode((first >> 3) % 3);
    options.ansi = (first >> 5) & 1;
    return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const ViewOptions options = OptionsOf(data[0]);
    const int rxMode = data[1] % 3;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

    // The composer as the Text and UTF-8 views use it: through the ANSI interpreter when on.
    ViewTextComposer composer;
    composer.setOptions(options, rxMode);
    AnsiInterpreter ansi;
    std::vector<AnsiRun> runs;
    qsizetype composed = 0;
    qsizetype printableOut = 0;
    qsizetype stamps = 0;
    const auto sink = [&](const QString& text, bool stamp) {
        FUZZ_CHECK(!text.isEmpty());
        composed += text.size();
        if (stamp) {
            ++stamps;
            return;
        }
        for (const QChar c : text)
            printableOut += IsPrintable(c.unicode()) ? 1 : 0;
    };

    // The log's text of the same pieces.
    TextLogFormatter formatter;
    formatter.setOptions(options, rxMode);
    QByteArray logged;

    // Pieces: each starts with a byte whose low six bits (plus one) give its length.
    qint64 clock = 12 * 3600 * 1000;
    qsizetype at = 0;
    while (at < stream.size()) {
        const qsizetype length =
            std::min<qsizetype>(quint8(stream[at]) % 64 + 1, stream.size() - at);
        const QByteArrayView piece = stream.sliced(at, length);
        clock += quint8(stream[at]) >> 6; // the clock runs on, now and then
        if (options.ansi) {
            ansi.feed(piece, runs);
            for (const AnsiRun& run : runs) {
                const QByteArrayView text = ansi.text(run, piece);
                FUZZ_CHECK(!text.isEmpty());
                composer.compose(text, clock, sink);
            }
        } else {
            composer.compose(piece, clock, sink);
        }
        formatter.add(piece, clock, false, logged);
        at += length;
    }
    formatter.finish(logged);

    const qsizetype bound = kCharsPerByte * stream.size() + kCharsFixed;
    FUZZ_CHECK(composed <= bound);
    FUZZ_CHECK(QString::fromUtf8(logged).size() <= 2 * bound);
    // No more lines than bytes, so no more stamps.
    FUZZ_CHECK(stamps <= stream.size());
    // The plain code-page text shows every printable byte once and makes up none; ANSI only
    // takes some away (names add their own letters).
    if (options.mode == ViewMode::Text && !options.controlNames) {
        const qsizetype printableIn = CountPrintable(stream);
        if (options.ansi)
            FUZZ_CHECK(printableOut <= printableIn);
        else
            FUZZ_CHECK(printableOut == printableIn);
    }
    return 0;
}
