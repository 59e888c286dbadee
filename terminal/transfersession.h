#pragma once

#include "terminal/transferwindow.h"
#include "transfer/transferengine.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

class ReceivedFiles;
class TerminalWindow;
class TransferPump;

// One file transfer over a terminal's channel: the engine runs in a pump fed by the
// terminal, its progress shows in a TransferWindow, and `ended` gives the line the console
// shows at the end.
class TransferSession : public QObject {
    Q_OBJECT
public:
    // Sends `files` (paths; already checked readable by the caller) or receives into
    // `received`, over `terminal`'s channel.
    TransferSession(TerminalWindow& terminal, TransferProtocol protocol,
                    TransferDirection direction, std::unique_ptr<TransferEngine> engine,
                    QStringList files, std::unique_ptr<ReceivedFiles> received);
    ~TransferSession() override;

    void start();
    // Bytes from the channel while the transfer runs.
    void feed(const QByteArray& bytes);
    void cancel();
    bool isRunning() const { return running_; }
    TransferWindow* window() const { return window_; }

signals:
    // The transfer is over; `summary` is the console's line about it.
    void ended(bool succeeded, const QString& summary);

private:
    void finish(TransferEngine::State state, const QString& failure);

    TerminalWindow& terminal_;
    TransferProtocol protocol_;
    TransferDirection direction_;
    QStringList files_;
    std::unique_ptr<ReceivedFiles> received_;
    TransferPump* pump_ = nullptr;
    QPointer<TransferWindow> window_;
    QElapsedTimer clock_;
    QString channelError_;
    bool running_ = false;
};
