/*
 * Implements the XMODEM/YMODEM framing helpers and the two engines declared with them. The sender
 * alternates between waiting for a request (Phase::Request) and waiting for the answer to the unit
 * kept in block_ (Phase::Answer), with unit_ saying what that unit is. The receiver gathers blocks
 * byte by byte in block_, checks them and hands each to onHeader or onData, or calls onEot, and
 * NAKs or asks again through reject(). On both sides receive() handles bytes and poll() handles
 * expired deadlines, until Phase::Done.
 */
#include "transfer/xmodem.h"

#include "transfer/checksums.h"

#include <QList>

#include <algorithm>

namespace Xmodem {

QByteArray CancelSequence() {
    return QByteArray(8, kCan) + QByteArray(8, kBs);
}

// With number 1 and a 100-byte payload in a 128-byte CRC block this gives SOH, 0x01, 0xFE, the 100
// bytes, 28 padding bytes and two CRC bytes, 133 bytes in all; a payload longer than blockSize is
// cut to it.
QByteArray MakeBlock(quint8 number, QByteArrayView payload, qsizetype blockSize, bool crc,
                     char padding) {
    QByteArray block;
    block.reserve(3 + blockSize + 2);
    block.append(blockSize == 1024 ? kStx : kSoh);
    block.append(char(number));
    block.append(char(quint8(~number)));
    block.append(payload.data(), std::min(payload.size(), blockSize));
    block.append(blockSize - std::min(payload.size(), blockSize), padding);
    const QByteArrayView data(block.constData() + 3, blockSize);
    if (crc) {
        const quint16 sum = Crc16(data);
        block.append(char(sum >> 8));
        block.append(char(sum & 0xFF));
    } else {
        block.append(char(Checksum8(data)));
    }
    return block;
}

QByteArray MakeBatchHeader(const BatchHeader& header) {
    QByteArray fields = QByteArray::number(std::max<qint64>(header.size, 0));
    if (header.modified > 0 || header.mode > 0)
        fields += ' ' + QByteArray::number(std::max<qint64>(header.modified, 0), 8);
    if (header.mode > 0)
        fields += ' ' + QByteArray::number(header.mode, 8);
    QByteArray name = header.name.toUtf8();
    // With fields "1000", room is 1018: 1018 name bytes, a NUL and the four field bytes make 1023,
    // and the zero fill adds the last NUL.
    const qsizetype room = 1024 - fields.size() - 2; // the NULs after the name and the fields
    if (name.size() > room) {
        name.truncate(room);
        // The cut is carried back to the start of a character so no partial UTF-8 sequence
        // remains: continuation bytes go first, then the lead byte they followed.
        while (!name.isEmpty() && (quint8(name.back()) & 0xC0) == 0x80)
            name.chop(1); // the bytes of a character cut in two
        if (!name.isEmpty() && quint8(name.back()) >= 0xC0)
            name.chop(1);
    }
    QByteArray payload = name + '\0' + fields;
    // A payload of 127 bytes or less fills one 128-byte block; anything longer gets a 1024-byte
    // one.
    payload.append((payload.size() < 128 ? 128 : 1024) - payload.size(), '\0');
    return payload;
}

// Size is read in decimal, mtime and mode in octal; empty fields from repeated spaces are skipped,
// and a payload with no NUL after the name cannot be read.
std::optional<BatchHeader> ParseBatchHeader(QByteArrayView payload) {
    const qsizetype nul = payload.indexOf('\0');
    if (nul < 0)
        return std::nullopt;
    BatchHeader header;
    header.name = QString::fromUtf8(payload.first(nul));
    if (header.name.isEmpty())
        return header;
    QByteArrayView rest = payload.sliced(nul + 1);
    const qsizetype end = rest.indexOf('\0');
    if (end >= 0)
        rest = rest.first(end);
    const QList<QByteArray> fields = rest.toByteArray().split(' ');
    int index = 0;
    for (const QByteArray& field : fields) {
        if (field.isEmpty())
            continue;
        bool ok = false;
        const qint64 value = field.toLongLong(&ok, index == 0 ? 10 : 8);
        if (!ok || value < 0)
            return std::nullopt;
        if (index == 0)
            header.size = value;
        else if (index == 1)
            header.modified = value;
        else
            header.mode = int(value);
        if (++index == 3)
            break; // what some senders add after the mode (serial number, files left) is unused
    }
    return header;
}

} // namespace Xmodem

using namespace Xmodem;

// --- Sender ---

XmodemSender::XmodemSender(std::vector<TransferSource> files, XmodemOptions options)
    : files_(std::move(files)), options_(options) {
    if (!options_.batch && files_.size() > 1)
        files_.resize(1);
}

void XmodemSender::start(qint64 now) {
    // YMODEM with no files is allowed: the first request then gets the empty block 0 that ends the
    // batch.
    if (!options_.batch && files_.empty()) {
        fail(QStringLiteral("no file to send"));
        phase_ = Phase::Done;
        return;
    }
    if (!files_.empty()) {
        progress_.file = files_.front().name;
        progress_.total = files_.front().size;
    }
    // The first request gets firstRequestMs; if that runs out, poll() ends the transfer at once.
    waitFor(options_.batch ? Unit::Header : Unit::Data, now + options_.firstRequestMs);
}

void XmodemSender::waitFor(Unit unit, qint64 until) {
    phase_ = Phase::Request;
    unit_ = unit;
    deadline_ = until;
}

void XmodemSender::receive(QByteArrayView bytes, qint64 now) {
    // While a cancel waits for the block in flight, any byte that comes is taken as its answer, so
    // the cancel goes out now.
    if (cancelling_) {
        if (!bytes.isEmpty() && state() == State::Running)
            abort(QStringLiteral("cancelled"));
        return;
    }
    // Of several requests in one piece the last counts: the ones before it were queued up
    // while nobody answered, and the receiver may have changed its mind on the way (a 'C'
    // that became a NAK).
    char request = 0;
    for (const char byte : bytes) {
        if (state() != State::Running)
            return;
        // A single CAN is only counted; a second in a row ends the transfer.
        if (byte == kCan) {
            if (++cans_ >= 2) {
                fail(QStringLiteral("cancelled by the receiver"));
                phase_ = Phase::Done;
                deadline_ = -1;
                return;
            }
            continue;
        }
        cans_ = 0;
        // Only 'C' and NAK count as requests; in the Answer phase, once take() sends a block, the
        // rest of this piece is dropped.
        if (phase_ == Phase::Request) {
            if (byte == kCrcRequest || byte == kNak)
                request = byte;
        } else if (phase_ == Phase::Answer && take(byte, now)) {
            return;
        }
    }
    if (request != 0 && phase_ == Phase::Request && state() == State::Running)
        onRequest(request, now);
}

bool XmodemSender::take(char byte, qint64 now) {
    if (byte == kAck) {
        onAck(now);
        // After a header or EOT is ACKed the sender waits for a request again, so false lets a 'C'
        // later in the same piece be read as that request.
        return phase_ != Phase::Request;
    }
    // A receiver asks for block 0 with 'C' and asks again while it has not come.
    const bool nak =
        byte == kNak || (byte == kCrcRequest && (unit_ == Unit::Header || unit_ == Unit::End));
    if (nak) {
        onTrouble(false, now);
        return true;
    }
    return false;
}

void XmodemSender::onRequest(char byte, qint64 now) {
    // The first request fixes the check for the whole transfer: 'C' means CRC-16, NAK the 8-bit
    // sum.
    if (!started_) {
        started_ = true;
        crc_ = byte == kCrcRequest;
    }
    if (unit_ == Unit::Header) {
        // Past the last file, the request for block 0 gets the empty block 0 that ends the batch.
        sendUnit(fileIndex_ < files_.size() ? Unit::Header : Unit::End, now);
    } else if (file().size <= 0) {
        sendUnit(Unit::Eot, now);
    } else {
        sendNextDataBlock(now);
    }
}

void XmodemSender::onAck(qint64 now) {
    switch (unit_) {
    case Unit::Header:
        waitFor(Unit::Data, now + kAckMs);
        failures_ = 0;
        break;
    case Unit::Data:
        offset_ += payload_;
        progress_.done = offset_;
        progress_.bytesDoneAllFiles += payload_;
        // number_ is a quint8, so block 255 is followed by block 0.
        ++number_;
        if (offset_ >= file().size)
            sendUnit(Unit::Eot, now);
        else
            sendNextDataBlock(now);
        break;
    case Unit::Eot:
        finishFile(now);
        break;
    case Unit::End:
        succeed();
        phase_ = Phase::Done;
        deadline_ = -1;
        break;
    }
}

void XmodemSender::finishFile(qint64 now) {
    ++progress_.filesDone;
    if (!options_.batch) {
        succeed();
        phase_ = Phase::Done;
        deadline_ = -1;
        return;
    }
    // fileIndex_ may now equal files_.size(); onRequest then sends the end block instead of
    // reading file().
    ++fileIndex_;
    if (fileIndex_ < files_.size()) {
        progress_.file = file().name;
        progress_.total = file().size;
        progress_.done = 0;
    }
    failures_ = 0;
    waitFor(Unit::Header, now + kAckMs);
}

void XmodemSender::sendUnit(Unit unit, qint64 now) {
    switch (unit) {
    case Unit::Header: {
        const TransferSource& source = file();
        const QByteArray header =
            MakeBatchHeader({source.name, source.size, source.modified, source.mode});
        // The header payload is 128 or 1024 bytes, so using its size as the block size picks SOH
        // or STX with no padding.
        block_ = MakeBlock(0, header, header.size(), crc_, '\0');
        number_ = 1;
        offset_ = 0;
        break;
    }
    case Unit::Data:
        sendNextDataBlock(now);
        return;
    case Unit::Eot:
        block_ = QByteArray(1, kEot);
        // A new EOT may be NAKed once without counting as an error (see onTrouble).
        eotNaked_ = false;
        break;
    case Unit::End:
        block_ = MakeBlock(0, {}, 128, crc_, '\0');
        break;
    }
    unit_ = unit;
    failures_ = 0;
    phase_ = Phase::Answer;
    deadline_ = now + kAckMs;
    send(block_);
}

void XmodemSender::sendNextDataBlock(qint64 now) {
    const qint64 remaining = file().size - offset_;
    // 1024-byte blocks need oneK, a CRC receiver and more than 128 bytes left: 1100 left gives a
    // full 1024-byte block, the 76 after it a 128-byte block with 52 SUB bytes, while 200 left go
    // in one 1024-byte block padded with 824.
    const qsizetype blockSize = options_.oneK && crc_ && remaining > 128 ? 1024 : 128;
    const qsizetype length = qsizetype(std::min<qint64>(blockSize, remaining));
    const QByteArray data = file().read ? file().read(offset_, length) : QByteArray();
    // A read shorter than asked means the file no longer holds what its size promised, so the
    // transfer is aborted rather than padded.
    if (data.size() < length) {
        abort(QStringLiteral("file changed while being sent"));
        return;
    }
    // first(length) drops anything beyond the asked length that a read may return.
    block_ = MakeBlock(number_, QByteArrayView(data).first(length), blockSize, crc_);
    payload_ = length;
    unit_ = Unit::Data;
    failures_ = 0;
    phase_ = Phase::Answer;
    deadline_ = now + kAckMs;
    send(block_);
}

void XmodemSender::onTrouble(bool timedOut, qint64 now) {
    if (unit_ == Unit::Eot && !timedOut && !eotNaked_) {
        // Receivers that make sure of the end NAK the first EOT: not an error.
        eotNaked_ = true;
        deadline_ = now + kAckMs;
        send(block_);
        return;
    }
    ++progress_.errors;
    // With kMaxErrors 10, the tenth failure in a row aborts, so a unit goes out at most ten times.
    if (++failures_ >= kMaxErrors) {
        abort(timedOut ? QStringLiteral("timeout") : QStringLiteral("too many errors"));
        return;
    }
    ++progress_.retries;
    deadline_ = now + kAckMs;
    send(block_);
}

void XmodemSender::poll(qint64 now) {
    if (state() != State::Running || deadline_ < 0 || now < deadline_)
        return;
    if (cancelling_) {
        abort(QStringLiteral("cancelled"));
        return;
    }
    if (phase_ == Phase::Answer) {
        onTrouble(true, now);
        return;
    }
    // No request: the first one has its own wait; later ones get the same tries as a block.
    ++progress_.errors;
    if (!started_ || ++failures_ >= kMaxErrors) {
        abort(QStringLiteral("timeout"));
        return;
    }
    deadline_ = now + kAckMs;
}

void XmodemSender::cancel(qint64 now) {
    if (state() != State::Running || cancelling_)
        return;
    // A receiver reading a block takes CANs that come right behind it for line noise and
    // purges them: with a block in flight the cancel waits for its answer (or a moment).
    if (phase_ == Phase::Answer) {
        cancelling_ = true;
        deadline_ = now + kCancelWaitMs;
        return;
    }
    abort(QStringLiteral("cancelled"));
}

qint64 XmodemSender::deadline() const {
    return state() == State::Running ? deadline_ : -1;
}

void XmodemSender::abort(const QString& reason) {
    send(CancelSequence());
    fail(reason);
    phase_ = Phase::Done;
    deadline_ = -1;
}

// --- Receiver ---

XmodemReceiver::XmodemReceiver(TransferSink sink, XmodemOptions options)
    : sink_(std::move(sink)), options_(options) {}

// An XMODEM sink is opened before the first request, since no block names a file; a refusal ends
// the transfer without sending anything.
void XmodemReceiver::start(qint64 now) {
    if (options_.batch) {
        awaitingHeader_ = true;
        expected_ = 0;
    } else {
        if (!sink_.open || !sink_.open(QString(), -1, 0)) {
            fail(QStringLiteral("file refused"));
            phase_ = Phase::Done;
            return;
        }
        fileOpen_ = true;
    }
    phase_ = Phase::Request;
    request(now);
}

void XmodemReceiver::request(qint64 now) {
    ++requests_;
    // XMODEM requests 1 to 3 ask with 'C' and later ones with NAK, while YMODEM always asks with
    // 'C'. Requests 1 and 2 wait 3 s, and from request 3 on each waits 10 s.
    crc_ = options_.batch || requests_ <= kCrcRequests;
    send(QByteArray(1, crc_ ? kCrcRequest : kNak));
    deadline_ = now + (requests_ < kCrcRequests ? kRequestIntervalMs : kSlowRequestIntervalMs);
}

// With crc_ set, an SOH block is 3 + 128 + 2 = 133 bytes and an STX block 1029; with the checksum
// they are 132 and 1028.
qsizetype XmodemReceiver::blockLength(char first) const {
    return 3 + (first == kStx ? 1024 : 128) + (crc_ ? 2 : 1);
}

void XmodemReceiver::receive(QByteArrayView bytes, qint64 now) {
    qsizetype i = 0;
    while (i < bytes.size() && state() == State::Running) {
        // A broken header leaves the block's end unknown, so each byte only restarts the quiet
        // wait and the rest of the piece is dropped.
        if (phase_ == Phase::Purge) {
            deadline_ = now + kQuietMs;
            return;
        }
        if (!block_.isEmpty()) {
            // Bytes are copied up to the block's expected length; a block split across pieces
            // continues here on the next call, and each piece restarts the 1 s stall deadline.
            const qsizetype take = std::min(blockLength_ - block_.size(), bytes.size() - i);
            block_.append(bytes.data() + i, take);
            i += take;
            deadline_ = now + kQuietMs;
            if (block_.size() == blockLength_) {
                onBlock(now);
                block_.clear();
            }
            continue;
        }
        const char byte = bytes[i++];
        if (byte == kCan) {
            if (++cans_ >= 2) {
                closeFile(false);
                fail(QStringLiteral("cancelled by the sender"));
                phase_ = Phase::Done;
                deadline_ = -1;
            }
            continue;
        }
        cans_ = 0;
        if (byte == kSoh || byte == kStx) {
            phase_ = Phase::Block;
            blockLength_ = blockLength(byte);
            block_.append(byte);
            deadline_ = now + kQuietMs;
        } else if (byte == kEot) {
            phase_ = Phase::Block;
            onEot(now);
        }
        // Anything else between blocks is line noise.
    }
}

void XmodemReceiver::onBlock(qint64 now) {
    const quint8 number = quint8(block_[1]);
    if (number != quint8(~quint8(block_[2]))) {
        // The header is broken, so the length may be too: wait for the line to go quiet.
        phase_ = Phase::Purge;
        deadline_ = now + kQuietMs;
        return;
    }
    const qsizetype checkLength = crc_ ? 2 : 1;
    const QByteArrayView payload(block_.constData() + 3, blockLength_ - 3 - checkLength);
    const bool intact = crc_ ? Crc16(payload) == quint16((quint8(block_[blockLength_ - 2]) << 8) |
                                                         quint8(block_[blockLength_ - 1]))
                             : Checksum8(payload) == quint8(block_[blockLength_ - 1]);
    if (!intact) {
        reject(now, false);
        return;
    }
    errorsInRow_ = 0;
    anyBlock_ = true;
    deadline_ = now + kBlockMs;
    if (awaitingHeader_) {
        if (number == 0)
            onHeader(payload, now);
        else
            abort(QStringLiteral("block out of sequence"));
    } else if (number == expected_) {
        onData(payload, now);
    } else if (number == quint8(expected_ - 1)) {
        // The sender missed the ACK; block 0 was followed by a request for the data.
        ++progress_.retries;
        send(QByteArray(1, kAck));
        if (options_.batch && number == 0)
            send(QByteArray(1, kCrcRequest));
    } else {
        abort(QStringLiteral("block out of sequence"));
    }
}

void XmodemReceiver::onHeader(QByteArrayView payload, qint64 now) {
    const std::optional<BatchHeader> header = ParseBatchHeader(payload);
    if (!header) {
        abort(QStringLiteral("bad file header"));
        return;
    }
    if (header->name.isEmpty()) {
        send(QByteArray(1, kAck));
        succeed();
        phase_ = Phase::Done;
        deadline_ = -1;
        return;
    }
    if (!sink_.open || !sink_.open(header->name, header->size, header->modified)) {
        abort(QStringLiteral("file refused"));
        return;
    }
    fileOpen_ = true;
    size_ = header->size;
    progress_.file = header->name;
    progress_.total = header->size;
    progress_.done = 0;
    awaitingHeader_ = false;
    expected_ = 1;
    eotNaked_ = false;
    // ACK and 'C' go together: the ACK takes block 0 and the 'C' asks for the file's data.
    send(QByteArray(1, kAck) + kCrcRequest);
    deadline_ = now + kBlockMs;
}

void XmodemReceiver::onData(QByteArrayView payload, qint64 /*now*/) {
    qsizetype length = payload.size();
    // Only the bytes still owed to the announced size are written: with size 1000 and 896 done, a
    // 128-byte block yields 104 bytes, and a block past the size yields 0 yet is still ACKed.
    if (size_ >= 0)
        length = qsizetype(std::clamp<qint64>(size_ - progress_.done, 0, length));
    if (length > 0 && !(sink_.write && sink_.write(payload.first(length)))) {
        abort(QStringLiteral("cannot write the file"));
        return;
    }
    progress_.done += length;
    progress_.bytesDoneAllFiles += length;
    ++expected_;
    send(QByteArray(1, kAck));
}

void XmodemReceiver::onEot(qint64 now) {
    deadline_ = now + kBlockMs;
    if (awaitingHeader_) {
        // The sender missed the ACK of its EOT.
        send(QByteArray(1, kAck) + kCrcRequest);
        return;
    }
    // eotNaked_ is cleared only in onHeader, so the NAK is given once per file.
    if (options_.batch && !eotNaked_) {
        eotNaked_ = true;
        send(QByteArray(1, kNak));
        return;
    }
    if (size_ >= 0 && progress_.done < size_) {
        abort(QStringLiteral("file shorter than announced"));
        return;
    }
    send(QByteArray(1, kAck));
    closeFile(true);
    ++progress_.filesDone;
    errorsInRow_ = 0;
    if (!options_.batch) {
        succeed();
        phase_ = Phase::Done;
        deadline_ = -1;
        return;
    }
    // expected_ 0 and size_ -1 make the next block a block 0, with no size carried over from this
    // file.
    awaitingHeader_ = true;
    expected_ = 0;
    size_ = -1;
    send(QByteArray(1, kCrcRequest));
}

void XmodemReceiver::reject(qint64 now, bool timedOut) {
    ++progress_.errors;
    if (++errorsInRow_ >= kMaxErrors) {
        abort(timedOut ? QStringLiteral("timeout") : QStringLiteral("too many errors"));
        return;
    }
    phase_ = Phase::Block;
    // Until a block came through, what looked like one may have been noise before the sender
    // started: ask the way the sender expects a request, or it would take a NAK as one.
    const bool asking = awaitingHeader_ || (!anyBlock_ && crc_);
    send(QByteArray(1, asking ? kCrcRequest : kNak));
    deadline_ = now + kBlockMs;
}

void XmodemReceiver::poll(qint64 now) {
    if (state() != State::Running || deadline_ < 0 || now < deadline_)
        return;
    switch (phase_) {
    case Phase::Request:
        if (requests_ >= kRequests)
            abort(QStringLiteral("timeout"));
        else
            request(now);
        break;
    case Phase::Block:
        block_.clear(); // half a block that stopped coming goes as well
        reject(now, true);
        break;
    // The quiet wait ran out with no byte since the broken block, so it is rejected like a bad
    // block, not counted as a timeout.
    case Phase::Purge:
        reject(now, false);
        break;
    case Phase::Done:
        break;
    }
}

void XmodemReceiver::cancel(qint64 /*now*/) {
    if (state() == State::Running)
        abort(QStringLiteral("cancelled"));
}

qint64 XmodemReceiver::deadline() const {
    return state() == State::Running ? deadline_ : -1;
}

void XmodemReceiver::abort(const QString& reason) {
    send(CancelSequence());
    closeFile(false);
    fail(reason);
    phase_ = Phase::Done;
    deadline_ = -1;
}

// fileOpen_ makes the sink's close run once per open, whichever of EOT, CANs or abort gets here
// first.
void XmodemReceiver::closeFile(bool complete) {
    if (!fileOpen_)
        return;
    fileOpen_ = false;
    if (sink_.close)
        sink_.close(complete);
}
