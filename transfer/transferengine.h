#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// The file transfer protocols a terminal speaks over its channel.
enum class TransferProtocol { Xmodem, Ymodem, Zmodem };
enum class TransferDirection { Send, Receive };

// One file to send: its name as the receiver is told it, and where its bytes come from.
// `read` gives up to `length` bytes at `offset` (fewer only at the end); an empty result
// before `size` means the file changed or could not be read.
struct TransferSource {
    QString name;
    qint64 size = 0;
    qint64 modified = 0; // seconds since the epoch (UTC); 0 when unknown
    int mode = 0;        // Unix permission bits; 0 when unknown
    std::function<QByteArray(qint64 offset, qint64 length)> read;
};

// Where received files go. `open` is asked for each file the sender announces (name and
// size as the sender gave them, size -1 when not given) and returns false to refuse it;
// `write` appends; `close` ends the file, `complete` false when the transfer failed part way.
// An XMODEM receive announces one file with an empty name.
struct TransferSink {
    std::function<bool(const QString& name, qint64 size, qint64 modified)> open;
    std::function<bool(QByteArrayView bytes)> write;
    std::function<void(bool complete)> close;
};

// What a running transfer has done, for the progress window.
struct TransferProgress {
    QString file;        // the file in progress
    qint64 done = 0;     // bytes of it acknowledged (sending) or written (receiving)
    qint64 total = -1;   // its size; -1 when not known
    int retries = 0;     // blocks or frames sent again, all files
    int errors = 0;      // bad blocks, bad CRCs, timeouts, all files
    int filesDone = 0;
    qint64 bytesDoneAllFiles = 0;
};

// A protocol engine: a state machine fed received bytes and the time, giving bytes to send.
// It never blocks and holds no timer: the caller calls `poll` at `deadline()` (or whenever it
// likes) and `receive` with every byte that arrives, then sends what `takeOutput` gives.
// Times are milliseconds of a monotonic clock.
class TransferEngine {
public:
    enum class State { Running, Succeeded, Failed };

    virtual ~TransferEngine() = default;

    virtual void start(qint64 now) = 0;
    virtual void receive(QByteArrayView bytes, qint64 now) = 0;
    // Lets timeouts happen; cheap to call at any time.
    virtual void poll(qint64 now) = 0;
    // Stops at the user's request: the protocol's cancel goes out and the state is Failed
    // with the reason "cancelled".
    virtual void cancel(qint64 now) = 0;
    // When `poll` next has something to do; -1 when nothing waits on time.
    virtual qint64 deadline() const = 0;
    // How many bytes the engine would like to have in flight before it is given more room:
    // the caller stops asking for output while its channel holds this much.
    virtual qsizetype outputWanted() const { return 64 * 1024; }

    // Bytes to send now (emptied by the call).
    QByteArray takeOutput() {
        QByteArray out;
        out.swap(output_);
        return out;
    }
    bool hasOutput() const { return !output_.isEmpty(); }

    State state() const { return state_; }
    // Why it failed: "timeout", "cancelled", "cancelled by the receiver", "too many errors",
    // "file changed while being sent", ...
    QString failure() const { return failure_; }
    const TransferProgress& progress() const { return progress_; }

protected:
    void send(QByteArrayView bytes) { output_.append(bytes.data(), bytes.size()); }
    void succeed() { state_ = State::Succeeded; }
    void fail(const QString& reason) {
        if (state_ == State::Running) {
            state_ = State::Failed;
            failure_ = reason;
        }
    }

    TransferProgress progress_;

private:
    QByteArray output_;
    State state_ = State::Running;
    QString failure_;
};
