/*
 * Connects test transfer peers to serial devices. LrzszPeer relays between a device, opened raw
 * and non-blocking, and an external process: device input goes to the process's stdin. The
 * process's stdout is queued in pending_ and written out as the device accepts it. The free
 * functions adapt a SerialPortService to a TransferPump and supply in-memory sources and sinks.
 */
#include "common/transferrig.h"

#include "channels/serialportservice.h"

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

LrzszPeer::~LrzszPeer() {
    kill();
    if (fd_ >= 0)
        ::close(fd_);
}

bool LrzszPeer::start(const QString& device, const QStringList& command, const QString& folder) {
    fd_ = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0 || command.isEmpty())
        return false;
    termios tio{};
    if (::tcgetattr(fd_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    // The write notifier starts disabled because nothing waits yet; toDevice enables it only while
    // pending_ holds bytes.
    readable_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, &LrzszPeer::fromDevice);
    writable_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writable_->setEnabled(false);
    connect(writable_, &QSocketNotifier::activated, this, &LrzszPeer::toDevice);
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        pending_ += process_.readAllStandardOutput();
        toDevice();
    });
    process_.setWorkingDirectory(folder);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(command.front(), command.mid(1));
    return process_.waitForStarted(5000);
}

void LrzszPeer::fromDevice() {
    char buffer[64 * 1024];
    ssize_t n;
    // The non-blocking read loop empties the device each time it becomes readable; bytes read
    // after the process has ended are dropped.
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
        if (isRunning())
            process_.write(buffer, n);
}

void LrzszPeer::toDevice() {
    while (!pending_.isEmpty()) {
        const ssize_t n = ::write(fd_, pending_.constData(), size_t(pending_.size()));
        // A partial or refused write ends the loop; the remainder stays queued and the enabled
        // notifier calls toDevice again once the device can take more.
        if (n <= 0)
            break;
        pending_.remove(0, qsizetype(n));
    }
    writable_->setEnabled(!pending_.isEmpty());
}

bool LrzszPeer::waitForSuccess(int timeoutMs) {
    if (isRunning()) {
        // A local event loop keeps the notifiers relaying while waiting; it quits on exit or
        // timeout, and a process still running then counts as failure.
        QEventLoop loop;
        connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (isRunning())
            return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

QByteArray LrzszPeer::messages() {
    return process_.readAllStandardError();
}

void LrzszPeer::kill() {
    if (isRunning()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

TransferPump::Channel PortChannel(SerialPortService& port) {
    // output() succeeds or fails as a whole, so the pump sees either all bytes written or none.
    return {[&port](const QByteArray& bytes) { return port.output(bytes) ? bytes.size() : 0; },
            [&port] { return port.outBufferCount(); }};
}

void ConnectPump(SerialPortService& port, TransferPump& pump) {
    QObject::connect(&port, &SerialPortService::dataReceived, &pump,
                     [&port, &pump] { pump.feed(port.takeInput()); });
    QObject::connect(&port, &SerialPortService::outputWritten, &pump,
                     &TransferPump::channelDrained);
}

TransferSource MemorySource(const QString& name, const QByteArray& bytes, qint64 modified) {
    TransferSource source;
    source.name = name;
    source.size = bytes.size();
    source.modified = modified;
    source.mode = 0644;
    // The lambda holds its own copy of the array; mid() clips a range that runs past the end.
    source.read = [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, length); };
    return source;
}

TransferSink MemorySink::sink() {
    TransferSink sink;
    // Each open adds a new entry that is not yet complete, and write and close act on the newest
    // one; complete becomes true only when close reports the whole file.
    sink.open = [this](const QString& name, qint64, qint64) {
        names << name;
        files << QByteArray();
        complete << false;
        return true;
    };
    sink.write = [this](QByteArrayView bytes) {
        files.back() += bytes.toByteArray();
        return true;
    };
    sink.close = [this](bool whole) { complete.back() = whole; };
    return sink;
}
