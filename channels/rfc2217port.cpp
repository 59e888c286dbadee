/*
 * Keeps one Telnet connection to an RFC 2217 server for each open. onConnected offers the Telnet
 * options, handle answers each negotiation at most once using the sentWill_ and sentDo_ bits, and
 * the server's DO COM-PORT marks the agreement and triggers sendSetup with every stored setting.
 * The setters store their value and send it only once the server has agreed, and handleComPort
 * keeps what the server reports back for trouble(). Output is escaped and written, or held in
 * queued_ while the server has it suspended. close() hands a connected socket to FinishOnItsOwn to
 * drain, and open() waits in closing_ until every such socket is destroyed.
 */
#include "channels/rfc2217port.h"

#include "channels/serialportservice.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <iterator>

using namespace Rfc2217;

namespace {

// The options both sides should do: data is 8-bit clean, no go-aheads, and the COM-PORT
// option from us (the client) only.
bool Wanted(quint8 option) {
    // kComPortOption counts as wanted here so that a DO for it is accepted; handle itself refuses
    // a WILL COM-PORT from the server.
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// Maps an option to its bit in sentWill_ or sentDo_. Options 32 and above give 0, so they never
// read as already sent.
quint32 Bit(quint8 option) {
    return option < 32 ? quint32(1) << option : 0;
}

// Translates the modem-state bits of NOTIFY-MODEMSTATE into SerialPortService::InputLine bits and
// ignores the lower four change bits. For example, 0x30 (CTS and DSR) gives Cts | Dsr.
int InputLinesOf(quint8 modemState) {
    int lines = 0;
    if (modemState & kCtsState)
        lines |= SerialPortService::Cts;
    if (modemState & kDsrState)
        lines |= SerialPortService::Dsr;
    if (modemState & kDcdState)
        lines |= SerialPortService::Dcd;
    if (modemState & kRiState)
        lines |= SerialPortService::Ri;
    return lines;
}

// Ends our direction of a connection and keeps it open for the peer's: a plain close would
// make the peer's next byte draw a reset, and a reset drops what the peer has not read yet.
void StopSending(QTcpSocket* socket) {
    // A socket without a descriptor (-1) has no connection to half-close.
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor == -1)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(descriptor), SD_SEND);
#else
    ::shutdown(int(descriptor), SHUT_WR);
#endif
}

// Lets a connection that we are done with finish on its own, as a serial driver lets its
// output drain on close, also when its port goes away: `socket` sends what it has, then ends
// its direction, reads and drops what still comes, and deletes itself when the server ends the
// connection or after `waitMs`.
void FinishOnItsOwn(QTcpSocket* socket, int waitMs) {
    // Without an application object, or while it shuts down, no later signal or timer would ever
    // run, so the socket is dropped at once.
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        // No event loop is left to finish it in.
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Reparenting takes the socket away from the Rfc2217Port, so it outlives the port's
    // destruction. The application then owns it until done deletes it.
    socket->setParent(QCoreApplication::instance());
    // Half-closes only once everything queued is on the wire. It runs on every bytesWritten and
    // once directly below, for a socket that has nothing left to write.
    const auto stopWhenSent = [socket] {
        if (socket->bytesToWrite() == 0)
            StopSending(socket);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, stopWhenSent);
    // The server may still send after we stop sending. Reading drains that input and throws it
    // away.
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    const auto done = [socket] {
        // Removing the lambdas bound to the socket first keeps any signal that abort itself emits
        // from running done a second time.
        socket->disconnect(socket);
        socket->abort();
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, done);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, done);
    // The wait ends after waitMs even if the server never closes its side. Because the socket is
    // the context, the timer is dropped when the socket is deleted earlier.
    QTimer::singleShot(waitMs, socket, done);
    stopWhenSent();
}

} // namespace

// agreementTimer_ gives the server kAgreementMs to answer the COM-PORT offer. answerTimer_
// re-emits serverStateChanged when kAnswerMs passes, so trouble() is read again once stale reports
// count as current.
Rfc2217Port::Rfc2217Port(QObject* parent) : QObject(parent) {
    agreementTimer_ = new QTimer(this);
    agreementTimer_->setSingleShot(true);
    agreementTimer_->setInterval(kAgreementMs);
    connect(agreementTimer_, &QTimer::timeout, this, &Rfc2217Port::noAnswer);
    answerTimer_ = new QTimer(this);
    answerTimer_->setSingleShot(true);
    answerTimer_->setInterval(kAnswerMs);
    connect(answerTimer_, &QTimer::timeout, this, &Rfc2217Port::serverStateChanged);
    makeSocket();
}

// Each connection gets a fresh socket with the same five connections. Both errorOccurred and
// disconnected lead to onFailure.
void Rfc2217Port::makeSocket() {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &Rfc2217Port::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &Rfc2217Port::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Rfc2217Port::outputWritten);
    connect(socket_, &QTcpSocket::errorOccurred, this, &Rfc2217Port::onFailure);
    connect(socket_, &QTcpSocket::disconnected, this, &Rfc2217Port::onFailure);
}

Rfc2217Port::~Rfc2217Port() {
    // What was written goes out also when the port goes away with its window; connections
    // closed before finish as they were.
    socket_->disconnect(this);
    if (socket_->state() == QAbstractSocket::ConnectedState)
        FinishOnItsOwn(socket_, kCloseWaitMs);
    else
        socket_->abort();
}

void Rfc2217Port::open(const QString& host, quint16 port) {
    close();
    host_ = host;
    port_ = port;
    open_ = true;
    everConnected_ = false;
    lostOutput_ = 0;
    // A server serving one client at a time turns away a connection made while our last one is
    // still finishing.
    if (closing_.isEmpty())
        socket_->connectToHost(host, port);
}

void Rfc2217Port::close() {
    // All per-connection state goes back to its initial values. The stored settings (speed_, dtr_,
    // and so on) stay, so the next connection is set up the same way.
    open_ = false;
    agreementTimer_->stop();
    agreement_ = Agreement::Waiting;
    suspended_ = false;
    lineErrors_.clear();
    sentWill_ = sentDo_ = 0;
    breakOn_ = false;
    inputLines_ = -1;
    queued_.clear();
    decoder_.reset();
    clearReported();
    // An idle socket has no connection to end and is kept for the next open.
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        return;
    QTcpSocket* old = socket_;
    // The old socket is cut off from this object before it finishes, so its final disconnected or
    // error signals do not reach onFailure.
    old->disconnect(this);
    if (old->state() == QAbstractSocket::ConnectedState)
        finishConnection(old);
    else {
        old->abort();
        old->deleteLater();
    }
    makeSocket();
}

// Output written already goes out before the connection ends (FinishOnItsOwn). The next open
// connects once no connection is finishing.
void Rfc2217Port::finishConnection(QTcpSocket* old) {
    // While the set is not empty, open() does not connect. The destroyed handler starts the
    // deferred connection once the last finishing socket is gone.
    closing_.insert(old);
    connect(old, &QObject::destroyed, this, [this, old] {
        closing_.remove(old);
        // The new connection starts only if the port is still open, no other old socket is
        // finishing, and the current socket has not already started one.
        if (open_ && closing_.isEmpty() && socket_->state() == QAbstractSocket::UnconnectedState)
            socket_->connectToHost(host_, port_);
    });
    FinishOnItsOwn(old, kCloseWaitMs);
}

bool Rfc2217Port::isConnected() const {
    return open_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QString Rfc2217Port::server() const {
    return FormatServer(host_, port_);
}

void Rfc2217Port::clearReported() {
    // Zero, a null QChar and empty text stand for "not reported". reportedSettings leaves those
    // parts empty.
    reportedSpeed_ = 0;
    reportedParity_ = QChar();
    reportedDataBits_ = 0;
    reportedStopBits_.clear();
    std::fill(std::begin(answered_), std::end(answered_), false);
    answerTimer_->stop();
}

void Rfc2217Port::noteReport(int part) {
    // `part` indexes answered_ in the order speed, parity, data bits, stop bits. trouble() uses
    // the same order through kNames.
    answered_[part] = true;
    emit serverStateChanged();
}

void Rfc2217Port::setAgreement(Agreement agreement) {
    // Setting the same agreement again emits nothing.
    if (agreement == agreement_)
        return;
    agreement_ = agreement;
    // Once the server has answered either way, the no-answer timeout can no longer apply.
    if (agreement != Agreement::Waiting)
        agreementTimer_->stop();
    emit serverStateChanged();
}

void Rfc2217Port::noAnswer() {
    // The timer can fire after the connection dropped or after an answer arrived; only a
    // still-waiting, connected port becomes Unanswered.
    if (isConnected() && agreement_ == Agreement::Waiting)
        setAgreement(Agreement::Unanswered);
}

void Rfc2217Port::onConnected() {
    everConnected_ = true;
    QByteArray hello;
    // We offer BINARY, SUPPRESS-GO-AHEAD and COM-PORT ourselves, and ask the server for BINARY and
    // SUPPRESS-GO-AHEAD only. The bits are set before any reply arrives, so the server's
    // acknowledging DO or WILL is not answered again.
    for (const quint8 option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        hello += Negotiation(kWill, option);
        sentWill_ |= Bit(option);
    }
    for (const quint8 option : {kBinary, kSuppressGoAhead}) {
        hello += Negotiation(kDo, option);
        sentDo_ |= Bit(option);
    }
    socket_->write(hello);
    agreementTimer_->start();
    emit connected();
}

void Rfc2217Port::flushQueued() {
    // Nothing is written while the server keeps output paused or no connection is up. The queue
    // then waits for the next resume.
    if (queued_.isEmpty() || suspended_ || !isConnected())
        return;
    socket_->write(queued_);
    queued_.clear();
}

void Rfc2217Port::onReadyRead() {
    QByteArray data;
    QList<Command> commands;
    // The decoder may keep part of the chunk, such as an unfinished IAC sequence, until the next
    // readyRead.
    decoder_.feed(socket_->readAll(), &data, &commands);
    for (const Command& command : commands) {
        handle(command);
        // A receiver of a signal emitted while handling a command can close the port. The rest of
        // this chunk, data included, belonged to that connection and is dropped.
        if (!open_)
            return;
    }
    if (!data.isEmpty())
        emit dataArrived(data);
}

void Rfc2217Port::handle(const Command& command) {
    const quint32 bit = Bit(command.option);
    switch (command.verb) {
    case kWill:
        // COM-PORT is a client-side option, so a server offering it gets DONT. Any other unwanted
        // option also gets DONT.
        if (!Wanted(command.option) || command.option == kComPortOption)
            socket_->write(Negotiation(kDont, command.option));
        else if (!(sentDo_ & bit)) {
            sentDo_ |= bit;
            socket_->write(Negotiation(kDo, command.option));
        }
        break;
    case kDo:
        if (!Wanted(command.option)) {
            socket_->write(Negotiation(kWont, command.option));
            break;
        }
        if (!(sentWill_ & bit)) {
            sentWill_ |= bit;
            socket_->write(Negotiation(kWill, command.option));
        }
        // The first DO COM-PORT of a connection marks the agreement and sends the full setup. A
        // repeated DO sends nothing more.
        if (command.option == kComPortOption && agreement_ != Agreement::Agreed) {
            setAgreement(Agreement::Agreed);
            sendSetup();
        }
        break;
    case kDont:
    case kWont:
        // The server will not take the COM-PORT option (a WONT answers an offer nobody made,
        // but says the same).
        if (command.option == kComPortOption)
            setAgreement(Agreement::Refused);
        break;
    case kSb:
        if (command.option == kComPortOption)
            handleComPort(command.value);
        break;
    default:
        break;
    }
}

void Rfc2217Port::handleComPort(const QByteArray& value) {
    if (value.isEmpty())
        return;
    // The server's command byte is ours plus kServerOffset. For example, 101 becomes 1
    // (SET-BAUDRATE). A byte below 100 wraps to 156 or more and matches no case.
    const quint8 command = quint8(value.at(0)) - kServerOffset;
    const QByteArray argument = value.mid(1);
    // FLOWCONTROL-SUSPEND and -RESUME come without a value; every other command has one.
    if (argument.isEmpty() && command != kFlowControlSuspend && command != kFlowControlResume)
        return;
    // Suspend and resume reach this point with an empty argument; for them `first` is 0 and is not
    // used.
    const quint8 first = argument.isEmpty() ? 0 : quint8(argument.at(0));
    switch (command) {
    case kSetBaudRate:
        // The speed is the whole argument read big-endian. The four bytes 00 00 25 80 give 9600.
        reportedSpeed_ = NumberOf(argument);
        noteReport(0);
        break;
    case kSetDataSize:
        reportedDataBits_ = first;
        noteReport(2);
        break;
    case kSetParity:
        reportedParity_ = ParityLetter(first);
        noteReport(1);
        break;
    case kSetStopSize:
        reportedStopBits_ = StopBitsText(first);
        noteReport(3);
        break;
    case kNotifyLineState: {
        const QString errors = DescribeLineErrors(first);
        // A notification without error bits leaves the last reported errors in place until close()
        // clears them.
        if (!errors.isEmpty()) {
            lineErrors_ = errors;
            emit serverStateChanged();
        }
        break;
    }
    case kFlowControlSuspend:
    case kFlowControlResume:
        // Resume flushes queued_ right away. Suspend makes flushQueued return without writing.
        suspended_ = command == kFlowControlSuspend;
        flushQueued();
        emit serverStateChanged();
        break;
    case kNotifyModemState: {
        const int lines = InputLinesOf(first);
        // inputLines_ starts at -1, so the first report of each connection is always signalled.
        if (lines != inputLines_) {
            inputLines_ = lines;
            emit inputLinesChanged(lines);
        }
        break;
    }
    default:
        break;
    }
}

// Everything the port should be, once the server has taken the COM-PORT option.
void Rfc2217Port::sendSetup() {
    // The order is line settings, flow control, DTR, then RTS unless the handshake drives it.
    // After that come the masks: every modem-state change and only the error bits of the line
    // state. A break that is on is re-sent last.
    QByteArray setup = SetBaudRate(quint32(speed_)) + SetDataSize(dataBits_) + SetParity(parity_) +
                       SetStopSize(stopBits_) + SetControl(FlowControlOf(handshaking_)) +
                       SetControl(dtr_ ? kDtrOn : kDtrOff);
    if (handshaking_ < 2)
        setup += SetControl(rts_ ? kRtsOn : kRtsOff);
    setup += SetModemStateMask(0xFF) + SetLineStateMask(kLineErrors);
    if (breakOn_)
        setup += SetControl(kBreakOn);
    socket_->write(setup);
}

void Rfc2217Port::sendCommand(const QByteArray& bytes) {
    // Before the server has agreed, the bytes are dropped. The stored values still reach the port
    // through sendSetup once the server agrees.
    if (agreement_ == Agreement::Agreed && isConnected())
        socket_->write(bytes);
}

void Rfc2217Port::setLineSettings(int speed, QChar parity, int dataBits, const QString& stopBits) {
    speed_ = speed;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
    // What the server reported was for the old settings: until it answers (or fails to within
    // kAnswerMs) a difference is no news.
    std::fill(std::begin(answered_), std::end(answered_), false);
    // Without an agreed connection no answer is expected, so the timer is not started. The missing
    // answers then count as current in trouble().
    if (agreement_ == Agreement::Agreed && isConnected())
        answerTimer_->start();
    sendCommand(SetBaudRate(quint32(speed)) + SetDataSize(dataBits) + SetParity(parity) +
                SetStopSize(stopBits));
}

void Rfc2217Port::setHandshaking(int handshaking) {
    handshaking_ = handshaking;
    QByteArray bytes = SetControl(FlowControlOf(handshaking));
    // Handshakes 2 and 3 (RTS/CTS, both) leave RTS to the server's flow control, so the stored RTS
    // is sent only for 0 and 1.
    if (handshaking < 2)
        bytes += SetControl(rts_ ? kRtsOn : kRtsOff);
    sendCommand(bytes);
}

void Rfc2217Port::setDataTerminalReady(bool on) {
    dtr_ = on;
    sendCommand(SetControl(on ? kDtrOn : kDtrOff));
}

void Rfc2217Port::setRequestToSend(bool on) {
    rts_ = on;
    // With RTS/CTS flow control the value is only stored. setHandshaking or the next setup sends
    // it once the handshake no longer drives RTS.
    if (handshaking_ < 2)
        sendCommand(SetControl(on ? kRtsOn : kRtsOff));
}

void Rfc2217Port::setBreak(bool on) {
    breakOn_ = on;
    sendCommand(SetControl(on ? kBreakOn : kBreakOff));
}

QString Rfc2217Port::reportedSettings() const {
    // Each unreported part stays empty. With only the speed reported the text reads "9600,,,". The
    // split in trouble() relies on the count of commas staying three.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(reportedSpeed_ ? QString::number(reportedSpeed_) : QString(),
             reportedParity_.isNull() ? QString() : QString(reportedParity_),
             reportedDataBits_ ? QString::number(reportedDataBits_) : QString(), reportedStopBits_);
}

QString Rfc2217Port::trouble() const {
    // A port that is not connected reports no trouble at all, not even a refused agreement.
    if (!isConnected())
        return QString();
    QStringList troubles;
    switch (agreement_) {
    case Agreement::Refused:
        troubles.append(QStringLiteral("%1 does not offer RFC 2217 (it refused the COM-PORT "
                                       "option): settings are not applied")
                            .arg(server()));
        break;
    case Agreement::Unanswered:
        troubles.append(QStringLiteral("%1 does not offer RFC 2217 (no answer to the COM-PORT "
                                       "option): settings are not applied")
                            .arg(server()));
        break;
    default:
        break;
    }
    // Each setting the server reported otherwise than asked.
    static const char* const kNames[] = {"speed", "parity", "data bits", "stop bits"};
    const QStringList reported = reportedSettings().split(u',');
    const QStringList asked = {QString::number(speed_), QString(parity_),
                               QString::number(dataBits_), stopBits_};
    QStringList differing;
    QStringList wanted;
    for (int i = 0; i < asked.size(); ++i) {
        // While answerTimer_ runs after a settings change, only the parts the server has answered
        // since count. Once it stops, every reported part counts, answered or not.
        const bool current = answered_[i] || !answerTimer_->isActive();
        // For example, asking 9600 while the server reports 19200 adds "speed 19200" and "9600",
        // which gives "the server's port has speed 19200 (asked: 9600)".
        if (current && !reported.at(i).isEmpty() && reported.at(i) != asked.at(i)) {
            differing.append(QStringLiteral("%1 %2").arg(QLatin1String(kNames[i]), reported.at(i)));
            wanted.append(asked.at(i));
        }
    }
    if (!differing.isEmpty())
        troubles.append(
            QStringLiteral("the server's port has %1 (asked: %2)")
                .arg(differing.join(QStringLiteral(", ")), wanted.join(QStringLiteral(", "))));
    if (suspended_)
        troubles.append(QStringLiteral("the server has paused output"));
    if (!lineErrors_.isEmpty())
        troubles.append(QStringLiteral("the server reports %1").arg(lineErrors_));
    return troubles.join(QStringLiteral("; "));
}

bool Rfc2217Port::write(const QByteArray& data) {
    if (!isConnected())
        return false;
    const QByteArray wire = EscapeData(data);
    // The limit counts escaped bytes, so data full of 0xFF uses twice its size. When the limit
    // would be passed, nothing of `data` is taken.
    if (pending() + wire.size() > kMaxPending)
        return false;
    // Paused output, and output given after it, waits in order for the server to resume.
    if (suspended_ || !queued_.isEmpty())
        queued_ += wire;
    else
        socket_->write(wire);
    return true;
}

qint64 Rfc2217Port::pending() const {
    // Both parts are escaped wire bytes: what waits for a resume, plus what the socket has not
    // sent yet.
    return queued_.size() + socket_->bytesToWrite();
}

void Rfc2217Port::discardOutput() {
    // Only the local queue is cleared at once. The purge reaches the server only under an agreed
    // connection, and bytes already handed to the socket still go out.
    queued_.clear();
    sendCommand(PurgeData(kPurgeTransmit));
}

void Rfc2217Port::discardInput() {
    sendCommand(PurgeData(kPurgeReceive));
}

void Rfc2217Port::onFailure() {
    // Signals from a socket that is already closed arrive after close() and are ignored.
    if (!open_)
        return;
    // The pending count is read before close() clears queued_ and replaces the socket.
    if (everConnected_)
        lostOutput_ = pending();
    const QString reason =
        everConnected_
            ? QStringLiteral("the connection to %1 was lost").arg(server())
            : QStringLiteral("%1 cannot be reached: %2").arg(server(), socket_->errorString());
    // lost is emitted only after close(), so its receivers find the port already closed.
    close();
    emit lost(reason);
}
