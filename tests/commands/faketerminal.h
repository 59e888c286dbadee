#pragma once

#include "terminal/terminalwindow.h"

#include <QByteArrayList>

// A stand-in terminal window that records every sendData call, for what the real windows
// cannot show from outside (call boundaries, a channel that refuses part-way, how far ahead
// of the channel a sender runs).
class FakeTerminal final : public TerminalWindow {
public:
    explicit FakeTerminal(const QString& tag = QStringLiteral("S99")) : tag_(tag) {}

    QString tag() const override { return tag_; }
    const QByteArray& displayBuffer() const override { return buffer_; }
    void setDisplayBuffer(const QByteArray& text) override { buffer_ = text; }
    bool sendData(const QByteArray& sendData, QString* error = nullptr) override {
        if (refuseAfter >= 0 && sends.size() >= refuseAfter) {
            if (error)
                *error = refusal;
            return false;
        }
        sends.append(sendData);
        if (holdsOutput) {
            mostPendingBeforeASend = qMax(mostPendingBeforeASend, pending);
            pending += sendData.size();
        }
        if (onSend)
            onSend(sends.size());
        return true;
    }
    qint64 pendingOutput() const override { return pending; }
    bool sendsDatagrams() const override { return datagrams; }
    void showSettings() override {}
    void clearChannelBuffers() override { ++channelClears; }

    QByteArrayList sends; // one entry per sendData call that was taken
    int refuseAfter = -1; // refuse every call once this many were taken
    QString refusal = QStringLiteral("Not connected");
    int channelClears = 0;
    std::function<void(int sent)> onSend; // runs after each taken call
    bool datagrams = false;               // each call is a datagram of its own
    bool holdsOutput = false;             // taken bytes wait in `pending` until the test writes
    qint64 pending = 0;
    qint64 mostPendingBeforeASend = 0;

private:
    QString tag_;
    QByteArray buffer_;
};
