#pragma once

#include "transfer/transferengine.h"
#include "transfer/zmodemframes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <vector>

// ZMODEM file transfers, both ways, as state machines behind TransferEngine.
//
// Times (all in milliseconds, the caller's monotonic clock):
// - kReplyTimeoutMs (10 s): how long either side waits for the other's next frame before it
//   sends its last request again (the sender: ZRQINIT, ZFILE, ZEOF, ZFIN; the receiver: ZRINIT
//   or ZRPOS). This is the common ZMODEM practice of 10 seconds per try.
// - kRetries (10): tries in a row without progress before giving up; timeouts end with
//   "timeout", bad data and restarts with "too many errors".
// - kFinishTimeoutMs (2 s): how long the receiver waits for the sender's "OO" after it answered
//   ZFIN (and answers a repeated ZFIN meanwhile); the transfer counts as done without it, since
//   every file was already confirmed.
// - kFinishRetryMs (0.5 s): how often the sender repeats ZFIN until it is answered: several times
//   within the receiver's wait for "OO", so that a lost answer is asked for again while it still
//   listens.
// While the sender streams file data it keeps no timer: it makes more data whenever its output
// has been taken (deadline() is then "now") and less than kWindow is unacknowledged (or, for a
// receiver that gave a buffer size, until the ZCRCW at the buffer's end is answered), and the
// caller's channel sets the pace. On a slow line a long silence is normal while the data
// drains, so lost data and lost ZACKs are left to the receiver, which asks again (ZRPOS) when
// its data stops coming. The last subpacket of a file is a ZCRCW: ZEOF, whose answer is timed,
// goes only once the receiver's ZACK says all of the file is in. A receiver gone silent for good
// mid-file is noticed by the user's cancel.
namespace Zmodem {

constexpr qint64 kReplyTimeoutMs = 10000;
constexpr qint64 kFinishTimeoutMs = 2000;
constexpr qint64 kFinishRetryMs = 500;
constexpr int kRetries = 10;
// A ZRPOS for the place the sender restarted at within this long after counts no new try.
constexpr qint64 kRestartDrainMs = 1000;
// The most file data the sender has out that the receiver has not acknowledged (with ZACK to
// the ZCRCQ it sends every so often) when the receiver can answer while data comes.
constexpr qint64 kWindow = 256 * 1024;

// What the start of a ZMODEM session in the received bytes means for us.
enum class StartKind {
    None,
    DeviceSends,    // "**\x18B00": a ZRQINIT, the device ran sz, we should receive
    DeviceReceives, // "**\x18B01": a ZRINIT, the device ran rz, we should send
};

// The first start of a session in `bytes`; `end` (if given) is set to the index just after it.
StartKind FindStart(QByteArrayView bytes, qsizetype* end = nullptr);

// FindStart over a stream read in pieces: a start split across pieces is found too. After a
// find it starts over, so one header fires once.
class StartScanner {
public:
    StartKind feed(QByteArrayView bytes);
    void reset() { tail_.clear(); }

private:
    QByteArray tail_;
};

// The cancel sequence: eight CANs, then ten backspaces to wipe them from a line editor.
QByteArray AbortSequence();

} // namespace Zmodem

// Sends files to a ZMODEM receiver: "rz\r" and ZRQINIT, then for each file ZFILE, the data
// streamed from where the receiver asks (ZRPOS) up to a ZCRCW, ZEOF after its ZACK; ZFIN and
// "OO" at the end.
class ZmodemSender : public TransferEngine {
public:
    explicit ZmodemSender(std::vector<TransferSource> files);

    void start(qint64 now) override;
    void receive(QByteArrayView bytes, qint64 now) override;
    void poll(qint64 now) override;
    void cancel(qint64 now) override;
    qint64 deadline() const override;

    // The data subpacket length now (1024 at first, up to 8192 while no errors come).
    int blockSize() const { return blockSize_; }

private:
    enum class Stage { WaitReceiver, WaitFileReply, Streaming, WaitAck, WaitEof, WaitFin };

    void handle(const Zmodem::Event& event, qint64 now);
    void onReceiverInit(const Zmodem::Header& header, qint64 now);
    void beginFile(qint64 now);
    void sendFileHeader();
    void startData(qint64 position, qint64 now);
    void restart(qint64 position, qint64 now);
    void fileConfirmed(qint64 now);
    void skipFile(qint64 now);
    void acknowledged(qint64 position);
    void fill(qint64 now);
    bool windowFull() const;
    void answerCrcRequest(const Zmodem::Header& header);
    void timeout(qint64 now);
    void abortWith(const QString& reason);
    void dropOutput();
    void endFrame();
    void sendHeader(const Zmodem::Header& header);
    void sendBinaryHeader(quint8 type, qint64 position);
    void wait(Stage stage, qint64 now);

    std::vector<TransferSource> files_;
    size_t index_ = 0;
    Stage stage_ = Stage::WaitReceiver;
    Zmodem::Decoder decoder_;
    Zmodem::Escaper escaper_;
    QList<Zmodem::Event> events_;
    QByteArray out_;

    bool crc32_ = false;
    bool windowed_ = false; // the receiver wants a ZCRCW and our wait for ZACK every window_
    bool acks_ = true;      // the receiver can answer ZCRCQ while data comes
    qint64 window_ = 0;
    int blockSize_ = 1024;
    bool frameOpen_ = false; // a ZDATA frame goes on: the next subpacket is expected
    bool eofSent_ = false;   // ZEOF of the current file went out

    qint64 position_ = 0;    // the next byte to send
    qint64 frameStart_ = 0;  // where the current ZDATA frame began
    qint64 lastQuery_ = 0;   // where the last ZCRCQ went out
    qint64 acked_ = 0;       // the furthest position the receiver confirmed
    qint64 cleanSince_ = 0;  // bytes sent since the last restart
    qint64 bytesBefore_ = 0; // bytes of the files already confirmed
    int triesInRow_ = 0;
    qint64 lastRestartPosition_ = -1; // where the last ZRPOS that counted a try asked for
    qint64 lastRestartMs_ = 0;
    qint64 timer_ = -1;
    qint64 now_ = 0;
};

// Receives files from a ZMODEM sender into a TransferSink.
class ZmodemReceiver : public TransferEngine {
public:
    explicit ZmodemReceiver(TransferSink sink);

    void start(qint64 now) override;
    void receive(QByteArrayView bytes, qint64 now) override;
    void poll(qint64 now) override;
    void cancel(qint64 now) override;
    qint64 deadline() const override { return state() == State::Running ? timer_ : -1; }

private:
    enum class Stage { WaitFile, WaitFileInfo, WaitInit, WaitData, Data, WaitOO };

    void handle(const Zmodem::Event& event, qint64 now);
    void onHeader(const Zmodem::Header& header, qint64 now);
    void onSubpacket(const Zmodem::Event& event, qint64 now);
    void onFileInfo(const QByteArray& info, qint64 now);
    void badData(qint64 now);
    void timeout(qint64 now);
    void failWith(const QString& reason, bool sendAbort);
    void sendHex(const Zmodem::Header& header);
    void sendReceiverInit();
    void askPosition(qint64 now);
    void wait(Stage stage, qint64 now, qint64 timeout = kReplyTimeoutMsForReceiver);

    static constexpr qint64 kReplyTimeoutMsForReceiver = Zmodem::kReplyTimeoutMs;

    TransferSink sink_;
    Stage stage_ = Stage::WaitFile;
    Zmodem::Decoder decoder_;
    Zmodem::Escaper escaper_;
    QList<Zmodem::Event> events_;
    QByteArray out_;
    bool fileOpen_ = false;
    bool skipped_ = false; // the last file announced was refused
    qint64 position_ = 0;
    int triesInRow_ = 0;
    int finishOs_ = 0;
    quint8 initFlags_ = 0; // of the last ZSINIT
    qint64 timer_ = -1;
};
