#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QFile;
class QTimer;
class TerminalWindow;

// Hands the first `size` bytes of an open file to a terminal window's channel, in order and
// each exactly once, one sendData call per piece of at most `pieceBytes`.
//
// It runs from the event loop and keeps the channel only a little ahead of its line: no more
// than SendAheadBytes(line speed) wait in the channel (about 100 ms of a serial line). A piece
// for a stream channel is cut to the room left; a datagram channel gets whole pieces. A turn of
// the event loop hands at most kPiecesPerTurn pieces; the channel's outputWritten() (or, should
// it never come, a recheck every kRecheckMs) starts the next turn. So the memory a send takes
// does not grow with the file, and the event loop (Cancel, received data, timers) runs between
// turns.
//
// finished() comes once: when every byte was handed over and the channel has written them all
// (Done), or when the send failed (Failed: the file became shorter or unreadable, the channel
// refused, the window went away). stop() ends a running send without finished() and drops
// what the channel still holds of it.
class FileFeeder : public QObject {
    Q_OBJECT
public:
    static constexpr int kPiecesPerTurn = 16;
    static constexpr int kRecheckMs = 50;

    enum class State { Idle, Running, Done, Stopped, Failed };

    // `file` must stay open and `target` may go away at any time.
    FileFeeder(QFile& file, qint64 size, qint64 pieceBytes, TerminalWindow& target,
               QObject* parent = nullptr);

    void start(); // may finish before it returns (a small file, a refusing channel)
    void stop();

    State state() const { return state_; }
    qint64 handed() const { return handed_; } // bytes the channel has taken
    // Bytes of the file the channel has written: what it took less what it still holds. After
    // stop(), what was written or could no longer be held back.
    qint64 written() const;
    qint64 sendAhead() const { return sendAhead_; }
    QString failure() const { return failure_; } // what went wrong, once Failed

signals:
    void finished();

private:
    void feed();
    // Reads the next piece, at most `room` bytes of it for a stream channel, and hands it over;
    // false once the send has failed.
    bool handPiece(qint64 room);
    void end(State state, const QString& failure = QString());
    qint64 heldByChannel() const;

    QFile& file_;
    const qint64 size_;
    const qint64 pieceBytes_;
    QPointer<TerminalWindow> target_;
    qint64 sendAhead_ = 0;
    bool wholePieces_ = false;
    QTimer* nextTurn_ = nullptr;
    State state_ = State::Idle;
    qint64 handed_ = 0;
    qint64 writtenAtStop_ = 0;
    bool feeding_ = false; // a sendData call may signal outputWritten before it returns
    QString failure_;
};
