#pragma once

// Timed file transfers with lrzsz's programs for the benchmarks: two of lrzsz's programs
// against each other over a socat pty pair (the yardstick), and one of our engines through a
// TransferPump on a SerialPortService against an lrzsz program. Every program of lrzsz talks
// through an LrzszPeer (tests/common/transferrig.h), as in the interop tests. A ZMODEM rate
// is one more call of the same helpers with sz/rz and the ZMODEM engine.

#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "common/transferrig.h"
#include "transfer/transferpump.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace lrzszbench {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr int kCommPort = 230;
constexpr int kTimeoutMs = 300000;

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline QByteArray RandomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    QRandomGenerator rng(seed);
    rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `done` holds (checked every 5 ms) or `timeoutMs` passed.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = kTimeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Seconds from starting both programs until both ended well; -1 when either failed. With
// `receiverOnly`, until the receiver ended well (a sender that lingers afterwards is neither
// waited for nor judged).
inline double LrzszPair(const QStringList& sender, const QString& senderFolder,
                        const QStringList& receiver, const QString& receiverFolder,
                        bool receiverOnly = false) {
    SocatPty pty;
    if (!pty.start())
        return -1;
    LrzszPeer from, to;
    QElapsedTimer clock;
    clock.start();
    if (!to.start(pty.farEnd(), receiver, receiverFolder) ||
        !from.start(pty.portEnd(), sender, senderFolder))
        return -1;
    RunUntil([&] { return !to.isRunning() && (receiverOnly || !from.isRunning()); });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return to.waitForSuccess(0) && (receiverOnly || from.waitForSuccess(0)) ? seconds : -1;
}

struct EngineTiming {
    double reached = -1;  // seconds until the progress first said so
    double finished = -1; // seconds until the pump finished
    bool ok = false;      // the engine and the peer both ended well
};

// `engine` through a pump on a SerialPortService on a pty pair, `peer` at the far end; times
// from the pump's start until `reached` first held for the engine's progress (looked at
// whenever bytes arrive) and until the pump finished.
inline EngineTiming
EngineAgainstLrzsz(std::unique_ptr<TransferEngine> engine, const QStringList& peer,
                   const QString& folder,
                   const std::function<bool(const TransferProgress&)>& reached) {
    EngineTiming timing;
    SettingsSandbox sandbox;
    SocatPty pty;
    if (!pty.start() || !sandbox.linkPort(kCommPort, pty.portEnd()))
        return timing;
    SerialPortService port;
    if (!port.setCommPort(kCommPort) || !port.open())
        return timing;
    TransferPump pump(std::move(engine), PortChannel(port));
    ConnectPump(port, pump);
    QElapsedTimer clock;
    QObject::connect(&port, &SerialPortService::dataReceived, &pump, [&] {
        if (timing.reached < 0 && reached(pump.engine().progress()))
            timing.reached = double(clock.nsecsElapsed()) / 1e9;
    });
    QObject::connect(&pump, &TransferPump::finished, &pump,
                     [&] { timing.finished = double(clock.nsecsElapsed()) / 1e9; });
    LrzszPeer far;
    if (!far.start(pty.farEnd(), peer, folder))
        return timing;
    clock.start();
    pump.start();
    RunUntil([&] { return pump.isFinished() && !far.isRunning(); });
    timing.ok = pump.isFinished() && pump.engine().state() == TransferEngine::State::Succeeded &&
                far.waitForSuccess(0) && timing.reached >= 0;
    return timing;
}

} // namespace lrzszbench
