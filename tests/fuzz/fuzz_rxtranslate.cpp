// Received bytes through the receive translation into a display buffer, and typed keys through
// the send translation. The first input byte picks the RX mode; the rest is the received stream.

#include "fuzzcheck.h"
#include "terminal/lineend.h"

#include <QByteArray>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    CheckReceive(data, size);
    CheckSend(data, size);
    return 0;
}
