#include "text/consolebuffer.h"

#include "channels/lineend.h"
#include "model/codepage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {
constexpr char kLf = '\n';
constexpr char kCr = '\r';
} // namespace

qsizetype CutDisplayBuffer(QByteArray& displayBuffer) {
    const qsizetype dropped = DisplayBufferCut(displayBuffer);
    if (dropped > 0)
        displayBuffer.remove(0, dropped);
    return dropped;
}

qsizetype DisplayBufferCut(QByteArrayView displayBuffer) {
    // Both cuts are worked out on offsets first and made in one step: a flood can leave
    // megabytes in front of the part that is kept.
    const qsizetype size = displayBuffer.size();
    qsizetype dropped = 0;
    if (size > kConsoleSoftBound) {
        const qsizetype lf = displayBuffer.indexOf(kLf, kConsoleSoftBound / 2 - 1);
        if (lf >= 0)
            dropped = lf + 1;
    }
    if (size - dropped > kConsoleHardBound) {
        // Keep at most the hard bound; start the kept part right after a line feed when one
        // lies where at least the soft bound's worth of text would remain.
        const qsizetype cut = size - kConsoleHardBound;
        const qsizetype lastAllowed = size - kConsoleSoftBound - 1;
        const qsizetype lf = displayBuffer.indexOf(kLf, cut - 1);
        dropped = lf >= 0 && lf <= lastAllowed ? lf + 1 : cut;
    }
    return dropped;
}

bool ReceiveBytes(const QByteArray& bytes, quint8& previousByte, int rxMode,
                  QByteArray& displayBuffer, qsizetype* shortest) {
    bool changed = false;
    qsizetype smallest = displayBuffer.size();
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    // The bytes are written straight into room made beforehand, the buffer sized to it meanwhile
    // and cut back to what was written at the end. There is always room for the input still to
    // come as it is; a line end that becomes two bytes makes more when it finds none. The
    // array grows its capacity in steps (not to the exact size asked), so that bursts one
    // after the other (a flood) do not copy the buffer each time.
    qsizetype out = displayBuffer.size();
    qsizetype room = 0;
    char* buffer = nullptr;
    const auto makeRoom = [&](qsizetype need) {
        room = need + size / 8;
        displayBuffer.resize(room);
        buffer = displayBuffer.data();
    };
    makeRoom(out + size);
    qsizetype i = 0;
    while (i < size) {
        qsizetype run = i;
        while (run < size && quint8(data[run]) >= 32 && quint8(data[run]) <= 126)
            ++run;
        if (run > i) {
            std::memcpy(buffer + out, data + i, size_t(run - i));
            out += run - i;
            previousByte = quint8(data[run - 1]);
            changed = true;
            i = run;
            continue;
        }
        const auto byte = quint8(data[i]);
        const qsizetype rest = size - i - 1; // input after this byte
        if (byte == quint8(kCr) && (rxMode == LineEndMode::CrLf || rxMode == LineEndMode::None)) {
            changed = true; // shows nothing by itself
        } else if (byte == quint8(kLf) && (rxMode == LineEndMode::Lf ||
                                           (rxMode == LineEndMode::CrLf && previousByte == 13))) {
            if (out + 2 + rest > room)
                makeRoom(out + 2 + rest);
            buffer[out++] = kCr;
            buffer[out++] = kLf;
            changed = true;
        } else {
            // Everything else as ApplyRxMode does it, on the buffer as far as it is written.
            displayBuffer.truncate(out);
            if (ApplyRxMode(byte, previousByte, rxMode, displayBuffer)) {
                changed = true;
                smallest = std::min(smallest, displayBuffer.size());
            }
            out = displayBuffer.size();
            if (out + rest > room) {
                makeRoom(out + rest);
            } else {
                displayBuffer.resize(room);
                buffer = displayBuffer.data();
            }
        }
        previousByte = byte;
        ++i;
    }
    displayBuffer.truncate(out);
    if (shortest)
        *shortest = smallest;
    return changed;
}

QString ConsoleViewText(QByteArrayView bytes, bool afterCr) {
    // The characters of the code page by byte, looked up in the same pass that leaves out the
    // CRs and LFs not drawn.
    static const std::array<char16_t, 256> kChars = [] {
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = FromCodePage(all);
        std::array<char16_t, 256> chars{};
        for (int i = 0; i < 256; ++i)
            chars[size_t(i)] = text.at(i).unicode();
        return chars;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* const begin = text.data();
    QChar* out = begin;
    bool previousWasCr = afterCr;
    for (const char b : bytes) {
        const auto byte = quint8(b);
        // The break is drawn at the LF of a CR LF pair; a CR or an LF on its own draws
        // nothing (the view would otherwise start a new line for each).
        if (byte == quint8(kLf)) {
            if (previousWasCr)
                *out++ = QLatin1Char(kLf);
            previousWasCr = false;
        } else if (byte == quint8(kCr)) {
            previousWasCr = true;
        } else {
            *out++ = QChar(kChars[byte]);
            previousWasCr = false;
        }
    }
    text.truncate(out - begin);
    return text;
}

qsizetype FindCrLf(QByteArrayView bytes, qsizetype from) {
    // memchr for the LF, then a look at the byte before it: many times faster than a search
    // for the pair.
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    for (qsizetype at = std::max<qsizetype>(from, 0) + 1; at < size; ++at) {
        const void* lf = std::memchr(data + at, kLf, size_t(size - at));
        if (!lf)
            return -1;
        at = static_cast<const char*>(lf) - data;
        if (data[at - 1] == kCr)
            return at - 1;
    }
    return -1;
}

QByteArray CharTestText() {
    QByteArray text;
    text.reserve(255 * 9);
    for (int code = 1; code <= 255; ++code) {
        text.append(QByteArray::number(code).rightJustified(3, '0'));
        text.append(" - ");
        text.append(char(code));
        text.append("\r\n");
    }
    return text;
}
