/*
 * Runs both ends of a ZMODEM transfer as state machines that the caller drives through start,
 * receive, poll and cancel, passing its own millisecond clock each time. On both sides, receive
 * feeds the raw bytes to decoder_, which turns them into events, and handle then acts on each
 * event in order. The sender streams file data from fill whenever its earlier output has been
 * taken, and wait sets the stage and the timer together. The receiver answers with hex headers,
 * writes each data subpacket to the sink, and sends ZRPOS whenever data goes missing or arrives
 * damaged. Free functions scan incoming bytes for a session start and build the cancel sequence.
 */
#include "transfer/zmodem.h"

#include "transfer/checksums.h"

#include <algorithm>
#include <utility>

using namespace Zmodem;

namespace {

// Bounds of the subpacket size: restart halves blockSize_ down to 256, and fill doubles it up to
// 8192 while no errors come.
constexpr int kMinBlock = 256;
constexpr int kMaxBlock = 8192;
constexpr qint64 kGrowAfter = 64 * 1024;  // clean bytes before the subpackets grow
constexpr qint64 kQueryEvery = 64 * 1024; // a ZCRCQ this often, for the receiver's ZACK
// Keeps one fill call's output bounded; the next chunk is made once the caller has taken this one.
constexpr qint64 kFillBytes = 32 * 1024;  // file bytes made per call while streaming
// The capabilities that every ZRINIT from the receiver announces.
constexpr quint8 kReceiverCaps = CANFDX | CANOVIO | CANFC32;

const QByteArray kStartSends("**\x18"
                             "B00");
const QByteArray kStartReceives("**\x18"
                                "B01");

// Builds the ZFILE subpacket: the name, a NUL, then "size mtime mode 0 filesLeft bytesLeft" with
// mtime and mode in octal, then another NUL. For example, size 1000, modified 8 and mode 420 give
// "1000 10 644 0 …", which onFileInfo reads back as a decimal size and an octal time.
QByteArray FileInfo(const TransferSource& file, qint64 filesLeft, qint64 bytesLeft) {
    QByteArray info = file.name.toUtf8();
    info.append('\0');
    info.append(QStringLiteral("%1 %2 %3 0 %4 %5")
                    .arg(file.size)
                    .arg(file.modified, 0, 8)
                    .arg(file.mode, 0, 8)
                    .arg(filesLeft)
                    .arg(bytesLeft)
                    .toLatin1());
    info.append('\0');
    return info;
}

} // namespace

namespace Zmodem {

// Both patterns are six bytes long, so kStartSends.size() gives the end for either one; when both
// occur, the earlier one wins, e.g. sends at 4 and receives at 10 gives DeviceSends with end 10.
StartKind FindStart(QByteArrayView bytes, qsizetype* end) {
    const qsizetype sends = bytes.indexOf(kStartSends);
    const qsizetype receives = bytes.indexOf(kStartReceives);
    if (sends < 0 && receives < 0)
        return StartKind::None;
    const bool isSend = receives < 0 || (sends >= 0 && sends < receives);
    if (end)
        *end = (isSend ? sends : receives) + kStartSends.size();
    return isSend ? StartKind::DeviceSends : StartKind::DeviceReceives;
}

// The window joins up to five saved bytes with the first five of the new piece, so a start split
// as two bytes here and four there is found. Only if that fails is the whole piece searched.
StartKind StartScanner::feed(QByteArrayView bytes) {
    // Only the last few bytes of earlier pieces can begin a start that ends in this one.
    const qsizetype keep = kStartSends.size() - 1;
    QByteArray window = tail_;
    window.append(bytes.first(std::min(bytes.size(), keep)));
    StartKind kind = FindStart(window);
    if (kind == StartKind::None)
        kind = FindStart(bytes);
    if (kind != StartKind::None) {
        tail_.clear();
        return kind;
    }
    // The tail keeps at most five bytes across calls, even when pieces are shorter than that: a
    // one-byte piece is appended and the oldest byte falls off.
    tail_.append(bytes.last(std::min(bytes.size(), keep)));
    tail_ = tail_.right(keep);
    return StartKind::None;
}

QByteArray AbortSequence() {
    return QByteArray(8, kDle) + QByteArray(10, kBs);
}

} // namespace Zmodem

// ---------------------------------------------------------------------------------------------
// Sender

ZmodemSender::ZmodemSender(std::vector<TransferSource> files) : files_(std::move(files)) {}

// The "rz\r" line comes before the ZRQINIT header, and WaitReceiver arms a 10 s timer so the
// ZRQINIT is repeated until a ZRINIT comes.
void ZmodemSender::start(qint64 now) {
    now_ = now;
    send("rz\r");
    sendHeader(Header::withFlags(ZRQINIT, 0));
    wait(Stage::WaitReceiver, now);
}

// Handling stops at the first event that ends the transfer, so nothing is handled or sent after
// fail or succeed; fill then adds data the events may have unblocked.
void ZmodemSender::receive(QByteArrayView bytes, qint64 now) {
    now_ = now;
    if (state() != State::Running)
        return;
    events_.clear();
    decoder_.feed(bytes, &events_);
    for (const Event& event : std::as_const(events_)) {
        handle(event, now);
        if (state() != State::Running)
            return;
    }
    fill(now);
}

void ZmodemSender::poll(qint64 now) {
    now_ = now;
    if (state() != State::Running)
        return;
    if (timer_ >= 0 && now >= timer_)
        timeout(now);
    fill(now);
}

// Unsent output is thrown away so the abort goes out next rather than after queued data.
void ZmodemSender::cancel(qint64 now) {
    now_ = now;
    if (state() != State::Running)
        return;
    takeOutput();
    send(AbortSequence());
    fail(QStringLiteral("cancelled"));
}

// While streaming with the output taken and the window open, it returns now_ so the caller polls
// at once and fill makes more. Otherwise it returns timer_, which is -1 in Streaming and WaitAck.
qint64 ZmodemSender::deadline() const {
    if (state() != State::Running)
        return -1;
    if (stage_ == Stage::Streaming && !hasOutput() && !windowFull())
        return now_;
    return timer_;
}

void ZmodemSender::handle(const Event& event, qint64 now) {
    if (event.kind == Event::Abort) {
        fail(QStringLiteral("cancelled by the receiver"));
        return;
    }
    if (event.kind != Event::HeaderReceived)
        return;
    const Header& header = event.header;
    switch (header.type) {
    case ZRINIT:
        // A ZRINIT while ZFILE waits for its answer is the receiver's answer to our ZRQINIT;
        // a lost ZFILE goes again on the timeout.
        // After our ZEOF it means the receiver has the file, even when it asked for data again
        // meanwhile (that request crossed our ZEOF).
        if (stage_ == Stage::WaitReceiver)
            onReceiverInit(header, now);
        else if (eofSent_ && stage_ != Stage::WaitFileReply && stage_ != Stage::WaitFin)
            fileConfirmed(now);
        break;
    // The reply echoes the challenge's four header bytes back as a hex ZACK.
    case ZCHALLENGE: {
        Header answer = header;
        answer.format = HeaderFormat::Hex;
        answer.type = ZACK;
        sendHeader(answer);
        break;
    }
    // A ZNAK repeats whichever request is still unanswered: the ZFILE, or the ZRQINIT before the
    // receiver has answered.
    case ZNAK:
        if (stage_ == Stage::WaitFileReply)
            sendFileHeader();
        else if (stage_ == Stage::WaitReceiver)
            sendHeader(Header::withFlags(ZRQINIT, 0));
        break;
    // The receiver asks for the CRC of a file prefix before it answers the ZFILE.
    case ZCRC:
        if (stage_ == Stage::WaitFileReply)
            answerCrcRequest(header);
        break;
    // The first ZRPOS after ZFILE starts the data; a later one means the receiver lost data and
    // wants it again from that position.
    case ZRPOS:
        if (stage_ == Stage::WaitFileReply)
            startData(header.position(), now);
        else if (stage_ == Stage::Streaming || stage_ == Stage::WaitAck || stage_ == Stage::WaitEof)
            restart(header.position(), now);
        break;
    case ZACK:
        if (stage_ == Stage::Streaming || stage_ == Stage::WaitAck || stage_ == Stage::WaitEof)
            acknowledged(header.position());
        // Only a ZACK for exactly position_ answers the ZCRCW that put us in WaitAck. If the file
        // is complete, ZEOF goes next; otherwise a new ZDATA frame begins, and frameStart_ resets
        // the receiver's buffer window.
        if (stage_ == Stage::WaitAck && qint64(header.position()) == position_) {
            if (position_ >= files_[index_].size) { // all of it is in
                sendBinaryHeader(ZEOF, position_);
                eofSent_ = true;
                wait(Stage::WaitEof, now);
            } else {
                sendBinaryHeader(ZDATA, position_);
                frameStart_ = position_;
                wait(Stage::Streaming, now);
            }
        }
        break;
    case ZSKIP:
        if (stage_ != Stage::WaitReceiver && stage_ != Stage::WaitFin)
            skipFile(now);
        break;
    // ZFIN counts only after ours went out: "OO" ends the session and the timer is switched off
    // before success.
    case ZFIN:
        if (stage_ == Stage::WaitFin) {
            send("OO");
            timer_ = -1;
            succeed();
        }
        break;
    case ZABORT:
    case ZCAN:
        fail(QStringLiteral("cancelled by the receiver"));
        break;
    case ZFERR:
        fail(QStringLiteral("the receiver could not write the file"));
        break;
    default:
        break;
    }
}

// The buffer size comes from the low two header bytes, least significant first: bytes 0x00 and
// 0x04 give 1024. A receiver that gives no buffer and cannot overlap I/O gets one window per
// subpacket of the current size (1024 at first), so every subpacket ends with ZCRCW.
void ZmodemSender::onReceiverInit(const Header& header, qint64 now) {
    const quint8 flags = header.f0();
    const qint64 buffer = qint64(header.bytes[0]) | qint64(header.bytes[1]) << 8;
    crc32_ = flags & CANFC32;
    escaper_.setEscapeControl(flags & ESCCTL);
    acks_ = flags & CANFDX;
    windowed_ = buffer > 0 || !(flags & CANOVIO);
    window_ = buffer > 0 ? buffer : blockSize_;
    beginFile(now);
}

// Past the last file there is nothing left to offer, so ZFIN goes out. Otherwise the per-file
// acknowledgement and ZEOF state is reset before the ZFILE.
void ZmodemSender::beginFile(qint64 now) {
    triesInRow_ = 0;
    if (index_ >= files_.size()) {
        sendHeader(Header::withFlags(ZFIN, 0));
        wait(Stage::WaitFin, now);
        return;
    }
    const TransferSource& file = files_[index_];
    progress_.file = file.name;
    progress_.done = 0;
    progress_.total = file.size;
    acked_ = 0;
    eofSent_ = false;
    sendFileHeader();
    wait(Stage::WaitFileReply, now);
}

// Counts are taken from index_ onward: with sizes 100, 200 and 300 at index 1, filesLeft is 2 and
// bytesLeft is 500. The header is followed by a single ZCRCW subpacket.
void ZmodemSender::sendFileHeader() {
    qint64 bytesLeft = 0;
    for (size_t i = index_; i < files_.size(); ++i)
        bytesLeft += files_[i].size;
    Header header = Header::withFlags(ZFILE, ZCBIN);
    header.format = crc32_ ? HeaderFormat::Bin32 : HeaderFormat::Bin16;
    sendHeader(header);
    out_.clear();
    AppendSubpacket(FileInfo(files_[index_], qint64(files_.size() - index_), bytesLeft),
                    SubpacketEnd::Crcw, crc32_, escaper_, &out_);
    send(out_);
}

// A requested position is clamped into [0, size], so a ZRPOS past the end leads fill to send an
// empty final ZCRCW. The position also counts as acknowledged, since the receiver asked to go on
// from there.
void ZmodemSender::startData(qint64 position, qint64 now) {
    const TransferSource& file = files_[index_];
    position_ = std::clamp<qint64>(position, 0, file.size);
    frameStart_ = lastQuery_ = position_;
    cleanSince_ = 0;
    acknowledged(position_);
    sendBinaryHeader(ZDATA, position_);
    wait(Stage::Streaming, now);
}

// The receiver lost data and asks for it again from `position`: what we have not sent yet
// is dropped, and a new frame starts there with smaller subpackets.
void ZmodemSender::restart(qint64 position, qint64 now) {
    // A ZRPOS past the last acknowledged byte shows progress, so the run of tries starts over.
    ++progress_.retries;
    ++progress_.errors;
    if (position > acked_)
        triesInRow_ = 0;
    // The receiver asks again for the same place while the data it had on its way before
    // our new frame drains (every damaged piece of it makes one more ZRPOS): those count as
    // one try, or a busy line runs out of tries on one error.
    const bool drainRepeat = position == lastRestartPosition_ &&
                             now - lastRestartMs_ < Zmodem::kRestartDrainMs;
    if (!drainRepeat) {
        lastRestartPosition_ = position;
        lastRestartMs_ = now;
    }
    if (!drainRepeat && ++triesInRow_ > kRetries) {
        abortWith(QStringLiteral("too many errors"));
        return;
    }
    dropOutput();
    // Halving goes 4096 to 2048 and so on, never below 256; a windowed receiver also caps the size
    // at its buffer.
    blockSize_ = std::max(kMinBlock, blockSize_ / 2);
    if (windowed_)
        blockSize_ = int(std::min<qint64>(blockSize_, window_));
    // startData may reset triesInRow_ through acknowledged, so the count is saved and restored
    // around it.
    const int tries = triesInRow_;
    startData(position, now);
    triesInRow_ = tries;
}

// Progress never goes backward, and a ZACK beyond what was sent is capped at position_.
void ZmodemSender::acknowledged(qint64 position) {
    position = std::min(position, position_); // never more than was sent
    if (position > acked_) {
        acked_ = position;
        triesInRow_ = 0;
    }
    progress_.done = std::max(progress_.done, position);
    progress_.bytesDoneAllFiles = bytesBefore_ + progress_.done;
}

void ZmodemSender::fileConfirmed(qint64 now) {
    const TransferSource& file = files_[index_];
    progress_.done = file.size;
    bytesBefore_ += file.size;
    progress_.bytesDoneAllFiles = bytesBefore_;
    ++progress_.filesDone;
    ++index_;
    beginFile(now);
}

// A skipped file adds nothing to bytesBefore_ or filesDone.
void ZmodemSender::skipFile(qint64 now) {
    dropOutput();
    ++index_;
    beginFile(now);
}

// Applies only to receivers without a buffer size that answer ZCRCQ. Example: position_ 300K with
// acked_ 40K leaves 260K unacknowledged, which is at least 256K, so the window is full until a
// ZACK advances acked_.
bool ZmodemSender::windowFull() const {
    return !windowed_ && acks_ && position_ - acked_ >= kWindow;
}

// Each subpacket holds up to blockSize_ bytes, and fewer at the end of the file or of a receiver's
// buffer window. Example: block 1024, size 2500, position 2048 gives a last subpacket of 452
// bytes, which ends with ZCRCW.
void ZmodemSender::fill(qint64 now) {
    if (stage_ != Stage::Streaming || hasOutput())
        return;
    const TransferSource& file = files_[index_];
    out_.clear();
    qint64 made = 0;
    while (stage_ == Stage::Streaming && made < kFillBytes && !windowFull()) {
        qint64 length = std::min<qint64>(blockSize_, file.size - position_);
        if (windowed_) // a subpacket never runs past the receiver's buffer
            length = std::min(length, frameStart_ + window_ - position_);
        QByteArray data;
        if (length > 0) {
            data = file.read ? file.read(position_, length) : QByteArray();
            // Any short read aborts the transfer. The subpackets already built go out first, so
            // the receiver gets whole subpackets before the abort.
            if (data.size() != length) {
                send(out_);
                abortWith(QStringLiteral("file changed while being sent"));
                return;
            }
        }
        position_ += length;
        made += length;
        cleanSince_ += length;
        // The end marker is ZCRCG by default, ZCRCW at the file's end or the buffer's end, and
        // ZCRCQ every 64K when the receiver can answer while data comes.
        SubpacketEnd end = SubpacketEnd::Crcg;
        if (position_ >= file.size) {
            // The receiver's ZACK says when all of it is in (however slow the line): only
            // then goes ZEOF, whose answer is timed.
            end = SubpacketEnd::Crcw;
        } else if (windowed_ && position_ - frameStart_ >= window_) {
            end = SubpacketEnd::Crcw;
        } else if (acks_ && position_ - lastQuery_ >= kQueryEvery) {
            end = SubpacketEnd::Crcq;
            lastQuery_ = position_;
        }
        AppendSubpacket(data, end, crc32_, escaper_, &out_);
        frameOpen_ = end == SubpacketEnd::Crcg || end == SubpacketEnd::Crcq;
        // Moving to WaitAck ends the loop, since the loop runs only while streaming.
        if (end == SubpacketEnd::Crcw)
            wait(Stage::WaitAck, now);
        // Growth needs 64K without errors and must fit the window: with a 4096-byte window, 2048
        // doubles to 4096, but 4096 does not double to 8192.
        if (cleanSince_ >= kGrowAfter && blockSize_ < kMaxBlock &&
            (!windowed_ || blockSize_ * 2 <= window_)) {
            blockSize_ *= 2;
            cleanSince_ = 0;
        }
    }
    send(out_);
    out_.clear();
}

// A length of zero or one beyond the file means the whole file. The CRC is chained over 64K reads
// and stops early if a read comes back empty.
void ZmodemSender::answerCrcRequest(const Header& header) {
    const TransferSource& file = files_[index_];
    qint64 length = header.position();
    if (length <= 0 || length > file.size)
        length = file.size;
    quint32 crc = 0;
    for (qint64 at = 0; at < length && file.read;) {
        const QByteArray piece = file.read(at, std::min<qint64>(64 * 1024, length - at));
        if (piece.isEmpty())
            break;
        crc = Crc32(piece, crc);
        at += piece.size();
    }
    sendHeader(Header::withPosition(ZCRC, crc));
}

// The 11th timeout in a row aborts. Streaming and WaitAck keep no timer, so nothing is resent for
// them.
void ZmodemSender::timeout(qint64 now) {
    ++progress_.errors;
    if (++triesInRow_ > kRetries) {
        abortWith(QStringLiteral("timeout"));
        return;
    }
    ++progress_.retries;
    const int tries = triesInRow_;
    switch (stage_) {
    case Stage::WaitReceiver:
        sendHeader(Header::withFlags(ZRQINIT, 0));
        break;
    case Stage::WaitFileReply:
        sendFileHeader();
        break;
    case Stage::WaitEof:
        dropOutput();
        sendBinaryHeader(ZEOF, files_[index_].size);
        break;
    case Stage::WaitFin:
        sendHeader(Header::withFlags(ZFIN, 0));
        break;
    case Stage::Streaming:
    case Stage::WaitAck:
        break;
    }
    triesInRow_ = tries;
    wait(stage_, now);
}

void ZmodemSender::abortWith(const QString& reason) {
    send(AbortSequence());
    fail(reason);
}

// The flag is set only when bytes were actually dropped; endFrame then closes the frame before the
// next header.
void ZmodemSender::dropOutput() {
    // What was dropped may have left the receiver inside a frame.
    if (!takeOutput().isEmpty())
        frameOpen_ = true;
}

// A header in the middle of a frame would be read as data: an empty ZCRCE ends the frame first.
void ZmodemSender::endFrame() {
    // Closing an open frame with this empty ZCRCE keeps the next header from being read as data.
    if (!frameOpen_)
        return;
    QByteArray bytes;
    AppendSubpacket({}, SubpacketEnd::Crce, crc32_, escaper_, &bytes);
    send(bytes);
    frameOpen_ = false;
}

void ZmodemSender::sendHeader(const Header& header) {
    endFrame();
    out_.clear();
    AppendHeader(header, escaper_, &out_);
    send(out_);
    out_.clear();
}

// Binary headers use CRC-32 only when the receiver announced CANFC32. A ZDATA header leaves the
// frame open, since subpackets follow it.
void ZmodemSender::sendBinaryHeader(quint8 type, qint64 position) {
    Header header = Header::withPosition(type, position);
    header.format = crc32_ ? HeaderFormat::Bin32 : HeaderFormat::Bin16;
    endFrame();
    QByteArray bytes;
    AppendHeader(header, escaper_, &bytes);
    send(bytes);
    frameOpen_ = type == ZDATA;
}

// WaitFin retries every 500 ms, and every other timed stage waits 10 s.
void ZmodemSender::wait(Stage stage, qint64 now) {
    stage_ = stage;
    // While data drains there is no telling how long the line takes: the receiver asks again
    // (ZRPOS) when its data stops coming.
    if (stage == Stage::Streaming || stage == Stage::WaitAck)
        timer_ = -1;
    else
        timer_ = now + (stage == Stage::WaitFin ? kFinishRetryMs : kReplyTimeoutMs);
}

// ---------------------------------------------------------------------------------------------
// Receiver

ZmodemReceiver::ZmodemReceiver(TransferSink sink) : sink_(std::move(sink)) {}

void ZmodemReceiver::start(qint64 now) {
    sendReceiverInit();
    wait(Stage::WaitFile, now);
}

// finishOs_ persists across calls, so an "O" at the end of one piece and another at the start of
// the next still succeed, while any other byte resets the count. The bytes are still decoded, so a
// repeated ZFIN is answered.
void ZmodemReceiver::receive(QByteArrayView bytes, qint64 now) {
    if (state() != State::Running)
        return;
    if (stage_ == Stage::WaitOO) {
        for (const char c : bytes) {
            finishOs_ = c == 'O' ? finishOs_ + 1 : 0;
            if (finishOs_ >= 2) {
                timer_ = -1;
                succeed();
                return;
            }
        }
    }
    // Inside a frame every byte counts as life: on a slow line one subpacket can take longer
    // than the reply timeout.
    if (stage_ == Stage::Data && !bytes.isEmpty())
        timer_ = now + kReplyTimeoutMs;
    events_.clear();
    decoder_.feed(bytes, &events_);
    for (const Event& event : std::as_const(events_)) {
        handle(event, now);
        if (state() != State::Running)
            return;
    }
}

void ZmodemReceiver::poll(qint64 now) {
    if (state() == State::Running && timer_ >= 0 && now >= timer_)
        timeout(now);
}

// Sends the abort, and an open file is closed as failed.
void ZmodemReceiver::cancel(qint64 now) {
    Q_UNUSED(now);
    if (state() != State::Running)
        return;
    failWith(QStringLiteral("cancelled"), true);
}

void ZmodemReceiver::handle(const Event& event, qint64 now) {
    switch (event.kind) {
    case Event::Abort:
        failWith(QStringLiteral("cancelled by the sender"), false);
        break;
    case Event::BadHeader:
        ++progress_.errors;
        break;
    // Damaged file info or ZSINIT data gets a ZNAK, and the return to WaitFile lets the repeated
    // header be taken again.
    case Event::BadSubpacket:
        if (stage_ == Stage::Data) {
            badData(now);
        } else if (stage_ == Stage::WaitFileInfo || stage_ == Stage::WaitInit) {
            ++progress_.errors;
            sendHex(Header::withFlags(ZNAK, 0));
            wait(Stage::WaitFile, now);
        }
        break;
    case Event::HeaderReceived:
        onHeader(event.header, now);
        break;
    case Event::Subpacket:
        onSubpacket(event, now);
        break;
    }
}

void ZmodemReceiver::onHeader(const Header& header, qint64 now) {
    switch (header.type) {
    case ZRQINIT:
        if (stage_ == Stage::WaitFile)
            sendReceiverInit();
        break;
    // The flags are kept until the ZSINIT's subpacket arrives; onSubpacket applies them then.
    case ZSINIT:
        initFlags_ = header.f0();
        wait(Stage::WaitInit, now);
        break;
    case ZFILE:
        if (stage_ != Stage::WaitOO)
            wait(Stage::WaitFileInfo, now);
        break;
    // A ZDATA is accepted only when the file is open and only at position_; any other position
    // gets a ZRPOS for position_.
    case ZDATA:
        if (!fileOpen_ || (stage_ != Stage::WaitData && stage_ != Stage::Data))
            break;
        if (qint64(header.position()) == position_) {
            triesInRow_ = 0;
            wait(Stage::Data, now);
        } else {
            ++progress_.errors;
            askPosition(now);
        }
        break;
    case ZEOF:
        // ZEOF closes the file only at exactly position_; a mismatching ZEOF for an open file is
        // ignored.
        if (fileOpen_ && qint64(header.position()) == position_) {
            fileOpen_ = false;
            sink_.close(true);
            ++progress_.filesDone;
            sendReceiverInit();
            wait(Stage::WaitFile, now);
        } else if (!fileOpen_ && stage_ == Stage::WaitFile) {
            // Our answer to that file went missing: we skipped it, or took it whole.
            if (skipped_)
                sendHex(Header::withPosition(ZSKIP, 0));
            else
                sendReceiverInit();
        }
        break;
    case ZFIN:
        // A ZFIN with a file still open is answered, and then the transfer fails.
        if (fileOpen_) {
            sendHex(Header::withFlags(ZFIN, 0));
            failWith(QStringLiteral("the sender ended part way"), false);
            break;
        }
        sendHex(Header::withFlags(ZFIN, 0));
        finishOs_ = 0;
        wait(Stage::WaitOO, now, kFinishTimeoutMs);
        break;
    default:
        break;
    }
}

// Each ZCRCQ or ZCRCW is acknowledged with the new position. ZCRCE and ZCRCW end the frame, so the
// receiver waits for a ZDATA; after ZCRCG it stays in Data with a fresh timer.
void ZmodemReceiver::onSubpacket(const Event& event, qint64 now) {
    if (stage_ == Stage::WaitFileInfo) {
        onFileInfo(event.data, now);
        return;
    }
    if (stage_ == Stage::WaitInit) {
        escaper_.setEscapeControl(initFlags_ & TESCCTL);
        sendHex(Header::withPosition(ZACK, 0));
        wait(Stage::WaitFile, now);
        return;
    }
    if (stage_ != Stage::Data)
        return; // the rest of a frame we asked to have sent again
    // Empty subpackets, such as the sender's frame-closing ZCRCE, skip the write.
    if (!event.data.isEmpty() && !sink_.write(event.data)) {
        failWith(QStringLiteral("cannot write the file"), true);
        return;
    }
    position_ += event.data.size();
    triesInRow_ = 0;
    progress_.done = position_;
    progress_.bytesDoneAllFiles += event.data.size();
    if (event.end == SubpacketEnd::Crcq || event.end == SubpacketEnd::Crcw)
        sendHex(Header::withPosition(ZACK, position_));
    if (event.end == SubpacketEnd::Crce || event.end == SubpacketEnd::Crcw)
        wait(Stage::WaitData, now);
    else
        timer_ = now + kReplyTimeoutMs;
}

// Example: "a.txt", NUL, "1000 10 644 0 1 1000", NUL gives the name "a.txt", size 1000 and
// modified 8. A size that is not a number or is negative becomes -1. A sink without open, or one
// that refuses, gets a ZSKIP, and skipped_ remembers the refusal for a repeated ZEOF.
void ZmodemReceiver::onFileInfo(const QByteArray& info, qint64 now) {
    if (fileOpen_) { // the sender did not get our ZRPOS
        askPosition(now);
        return;
    }
    const qsizetype nul = info.indexOf('\0');
    const QByteArray name = info.left(nul < 0 ? info.size() : nul);
    QByteArray rest = nul < 0 ? QByteArray() : info.mid(nul + 1);
    const qsizetype restEnd = rest.indexOf('\0');
    if (restEnd >= 0)
        rest.truncate(restEnd);
    const QList<QByteArray> fields = rest.simplified().split(' ');
    bool ok = false;
    qint64 size = fields.value(0).toLongLong(&ok);
    if (!ok || size < 0)
        size = -1;
    qint64 modified = fields.value(1).toLongLong(&ok, 8);
    if (!ok)
        modified = 0;
    const QString fileName = QString::fromUtf8(name);
    triesInRow_ = 0;
    skipped_ = !sink_.open || !sink_.open(fileName, size, modified);
    if (skipped_) {
        sendHex(Header::withPosition(ZSKIP, 0));
        wait(Stage::WaitFile, now);
        return;
    }
    fileOpen_ = true;
    position_ = 0;
    progress_.file = fileName;
    progress_.total = size;
    progress_.done = 0;
    askPosition(now);
}

// The 11th bad subpacket in a row fails the transfer; otherwise data is asked for again from
// position_.
void ZmodemReceiver::badData(qint64 now) {
    ++progress_.errors;
    if (++triesInRow_ > kRetries) {
        failWith(QStringLiteral("too many errors"), true);
        return;
    }
    const int tries = triesInRow_;
    askPosition(now);
    triesInRow_ = tries;
}

// Silence after our ZFIN answer counts as success. Otherwise an open file gets a ZRPOS and a
// closed one a ZRINIT.
void ZmodemReceiver::timeout(qint64 now) {
    if (stage_ == Stage::WaitOO) {
        timer_ = -1;
        succeed();
        return;
    }
    ++progress_.errors;
    if (++triesInRow_ > kRetries) {
        failWith(QStringLiteral("timeout"), true);
        return;
    }
    if (fileOpen_) {
        sendHex(Header::withPosition(ZRPOS, position_));
        wait(Stage::WaitData, now);
    } else {
        sendReceiverInit();
        wait(Stage::WaitFile, now);
    }
}

// An open file is closed with false, but only when the sink provides close.
void ZmodemReceiver::failWith(const QString& reason, bool sendAbort) {
    if (sendAbort)
        send(AbortSequence());
    if (fileOpen_) {
        fileOpen_ = false;
        if (sink_.close)
            sink_.close(false);
    }
    timer_ = -1;
    fail(reason);
}

void ZmodemReceiver::sendHex(const Header& header) {
    out_.clear();
    AppendHeader(header, escaper_, &out_);
    send(out_);
}

void ZmodemReceiver::sendReceiverInit() {
    sendHex(Header::withFlags(ZRINIT, kReceiverCaps));
}

void ZmodemReceiver::askPosition(qint64 now) {
    sendHex(Header::withPosition(ZRPOS, position_));
    wait(Stage::WaitData, now);
}

// Without a timeout argument, the receiver waits the common 10 s reply timeout.
void ZmodemReceiver::wait(Stage stage, qint64 now, qint64 timeout) {
    stage_ = stage;
    timer_ = now + timeout;
}
