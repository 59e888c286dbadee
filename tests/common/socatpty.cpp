/*
 * Drives a socat process that joins two pseudo-terminals and names each through a symbolic link in
 * a temporary folder. The test gets raw, non-blocking access to the far end. start() waits for
 * both links and then opens the far end. writeFar, readFar and drainFar open it lazily and poll
 * it, processing Qt events between tries so the program under test keeps running in the same
 * thread. stop() closes the descriptor before ending socat.
 */
#include "common/socatpty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SocatPty::SocatPty() = default;

SocatPty::~SocatPty() {
    stop();
}

bool SocatPty::start(int timeoutMs) {
    socat_.setProgram(QStringLiteral("socat"));
    // raw,echo=0 stops both ends from translating or echoing bytes; link= puts each pty at a known
    // path.
    socat_.setArguments({QStringLiteral("pty,raw,echo=0,link=") + portEnd(),
                         QStringLiteral("pty,raw,echo=0,link=") + farEnd()});
    socat_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat_.start();
    if (!socat_.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // The links appearing is the readiness signal; if they do not appear within timeoutMs,
        // start() returns false.
        if (QFileInfo::exists(portEnd()) && QFileInfo::exists(farEnd()))
            return openFar();
        QThread::msleep(10);
    }
    return false;
}

void SocatPty::stop() {
    if (farFd_ >= 0) {
        ::close(farFd_);
        farFd_ = -1;
    }
    if (socat_.state() != QProcess::NotRunning) {
        socat_.terminate();
        if (!socat_.waitForFinished(2000)) {
            socat_.kill();
            socat_.waitForFinished(2000);
        }
    }
}

bool SocatPty::openFar() {
    if (farFd_ >= 0)
        return true;
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK lets
    // the loops below poll instead of blocking.
    farFd_ = ::open(QFile::encodeName(farEnd()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (farFd_ < 0)
        return false;
    termios tio{};
    if (::tcgetattr(farFd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(farFd_, TCSANOW, &tio);
    }
    return true;
}

bool SocatPty::writeFar(const QByteArray& data) {
    if (!openFar())
        return false;
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    // A short write, or a failed one while the pty is full, leaves the rest for a later round.
    // After ten seconds the loop stops and the size comparison returns false.
    while (done < data.size() && timer.elapsed() < 10000) {
        const ssize_t n = ::write(farFd_, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }
    return done == data.size();
}

QByteArray SocatPty::readFar(int count, int timeoutMs) {
    QByteArray result;
    if (!openFar())
        return result;
    QElapsedTimer timer;
    timer.start();
    char buffer[4096];
    // Reads take up to 4096 bytes at a time, so the result can hold more than `count`.
    while (result.size() < count && timer.elapsed() < timeoutMs) {
        const ssize_t n = ::read(farFd_, buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return result;
}

QByteArray SocatPty::drainFar(int settleMs) {
    QByteArray result;
    if (!openFar())
        return result;
    QElapsedTimer quiet;
    quiet.start();
    char buffer[4096];
    // quiet restarts on each chunk, so the loop ends only after settleMs pass with nothing
    // arriving.
    while (quiet.elapsed() < settleMs) {
        const ssize_t n = ::read(farFd_, buffer, sizeof buffer);
        if (n > 0) {
            result.append(buffer, n);
            quiet.restart();
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    }
    return result;
}

bool ReadDeviceTermios(const QString& device, termios* tio) {
    // A descriptor of its own, closed again right away, reads the settings without touching the
    // far-end descriptor.
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool ok = ::tcgetattr(fd, tio) == 0;
    ::close(fd);
    return ok;
}
