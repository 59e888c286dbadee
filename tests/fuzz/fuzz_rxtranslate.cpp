// Received bytes through the receive translation into a display buffer, and typed keys through
// the send translation. The first input byte picks the RX mode; the rest is the received stream.
// The console's receive path for whole runs of bytes must give exactly what the translation
// gives one byte at a time. A console run reads the same input as a program of bursts and
// refresh ticks, so that the buffer grows far beyond its bounds.

#include "channels/lineend.h"
#include "fuzzcheck.h"
#include "text/consolebuffer.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>

namespace {

// What the receive translation may put into the console: printable ASCII, CR LF and the
// substitute mark.
bool IsDisplayByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || c == '\r' || c == '\n' || c == kSubstituteMark;
}

void CheckReceive(const uint8_t* data, size_t size) {
    const int rxMode = int(data[0] % 4) - 1; // -1 (none), CR, LF, CR+LF
    QByteArray buffer;
    quint8 previous = 0;
    for (size_t i = 1; i < size; ++i) {
        const quint8 byte = data[i];
        const QByteArray before = buffer;
        const bool changed = ApplyRxMode(byte, previous, rxMode, buffer);
        // Only a NUL changes nothing at all.
        FUZZ_CHECK(changed == (byte != 0));
        if (byte == 8) {
            FUZZ_CHECK(buffer == before.left(qMax<qsizetype>(0, before.size() - 1)));
        } else {
            // Every other byte only appends: nothing before it is touched, at most CR LF added.
            FUZZ_CHECK(buffer.startsWith(before));
            const qsizetype added = buffer.size() - before.size();
            FUZZ_CHECK(added >= 0 && added <= 2);
            const QByteArray tail = buffer.mid(before.size());
            for (const char c : tail)
                FUZZ_CHECK(IsDisplayByte(c));
            if (added == 2)
                FUZZ_CHECK(tail == "\r\n");
            if (byte >= 32 && byte <= 126)
                FUZZ_CHECK(tail == QByteArray(1, char(byte)));
        }
        previous = byte;
    }
}

// The stream cut into runs (a run ends after every byte whose low three bits are all set),
// each handed over in one piece: same buffer, same last byte, same change flag, and the
// smallest size on the way as one byte at a time would have passed through.
void CheckReceiveRuns(const uint8_t* data, size_t size) {
    const int rxMode = int(data[0] % 4) - 1;
    QByteArray byRun = QByteArray(int(data[0] >> 2), 'p'); // some text before, for backspaces
    QByteArray byByte = byRun;
    quint8 previousRun = 0;
    quint8 previousByte = 0;
    size_t start = 1;
    for (size_t i = 1; i <= size; ++i) {
        if (i < size && (data[i] & 7) != 7)
            continue;
        const size_t end = i < size ? i + 1 : size;
        if (end <= start)
            break;
        const QByteArray run(reinterpret_cast<const char*>(data + start), qsizetype(end - start));
        qsizetype shortest = -1;
        const bool changed = ReceiveBytes(run, previousRun, rxMode, byRun, &shortest);

        bool changedByByte = false;
        qsizetype smallest = byByte.size();
        for (const char c : run) {
            if (ApplyRxMode(quint8(c), previousByte, rxMode, byByte))
                changedByByte = true;
            smallest = std::min(smallest, byByte.size());
            previousByte = quint8(c);
        }
        FUZZ_CHECK(byRun == byByte);
        FUZZ_CHECK(previousRun == previousByte);
        FUZZ_CHECK(changed == changedByByte);
        FUZZ_CHECK(shortest == smallest);
        start = end;
        i = end - 1;
    }
}

void CheckSend(const uint8_t* data, size_t size) {
    const int txMode = int(data[0] % 4) - 1;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const int key = int(int8_t(data[i])) * 256 + data[i + 1]; // also negative and wide codes
        QByteArray toSend;
        QByteArray echo;
        const bool send = ApplyTxMode(key, txMode, toSend, echo);
        FUZZ_CHECK(send == (key >= 0 && key <= 126));
        if (!send) {
            FUZZ_CHECK(toSend.isEmpty() && echo.isEmpty());
            continue;
        }
        FUZZ_CHECK(toSend.size() <= 2 && echo.size() >= 1 && echo.size() <= 2);
        for (const char c : echo)
            FUZZ_CHECK(IsDisplayByte(c));
        if (key != 13)
            FUZZ_CHECK(toSend == QByteArray(1, char(key)));
        else
            FUZZ_CHECK(echo == "\r\n");
    }
}

// One refresh tick's cut, with what must hold of it.
void Tick(QByteArray& buffer) {
    const QByteArray before = buffer;
    const qsizetype dropped = CutDisplayBuffer(buffer);
    // Only whole bytes from the front go, and the count says how many.
    FUZZ_CHECK(dropped >= 0 && dropped == before.size() - buffer.size());
    FUZZ_CHECK(before.endsWith(buffer));
    // The hard bound holds after every tick, whatever arrived since the last one.
    FUZZ_CHECK(buffer.size() <= kConsoleHardBound);
    // Up to the soft bound nothing is cut.
    if (before.size() <= kConsoleSoftBound)
        FUZZ_CHECK(dropped == 0);
    // Within the hard bound a cut is made only right after a line feed at or past the middle.
    if (dropped > 0 && before.size() <= kConsoleHardBound) {
        FUZZ_CHECK(before.at(dropped - 1) == '\n');
        FUZZ_CHECK(dropped >= kConsoleSoftBound / 2);
    }
    // A cut that leaves a soft bound's worth starts the kept text at a line start when it can.
    if (dropped > 0 && before.at(dropped - 1) != '\n')
        FUZZ_CHECK(buffer.size() == kConsoleHardBound);
}

// The input as bursts: pairs (byte, count) put the byte through the receive translation
// (count & 127) * 32 + 1 times; a set high bit of count ends the burst with a refresh tick.
void CheckConsole(const uint8_t* data, size_t size) {
    const int rxMode = int(data[0] % 4) - 1;
    QByteArray buffer;
    quint8 previous = 0;
    for (size_t i = 1; i + 1 < size; i += 2) {
        const quint8 byte = data[i];
        const int repeat = (data[i + 1] & 127) * 32 + 1;
        for (int n = 0; n < repeat; ++n) {
            ApplyRxMode(byte, previous, rxMode, buffer);
            previous = byte;
        }
        if (data[i + 1] & 128)
            Tick(buffer);
    }
    Tick(buffer);
    // Ticks without new data bring an oversized buffer under the soft bound when it holds
    // line feeds, and never grow it.
    for (int n = 0; n < 4; ++n) {
        const qsizetype before = buffer.size();
        Tick(buffer);
        FUZZ_CHECK(buffer.size() <= before);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    CheckReceive(data, size);
    CheckReceiveRuns(data, size);
    CheckSend(data, size);
    CheckConsole(data, size);
    return 0;
}
