#pragma once

#include "transfer/transferengine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

// XMODEM and YMODEM, the stop-and-wait protocols of bootloaders (U-Boot's loadx/loady) and of
// lrzsz's sx/rx/sb/rb. YMODEM is XMODEM in a batch: before each file a block 0 carries its name
// and size, and an empty block 0 ends the batch. One sender and one receiver class do both.
//
// Times (milliseconds), the same on both sides unless said:
// - sender: 10 s for the receiver's first request ('C' or NAK); 10 s for the ACK of a block or
//   of EOT, then the same block (or EOT) goes out again; 10 s for the 'C' that asks for a file's
//   data or for the next block 0 in a batch. A block (or EOT) that fails 10 times in a row (NAK
//   or no answer) ends the transfer: "too many errors" when the last try was NAKed, "timeout"
//   when it went unanswered. A request that does not come ends it with "timeout".
// - receiver: asks with 'C' (CRC-16) every 3 s; for XMODEM it falls back to NAK (the 8-bit
//   checksum) after three unanswered 'C's, and asks every 10 s from then on; YMODEM keeps
//   asking with 'C' at that pace. After 10 unanswered requests it gives up ("timeout"). Once
//   blocks flow it waits 15 s for the next one and NAKs (longer than the sender's 10 s, so a
//   lost ACK is mended by the sender's resend alone, not by a resend and a NAK that cross and
//   leave a stray ACK behind); a block that stalls for 1 s half-way
//   is dropped and NAKed; a block whose header is broken makes it wait until the line has
//   been quiet for 1 s, then NAK. 10 bad blocks or silences in a row end the transfer ("too
//   many errors" or "timeout").
//
// Whenever an engine ends a transfer on its own (errors, timeout, a file that changed, a sink
// that refuses) and when the user cancels, it sends CAN x 8 then BS x 8 so the far end stops.
// Two CANs in a row from the far end end the transfer as cancelled by it.
namespace Xmodem {

constexpr char kSoh = 0x01; // 128-byte block
constexpr char kStx = 0x02; // 1024-byte block
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kBs = 0x08;
constexpr char kNak = 0x15;
constexpr char kCan = 0x18;
constexpr char kSub = 0x1A; // padding of a short last block
constexpr char kCrcRequest = 'C';

constexpr qint64 kFirstRequestMs = 10000;
constexpr qint64 kAckMs = 10000;
constexpr qint64 kRequestIntervalMs = 3000;
constexpr qint64 kSlowRequestIntervalMs = 10000;
constexpr int kCrcRequests = 3;
constexpr int kRequests = 10;
constexpr qint64 kBlockMs = 15000;
constexpr qint64 kQuietMs = 1000;
// A cancel with a block in flight waits this long at most for the receiver's answer.
constexpr qint64 kCancelWaitMs = 1000;
constexpr int kMaxErrors = 10;

// CAN x 8 then BS x 8 (the backspaces wipe the CANs off a terminal that shows them).
QByteArray CancelSequence();

// One framed block: SOH for 128 bytes or STX for 1024 (`blockSize`), the number and its
// complement, the payload padded with `padding` to the block size, then CRC-16 (high byte
// first) or the 8-bit checksum.
QByteArray MakeBlock(quint8 number, QByteArrayView payload, qsizetype blockSize, bool crc,
                     char padding = kSub);

// What a YMODEM block 0 says. An empty name is the end of the batch.
struct BatchHeader {
    QString name;
    qint64 size = -1;    // -1 when not given
    qint64 modified = 0; // seconds since the epoch; 0 when not given
    int mode = 0;        // permission bits; 0 when not given
};
// The payload of block 0 for a file: "name\0size mtime mode" (size in decimal, the others in
// octal, left out when unknown), zero-filled to 128 bytes, or to 1024 when the name needs it
// (a name too long even for that is cut).
QByteArray MakeBatchHeader(const BatchHeader& header);
// Reads block 0's payload; nullopt when the fields after the name are not numbers.
std::optional<BatchHeader> ParseBatchHeader(QByteArrayView payload);

} // namespace Xmodem

struct XmodemOptions {
    bool batch = false; // YMODEM
    bool oneK = false;  // 1024-byte blocks (a CRC receiver only; a checksum one gets 128)
    qint64 firstRequestMs = Xmodem::kFirstRequestMs;

    static XmodemOptions Xmodem(bool oneK = false) { return {false, oneK}; }
    static XmodemOptions Ymodem(bool oneK = true) { return {true, oneK}; }
};

// Sends one file (XMODEM) or a batch of files (YMODEM). The next block goes out as soon as the
// ACK of the one before arrives. A last piece of 128 bytes or less goes in a 128-byte block;
// blocks are padded with SUB. XMODEM has no way to say a file is empty: an empty file is an EOT
// at once, which leaves an empty file at receivers that keep nothing unasked for.
//
// After a block has gone out, the rest of the bytes that came with the answer that sent it are
// dropped: they were on their way before the receiver saw the block (stale requests queued up
// while the user was starting the send, an ACK repeated for a duplicate), and taking one of them
// for the new block's answer would skip a block.
class XmodemSender : public TransferEngine {
public:
    XmodemSender(std::vector<TransferSource> files, XmodemOptions options);

    void start(qint64 now) override;
    void receive(QByteArrayView bytes, qint64 now) override;
    void poll(qint64 now) override;
    void cancel(qint64 now) override;
    qint64 deadline() const override;

private:
    enum class Phase { Request, Answer, Done };
    enum class Unit { Header, Data, Eot, End }; // what the request asks for or the answer is of

    // One byte of the receiver's; true when it made a block go out.
    bool take(char byte, qint64 now);
    void onRequest(char byte, qint64 now);
    void onAck(qint64 now);
    void onTrouble(bool timedOut, qint64 now);
    void sendUnit(Unit unit, qint64 now);
    void sendNextDataBlock(qint64 now);
    void finishFile(qint64 now);
    void abort(const QString& reason);
    void waitFor(Unit unit, qint64 until);
    const TransferSource& file() const { return files_[fileIndex_]; }

    std::vector<TransferSource> files_;
    XmodemOptions options_;
    Phase phase_ = Phase::Request;
    Unit unit_ = Unit::Header;
    qint64 deadline_ = -1;
    size_t fileIndex_ = 0;
    bool crc_ = true;
    quint8 number_ = 1;     // of the data block in flight
    qint64 offset_ = 0;     // bytes of the file acknowledged
    qsizetype payload_ = 0; // bytes of the file in the block in flight
    QByteArray block_;      // the unit in flight, for a resend
    int failures_ = 0;      // of the unit in flight
    int cans_ = 0;          // CANs in a row
    bool started_ = false;  // the first request came
    bool eotNaked_ = false; // the receiver NAKed this file's first EOT
    bool cancelling_ = false; // the user cancelled; the CANs wait for the answer in flight
};

// Receives one file (XMODEM: the sink is asked to open a file with no name and unknown size
// before anything arrives) or a batch (YMODEM: one open per block 0). XMODEM keeps the SUB
// padding of the last block, since nothing says where the file ends; YMODEM cuts each file at
// the size its block 0 gives (or keeps the padding when block 0 gives none). The names in
// block 0 are handed over as the sender wrote them, folders and all: the sink decides what to
// make of them.
//
// A YMODEM file's first EOT is NAKed and the second ACKed (the sender must mean it); XMODEM
// ACKs the first. A YMODEM file that ends before the size its block 0 gave ends the transfer
// ("file shorter than announced"). A block that comes again (the sender missed the ACK) is
// ACKed and dropped; a block out of sequence ends the transfer.
class XmodemReceiver : public TransferEngine {
public:
    XmodemReceiver(TransferSink sink, XmodemOptions options);

    void start(qint64 now) override;
    void receive(QByteArrayView bytes, qint64 now) override;
    void poll(qint64 now) override;
    void cancel(qint64 now) override;
    qint64 deadline() const override;

private:
    enum class Phase { Request, Block, Purge, Done };

    void request(qint64 now);
    void onBlock(qint64 now);
    void onEot(qint64 now);
    void onHeader(QByteArrayView payload, qint64 now);
    void onData(QByteArrayView payload, qint64 now);
    // NAKs a bad block or a silence (or asks again), counting towards giving up.
    void reject(qint64 now, bool timedOut);
    void abort(const QString& reason);
    void closeFile(bool complete);
    qsizetype blockLength(char first) const;

    TransferSink sink_;
    XmodemOptions options_;
    Phase phase_ = Phase::Request;
    qint64 deadline_ = -1;
    int requests_ = 0; // requests sent while nothing answered
    bool crc_ = true;
    bool awaitingHeader_ = false; // YMODEM: the next block is a block 0
    bool fileOpen_ = false;
    bool anyBlock_ = false; // a good block came
    bool eotNaked_ = false;
    quint8 expected_ = 1; // number of the next new block
    qint64 size_ = -1;    // of the file being received, -1 when unknown
    QByteArray block_;    // the block coming in
    qsizetype blockLength_ = 0;
    int errorsInRow_ = 0;
    bool lastTroubleTimeout_ = false;
    int cans_ = 0;
};
