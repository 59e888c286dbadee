/*
 * A buffered, append-only log file: write() collects bytes in memory and arms a single-shot timer,
 * flush() hands them to an unbuffered QFile and reports the running size, and close() flushes,
 * then syncs to disk. A failed write closes the file and emits failed(); later writes are ignored
 * until open() succeeds again.
 */
#include "logs/logfile.h"

#include <cerrno>
#include <cstring>

#if defined(Q_OS_WIN)
#include <io.h>
#elif defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace {

// The system's words for the last failure: QFile says only "Unknown error" after some of them.
QString FailureReason(const QFile& file, int systemError) {
    if (systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    return file.errorString();
}

void MakeDurable(QFile& file) {
#if defined(Q_OS_WIN)
    ::_commit(file.handle());
#elif defined(Q_OS_UNIX)
    ::fsync(file.handle());
#endif
}

} // namespace

LogFile::LogFile(QObject* parent) : QObject(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushMs);
    connect(&flushTimer_, &QTimer::timeout, this, &LogFile::flush);
}

LogFile::~LogFile() {
    close();
}

bool LogFile::open(const QString& path, bool append, QString* error) {
    close();
    file_.setFileName(path);
    const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered |
                                     (append ? QIODevice::Append : QIODevice::Truncate);
    // Cleared first so a stale errno from an earlier call is not reported as this failure's
    // reason.
    errno = 0;
    if (!file_.open(mode)) {
        if (error)
            *error = FailureReason(file_, errno);
        return false;
    }
    // Counts what an appended file already holds, so size() and flushed() report the whole file.
    written_ = file_.size();
    buffer_.clear();
    return true;
}

void LogFile::write(QByteArrayView bytes) {
    if (!file_.isOpen() || bytes.isEmpty())
        return;
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferBytes)
        flush();
    else if (!flushTimer_.isActive())
        flushTimer_.start();
}

bool LogFile::flush() {
    flushTimer_.stop();
    if (!file_.isOpen())
        return false;
    qsizetype done = 0;
    while (done < buffer_.size()) {
        errno = 0;
        // A write may take only part of what is asked, so the loop goes on from done.
        const qint64 n = file_.write(buffer_.constData() + done, buffer_.size() - done);
        if (n <= 0) {
            const QString reason = FailureReason(file_, errno);
            // Bytes that went in before the failure still count; the rest of the buffer is dropped
            // with the file.
            written_ += done;
            buffer_.clear();
            file_.close();
            emit failed(reason);
            return false;
        }
        done += n;
    }
    written_ += done;
    buffer_.clear();
    emit flushed(written_);
    return true;
}

void LogFile::close() {
    if (!file_.isOpen())
        return;
    // A failed flush has already closed the file, so there is nothing to sync.
    if (!flush())
        return;
    MakeDurable(file_);
    file_.close();
}
