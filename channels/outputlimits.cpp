/*
 * Sizes output buffering from a line's byte rate. The send-ahead is a tenth of a second of line
 * time, kept between 4 KiB and 256 KiB, and the pending bound is at least 1 MiB.
 */
#include "channels/outputlimits.h"

#include <QString>

namespace {

constexpr qint64 kLeastSendAhead = 4 * 1024;
constexpr qint64 kMostSendAhead = 256 * 1024;
constexpr qint64 kLeastBound = 1024 * 1024;

} // namespace

qint64 SendAheadBytes(qint64 lineBytesPerSecond) {
    if (lineBytesPerSecond <= 0)
        return kMostSendAhead;
    // At 11520 B/s a tenth is 1152, which is raised to 4096. At 4 000 000 B/s it is cut to 262144.
    return qBound(kLeastSendAhead, lineBytesPerSecond / 10, kMostSendAhead);
}

qint64 PendingOutputBound(qint64 lineBytesPerSecond) {
    return qMax(kLeastBound, lineBytesPerSecond);
}

qint64 SerialLineBytesPerSecond(const QString& settings) {
    bool ok = false;
    const qint64 speed = settings.section(u',', 0, 0).trimmed().toLongLong(&ok);
    // A settings text of "9600,8,N,1" gives 960. A non-numeric or non-positive speed gives 0,
    // which SendAheadBytes treats as the maximum.
    return ok && speed > 0 ? speed / 10 : 0;
}
