#include "commands/filefeeder.h"

#include "channels/outputlimits.h"
#include "terminal/terminalwindow.h"

#include <QFile>
#include <QScopedValueRollback>
#include <QTimer>

FileFeeder::FileFeeder(QFile& file, qint64 size, qint64 pieceBytes, TerminalWindow& target,
                       QObject* parent)
    : QObject(parent), file_(file), size_(size), pieceBytes_(qMax<qint64>(1, pieceBytes)),
      target_(&target), sendAhead_(SendAheadBytes(target.lineBytesPerSecond())),
      wholePieces_(target.sendsDatagrams()) {
    nextTurn_ = new QTimer(this);
    nextTurn_->setSingleShot(true);
    connect(nextTurn_, &QTimer::timeout, this, &FileFeeder::feed);
    connect(&target, &TerminalWindow::outputWritten, this, &FileFeeder::feed);
    // While the window is being destroyed it must not be asked anything more.
    connect(&target, &QObject::destroyed, this, [this] {
        target_ = nullptr;
        end(State::Failed, QStringLiteral("The terminal window was closed."));
    });
}

void FileFeeder::start() {
    if (state_ != State::Idle)
        return;
    state_ = State::Running;
    feed();
}

void FileFeeder::stop() {
    nextTurn_->stop();
    if (state_ == State::Idle)
        state_ = State::Stopped;
    if (state_ != State::Running)
        return;
    writtenAtStop_ = written();
    state_ = State::Stopped;
    if (target_) {
        // What the line has not taken yet is dropped; only what the channel can no longer hold
        // back still goes out.
        target_->discardPendingOutput();
        writtenAtStop_ = qMin(handed_, writtenAtStop_ + heldByChannel());
    }
}

qint64 FileFeeder::heldByChannel() const {
    return target_ ? qBound<qint64>(0, target_->pendingOutput(), handed_) : 0;
}

qint64 FileFeeder::written() const {
    switch (state_) {
    case State::Done:
        return size_;
    case State::Stopped:
        return writtenAtStop_;
    default:
        return handed_ - heldByChannel();
    }
}

void FileFeeder::feed() {
    if (state_ != State::Running || feeding_)
        return;
    const QScopedValueRollback<bool> feeding(feeding_, true);
    nextTurn_->stop();
    for (int pieces = 0; pieces < kPiecesPerTurn; ++pieces) {
        if (!target_) {
            end(State::Failed, QStringLiteral("The terminal window was closed."));
            return;
        }
        const qint64 pending = target_->pendingOutput();
        if (handed_ >= size_ && pending <= 0) {
            end(State::Done);
            return;
        }
        if (handed_ >= size_ || pending >= sendAhead_) {
            // The channel's outputWritten() brings the next turn; the recheck is for a channel
            // that drops its output without a word (a port closed underneath) or writes what
            // it does not signal (a serial driver's own queue).
            nextTurn_->start(kRecheckMs);
            return;
        }
        if (!handPiece(sendAhead_ - pending))
            return;
    }
    nextTurn_->start(0); // let the event loop run, then go on
}

bool FileFeeder::handPiece(qint64 room) {
    qint64 wanted = qMin(pieceBytes_, size_ - handed_);
    if (!wholePieces_)
        wanted = qMin(wanted, room);
    const QByteArray piece = file_.read(wanted);
    if (piece.size() != wanted && file_.error() != QFileDevice::NoError) {
        end(State::Failed, file_.errorString());
        return false;
    }
    // A file that became shorter still has what it holds sent.
    QString error;
    if (!piece.isEmpty() && !target_->sendData(piece, &error)) {
        end(State::Failed, error.isEmpty() ? QStringLiteral("The data could not be sent.") : error);
        return false;
    }
    handed_ += piece.size();
    if (piece.size() != wanted) {
        end(State::Failed,
            QStringLiteral("The file became shorter while it was being sent: it ends after "
                           "%1 of its %2 bytes.")
                .arg(handed_)
                .arg(size_));
        return false;
    }
    return state_ == State::Running;
}

void FileFeeder::end(State state, const QString& failure) {
    if (state_ != State::Running)
        return;
    state_ = state;
    failure_ = failure;
    nextTurn_->stop();
    emit finished();
}
