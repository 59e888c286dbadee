#pragma once

#include "transfer/transferengine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// Runs a transfer engine over a channel: the owner hands it every received byte (feed) and
// tells it when the channel's queue went down (channelDrained); the pump gives the engine's
// output to the channel, lets its timeouts happen on a single-shot timer set at the engine's
// deadline, reports progress at most every kProgressIntervalMs and says when it is over.
//
// Output is never lost: while the channel holds the engine's outputWanted() bytes or more (or
// takes fewer bytes than offered) the rest waits here, and goes out when the owner calls
// channelDrained() (SerialPortService::outputWritten, QIODevice::bytesWritten, ...). A channel
// that takes fewer bytes than offered must therefore have some queued, so that such a call
// follows. At the end whatever the engine still had to say (an ACK, a cancel) is handed over
// whatever the queue holds, and `finished` comes once the channel took all of it.
class TransferPump : public QObject {
    Q_OBJECT
public:
    struct Channel {
        // Queues bytes for the line; returns how many it took (0 or less: none).
        std::function<qint64(const QByteArray& bytes)> write;
        // Bytes taken but not on the line yet.
        std::function<qint64()> pendingOutput;
    };

    static constexpr int kProgressIntervalMs = 100;

    TransferPump(std::unique_ptr<TransferEngine> engine, Channel channel,
                 QObject* parent = nullptr);
    ~TransferPump() override;

    const TransferEngine& engine() const { return *engine_; }
    // The engine has stopped and all it said went to the channel (`finished` was emitted).
    bool isFinished() const { return finished_; }

public slots:
    void start();
    void feed(QByteArrayView bytes);
    void channelDrained();
    // The user's cancel: the engine sends its cancel and fails with "cancelled".
    void cancel();

signals:
    void progressChanged(const TransferProgress& progress);
    void finished(TransferEngine::State state, const QString& failure);

private:
    qint64 now() const { return clock_.elapsed(); }
    void step();
    void flush();
    void reportProgress();

    std::unique_ptr<TransferEngine> engine_;
    Channel channel_;
    QElapsedTimer clock_;
    QTimer deadlineTimer_;
    QTimer progressTimer_;
    QElapsedTimer sinceProgress_;
    QByteArray held_; // output the channel had no room for yet
    bool started_ = false;
    bool finished_ = false;
};
