#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The console keeps its text bounded: above kConsoleSoftBound bytes it is cut at a line feed
// past its middle (once per refresh tick); a buffer still above kConsoleHardBound after that
// is cut down to the hard bound in the same tick, so a flood without line feeds cannot grow
// it (and every view rewrite) without limit.
constexpr qsizetype kConsoleSoftBound = 32000;
constexpr qsizetype kConsoleHardBound = 64000;

// Cuts `displayBuffer` for one refresh tick; returns the number of bytes dropped from its
// front (0 when nothing was cut).
//  - Soft cut: above 32000 bytes, everything up to and including the first line feed at or
//    after byte 16000 (counting from 1) is dropped; without such a line feed nothing is.
//  - Hard bound: still above 64000 bytes, the front is dropped so that at most 64000 remain;
//    the kept part starts right after a line feed when one lies where at least 32000 bytes
//    would remain, else exactly 64000 bytes remain.
qsizetype CutDisplayBuffer(QByteArray& displayBuffer);
// How many bytes CutDisplayBuffer would drop from the front of `displayBuffer`.
qsizetype DisplayBufferCut(QByteArrayView displayBuffer);

// The receive path for a run of received bytes: each byte goes through ApplyRxMode with the
// byte before it, in order, exactly as if handed over one at a time; runs of printable bytes
// (which ApplyRxMode appends unchanged) are appended in one step. `previousByte` ends as the
// last byte. Returns whether the buffer changed; `shortest` (when given) receives the smallest
// size the buffer had on the way (a backspace takes bytes off its end).
bool ReceiveBytes(const QByteArray& bytes, quint8& previousByte, int rxMode,
                  QByteArray& displayBuffer, qsizetype* shortest = nullptr);

// The text the console view shows for `bytes` (Windows-1252): each CR LF pair breaks the
// line; a CR or an LF on its own is not drawn. With `afterCr`, a leading LF completes a CR
// shown before (the end of the text already in the view) and breaks the line.
QString ConsoleViewText(QByteArrayView bytes, bool afterCr = false);

// Where the first CR LF pair at or after `from` starts in `bytes`; -1 when there is none.
qsizetype FindCrLf(QByteArrayView bytes, qsizetype from = 0);

// The character table of "Char test": for codes 1 to 255 one line "001 - <char>" CR LF.
QByteArray CharTestText();
