/*
 * Trims the console's display buffer from its front at line feeds, turns bytes into the text the
 * plain view shows, with CR, LF and a CR LF pair each breaking one line, and builds a test text of
 * every byte value but zero.
 */
#include "terminal/consolebuffer.h"

#include "model/codepage.h"

namespace {
constexpr char kLf = '\n';
constexpr char kCr = '\r';
} // namespace

qsizetype CutDisplayBuffer(QByteArray& displayBuffer) {
    qsizetype dropped = 0;
    if (displayBuffer.size() > kConsoleSoftBound) {
        // The cut ends at the first line feed from half the soft bound on, so at least that half
        // goes; with no such line feed nothing goes here and only the hard bound below can cut.
        const qsizetype lf = displayBuffer.indexOf(kLf, kConsoleSoftBound / 2 - 1);
        if (lf >= 0) {
            dropped = lf + 1;
            displayBuffer.remove(0, dropped);
        }
    }
    if (displayBuffer.size() > kConsoleHardBound) {
        // Drop at least `excess` bytes; prefer a cut right after a line feed that still
        // leaves the soft bound's worth of text.
        const qsizetype excess = displayBuffer.size() - kConsoleHardBound;
        const qsizetype lastAllowed = displayBuffer.size() - kConsoleSoftBound - 1;
        qsizetype cut = excess;
        const qsizetype lf = displayBuffer.indexOf(kLf, excess - 1);
        if (lf >= 0 && lf <= lastAllowed)
            cut = lf + 1;
        displayBuffer.remove(0, cut);
        dropped += cut;
    }
    return dropped;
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
        // afterCr carries a CR that ended the previous piece, so a CR LF split between two calls
        // still breaks one line; each CR itself becomes a line feed.
        if (c == QLatin1Char(kLf) && previousWasCr) {
            // the CR before it already broke the line
        } else {
            data[out++] = isCr ? QLatin1Char(kLf) : c;
        }
        previousWasCr = isCr;
    }
    text.truncate(out);
    return text;
}

QByteArray CharTestText() {
    QByteArray text;
    text.reserve(255 * 9);
    // Each line is nine bytes (three digits, " - ", the byte, CR LF), as the reserve expects.
    for (int code = 1; code <= 255; ++code) {
        text.append(QByteArray::number(code).rightJustified(3, '0'));
        text.append(" - ");
        text.append(char(code));
        text.append("\r\n");
    }
    return text;
}
