// The XMODEM and YMODEM engines, sender and receiver, fed arbitrary bytes with a clock that
// moves. The first byte picks the engine (bit 0: receiver, bits 1-2: XMODEM, XMODEM-1K, YMODEM,
// YMODEM with 128-byte blocks); then each control byte either lets time pass and polls (high
// bit set: 0 to 127 steps of 250 ms) or hands the engine the next 1 to 128 bytes.
//
// What must hold: the engine never stops without a reason and never runs without a deadline;
// after a poll its deadline lies ahead; its output stays bounded by what it was given; a sink
// is written only while a file is open and each file is closed once; a source is read only
// inside the file; the counts it reports agree with what it wrote.

#include "fuzzcheck.h"
#include "transfer/xmodem.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct SinkLog {
    bool open = false;
    int opens = 0;
    int closes = 0;
    qint64 written = 0;     // all files
    qint64 fileWritten = 0; // the open file
    qint64 fileSize = -1;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool receiving = data[0] & 1;
    const int variant = (data[0] >> 1) & 3;
    XmodemOptions options = variant == 0   ? XmodemOptions::Xmodem()
                            : variant == 1 ? XmodemOptions::Xmodem(true)
                            : variant == 2 ? XmodemOptions::Ymodem()
                                           : XmodemOptions::Ymodem(false);

    SinkLog log;
    TransferSink sink;
    sink.open = [&log](const QString&, qint64 fileSize, qint64) {
        FUZZ_CHECK(!log.open);
        ++log.opens;
        log.open = log.opens % 5 != 0; // now and then a file is refused
        log.fileWritten = 0;
        log.fileSize = fileSize;
        return log.open;
    };
    sink.write = [&log](QByteArrayView bytes) {
        FUZZ_CHECK(log.open);
        FUZZ_CHECK(!bytes.isEmpty() && bytes.size() <= 1024);
        log.written += bytes.size();
        log.fileWritten += bytes.size();
        FUZZ_CHECK(log.fileSize < 0 || log.fileWritten <= log.fileSize);
        return true;
    };
    sink.close = [&log](bool) {
        FUZZ_CHECK(log.open);
        log.open = false;
        ++log.closes;
    };
    std::vector<TransferSource> files;
    for (const qint64 fileSize : {qint64(size % 3000), qint64(0), qint64(1025)}) {
        TransferSource source;
        source.name = QStringLiteral("f%1").arg(files.size());
        source.size = fileSize;
        source.read = [fileSize](qint64 offset, qint64 length) {
            FUZZ_CHECK(offset >= 0 && length > 0 && offset + length <= fileSize);
            return QByteArray(qsizetype(length), 'z');
        };
        files.push_back(source);
    }

    std::unique_ptr<TransferEngine> engine;
    if (receiving)
        engine = std::make_unique<XmodemReceiver>(sink, options);
    else
        engine = std::make_unique<XmodemSender>(files, options);

    qint64 now = 0;
    engine->start(now);
    size_t at = 1;
    while (at < size) {
        const uint8_t control = data[at++];
        qsizetype given = 0;
        if (control & 0x80) {
            now += qint64(control & 0x7F) * 250;
            engine->poll(now);
        } else {
            given = qsizetype(std::min<size_t>(size_t(control) + 1, size - at));
            engine->receive(QByteArrayView(reinterpret_cast<const char*>(data + at), given), now);
            at += size_t(given);
        }
        const QByteArray out = engine->takeOutput();
        // One block and a cancel, or an answer per block given.
        FUZZ_CHECK(out.size() <= 1029 + 16 + 2 * given);

        const bool running = engine->state() == TransferEngine::State::Running;
        FUZZ_CHECK(running || !engine->failure().isEmpty() ||
                   engine->state() == TransferEngine::State::Succeeded);
        FUZZ_CHECK(running ? engine->deadline() >= 0 : engine->deadline() == -1);
        if (control & 0x80)
            FUZZ_CHECK(!running || engine->deadline() > now);
        const TransferProgress& progress = engine->progress();
        FUZZ_CHECK(progress.done >= 0 && progress.retries >= 0 && progress.errors >= 0);
        FUZZ_CHECK(progress.total < 0 || progress.done <= progress.total);
        if (receiving) {
            FUZZ_CHECK(progress.bytesDoneAllFiles == log.written);
            FUZZ_CHECK(log.closes <= log.opens);
            if (!running)
                FUZZ_CHECK(!log.open);
        }
    }
    return 0;
}
