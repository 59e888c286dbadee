#pragma once

#include <QString>

// How much output a channel may hold that it has not written yet. `lineBytesPerSecond` is what
// the line carries in a second (a serial port: its speed / 10); 0 for a channel without a line
// speed (a socket), which counts as fast.

// What a file send keeps queued ahead of the line: about 100 ms of line time, at least 4 KiB
// and at most 256 KiB; a channel without a line speed gets the most.
qint64 SendAheadBytes(qint64 lineBytesPerSecond);

// The most output a channel may hold for typed keys, the send line and stored commands: 1 MiB,
// or one second of line time when that is more.
qint64 PendingOutputBound(qint64 lineBytesPerSecond);

// The line speed of a serial settings text ("9600,N,8,1"): speed / 10 bytes a second (a start
// bit, eight data bits and a stop bit per byte); 0 when the text names no speed.
qint64 SerialLineBytesPerSecond(const QString& settings);
