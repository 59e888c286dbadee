#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// The process's peak resident memory so far (VmHWM in /proc/self/status), in KiB; 0 when
// unknown.
inline qint64 PeakRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}
