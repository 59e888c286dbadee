#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFile;
class QTimer;
class TerminalWindow;

// Hands the first `size` bytes of an open file to a terminal window's channel, in order and
// each exactly once, one sendData call per piece of `pieceBytes` (the last may be shorter).
//
// It runs from the event loop and keeps the channel only a little ahead: a piece is handed
// while the channel's pendingOutput() is below kSendAheadBytes, and a turn of the event loop
// hands at most kPiecesPerTurn pieces. The channel's outputWritten() (or, should it never
// come, a recheck every kRecheckMs) starts the next turn. So the memory a send takes does not
// grow with the file, and the event loop (Cancel, received data, timers) runs between turns.
//
// finished() comes once, when every byte was handed over (Done) or the send failed (Failed:
// the file became shorter or unreadable, the channel refused, the window went away). stop()
// ends a running send without finished(); what the channel took may still go out.
class FileFeeder : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kSendAheadBytes = 256 * 1024;
    static constexpr int kPiecesPerTurn = 16;
    static constexpr int kRecheckMs = 50;

    enum class State { Idle, Running, Done, Stopped, Failed };

    // `file` must stay open and `target` may go away at any time.
    FileFeeder(QFile& file, qint64 size, qint64 pieceBytes, TerminalWindow& target,
               QObject* parent = nullptr);

    void start(); // may finish before it returns (a small file, a refusing channel)
    void stop();

    State state() const { return state_; }
    qint64 handed() const { return handed_; }    // bytes the channel has taken
    QString failure() const { return failure_; } // what went wrong, once Failed

signals:
    void finished();

private:
    void feed();
    // Reads the next piece and hands it over; false once the send has failed.
    bool handPiece();
    void end(State state, const QString& failure = QString());

    QFile& file_;
    const qint64 size_;
    const qint64 pieceBytes_;
    QPointer<TerminalWindow> target_;
    QTimer* nextTurn_ = nullptr;
    State state_ = State::Idle;
    qint64 handed_ = 0;
    bool feeding_ = false; // a sendData call may signal outputWritten before it returns
    QString failure_;
};
