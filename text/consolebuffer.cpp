#include "text/consolebuffer.h"

#include "channels/lineend.h"
#include "model/codepage.h"

#include <algorithm>

namespace {
constexpr char kLf = '\n';
constexpr char kCr = '\r';
} // namespace

qsizetype CutDisplayBuffer(QByteArray& displayBuffer) {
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
    if (dropped > 0)
        displayBuffer.remove(0, dropped);
    return dropped;
}

bool ReceiveBytes(const QByteArray& bytes, quint8& previousByte, int rxMode,
                  QByteArray& displayBuffer, qsizetype* shortest) {
    bool changed = false;
    qsizetype smallest = displayBuffer.size();
    // A large burst is given its room once instead of growing the buffer step by step. (Small
    // ones are left to the array's own growth: an exact reserve per call would copy each time.)
    constexpr qsizetype kLargeBurst = 64 * 1024;
    if (bytes.size() >= kLargeBurst)
        displayBuffer.reserve(displayBuffer.size() + bytes.size() + bytes.size() / 8);
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        qsizetype run = i;
        while (run < size && quint8(data[run]) >= 32 && quint8(data[run]) <= 126)
            ++run;
        if (run > i) {
            displayBuffer.append(data + i, run - i);
            previousByte = quint8(data[run - 1]);
            changed = true;
            i = run;
            continue;
        }
        const auto byte = quint8(data[i]);
        if (ApplyRxMode(byte, previousByte, rxMode, displayBuffer)) {
            changed = true;
            smallest = std::min(smallest, displayBuffer.size());
        }
        previousByte = byte;
        ++i;
    }
    if (shortest)
        *shortest = smallest;
    return changed;
}

QString ConsoleViewText(const QByteArray& bytes, bool afterCr) {
    QString text = FromCodePage(bytes);
    QChar* data = text.data();
    const qsizetype size = text.size();
    qsizetype out = 0;
    bool previousWasCr = afterCr;
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = data[i];
        const bool isCr = c == QLatin1Char(kCr);
        // The break is drawn at the LF of a CR LF pair; a CR or an LF on its own draws
        // nothing (the view would otherwise start a new line for each).
        if (c == QLatin1Char(kLf)) {
            if (previousWasCr)
                data[out++] = c;
        } else if (!isCr) {
            data[out++] = c;
        }
        previousWasCr = isCr;
    }
    text.truncate(out);
    return text;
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
