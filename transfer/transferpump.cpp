/*
 * Drives a TransferEngine from Qt's event loop. start, feed, channelDrained, cancel and the
 * deadline timer each call into the engine and then step(). step() moves the engine's output into
 * held_, flushes it to the channel, re-arms the deadline timer and decides whether the transfer is
 * over. Progress is emitted at most once per kProgressIntervalMs, either from step() directly or
 * from progressTimer_, and once more just before finished. Nothing reaches the engine before
 * start() or after finished_.
 */
#include "transfer/transferpump.h"

#include <algorithm>

TransferPump::TransferPump(std::unique_ptr<TransferEngine> engine, Channel channel, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), channel_(std::move(channel)) {
    clock_.start();
    deadlineTimer_.setSingleShot(true);
    connect(&deadlineTimer_, &QTimer::timeout, this, [this] {
        engine_->poll(now());
        step();
    });
    progressTimer_.setSingleShot(true);
    connect(&progressTimer_, &QTimer::timeout, this, &TransferPump::reportProgress);
}

TransferPump::~TransferPump() = default;

void TransferPump::start() {
    if (started_)
        return;
    started_ = true;
    engine_->start(now());
    step();
}

void TransferPump::feed(QByteArrayView bytes) {
    if (!started_ || finished_ || bytes.isEmpty())
        return;
    engine_->receive(bytes, now());
    step();
}

void TransferPump::channelDrained() {
    if (!started_ || finished_)
        return;
    step();
}

void TransferPump::cancel() {
    if (!started_ || finished_)
        return;
    engine_->cancel(now());
    step();
}

void TransferPump::step() {
    if (engine_->hasOutput()) {
        if (held_.isEmpty())
            held_ = engine_->takeOutput();
        else
            held_ += engine_->takeOutput();
    }
    flush();

    const bool running = engine_->state() == TransferEngine::State::Running;
    const qint64 deadline = running ? engine_->deadline() : -1;
    if (deadline < 0)
        deadlineTimer_.stop();
    else
        deadlineTimer_.start(int(std::clamp<qint64>(deadline - now(), 0, 24 * 3600 * 1000)));

    // While output is still held, the end waits for channelDrained() to call step() again.
    if (!running && held_.isEmpty()) {
        finished_ = true;
        progressTimer_.stop();
        emit progressChanged(engine_->progress());
        emit finished(engine_->state(), engine_->failure());
        return;
    }
    if (!sinceProgress_.isValid() || sinceProgress_.elapsed() >= kProgressIntervalMs)
        reportProgress();
    else if (!progressTimer_.isActive())
        progressTimer_.start(int(kProgressIntervalMs - sinceProgress_.elapsed()));
}

void TransferPump::flush() {
    const bool ending = engine_->state() != TransferEngine::State::Running;
    while (!held_.isEmpty()) {
        qint64 room = held_.size();
        if (!ending) {
            // While running, only the room under outputWanted() is offered: with outputWanted()
            // 4096 and 3000 pending, 1096 bytes go.
            room = std::min<qint64>(room, engine_->outputWanted() - channel_.pendingOutput());
            if (room <= 0)
                return;
        }
        const qint64 taken =
            channel_.write(room == held_.size() ? held_ : held_.first(qsizetype(room)));
        if (taken <= 0)
            return;
        held_.remove(0, qsizetype(std::min<qint64>(taken, held_.size())));
    }
}

void TransferPump::reportProgress() {
    if (finished_)
        return;
    progressTimer_.stop();
    sinceProgress_.start();
    emit progressChanged(engine_->progress());
}
