/*
 * Runs a serial port over a TCP connection by Telnet option negotiation and the COM-PORT option.
 * open() connects the socket, and onConnected() sends our offers and flushes output written before
 * the connection. Each read goes through decoder_, which splits plain data from commands. handle()
 * answers the commands, and the server's first DO COM-PORT triggers sendSetup(). The setters keep
 * their values in members and send them only once COM-PORT is agreed, so sendSetup() can send all
 * of them later. close() resets the negotiation state and puts a fresh socket in place, and every
 * failure goes through close() before lost is emitted.
 */
#include "terminal/rfc2217port.h"

#include "terminal/serialportservice.h"

#include <QTcpSocket>

using namespace Rfc2217;

namespace {

// The options both sides should do: data is 8-bit clean, no go-aheads, and the COM-PORT
// option from us (the client) only.
bool Wanted(quint8 option) {
    // We answer DO for all three options, but handle() still refuses a server's WILL COM-PORT.
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

// Gives the option's bit in the sentWill_/sentDo_ masks, for example 3 gives 0x8. Options of 32
// and above give 0, so they are never recorded as sent.
quint32 Bit(quint8 option) {
    return option < 32 ? quint32(1) << option : 0;
}

// Only the four state bits are looked at; any other bit in the byte is ignored.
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

} // namespace

Rfc2217Port::Rfc2217Port(QObject* parent) : QObject(parent) {
    makeSocket();
}

// Both disconnected and errorOccurred reach onFailure(). Because close() clears open_, a second
// signal for the same failure is ignored.
void Rfc2217Port::makeSocket() {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &Rfc2217Port::onConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &Rfc2217Port::onReadyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Rfc2217Port::outputWritten);
    connect(socket_, &QTcpSocket::errorOccurred, this, &Rfc2217Port::onFailure);
    connect(socket_, &QTcpSocket::disconnected, this, &Rfc2217Port::onFailure);
}

Rfc2217Port::~Rfc2217Port() {
    // Disconnecting first keeps the abort's signals from reaching onFailure() while this object is
    // being destroyed.
    socket_->disconnect(this);
    socket_->abort();
}

void Rfc2217Port::open(const QString& host, quint16 port) {
    // close() may replace socket_, so the connection is always made on a socket with no old state.
    // Setting everConnected_ to false makes a failure from here read as "cannot be reached".
    close();
    host_ = host;
    port_ = port;
    open_ = true;
    everConnected_ = false;
    socket_->connectToHost(host, port);
}

void Rfc2217Port::close() {
    open_ = false;
    comPortAgreed_ = false;
    sentWill_ = sentDo_ = 0;
    breakOn_ = false;
    // Holding -1 means no state is known yet, so the first modem-state report is always emitted,
    // even when it has no lines set.
    inputLines_ = -1;
    queued_.clear();
    decoder_.reset();
    reportedSpeed_ = 0;
    reportedParity_ = QChar();
    reportedDataBits_ = 0;
    reportedStopBits_.clear();
    if (socket_->state() == QAbstractSocket::UnconnectedState)
        return;
    // Output written already goes out before the connection ends, as a serial driver lets its
    // output drain on close: the old socket finishes on its own and the next open gets a new
    // one.
    QTcpSocket* old = socket_;
    old->disconnect(this);
    // With output still unsent, the old socket disconnects gracefully and deletes itself when
    // done. Otherwise it is aborted at once. Either way, its signals no longer reach this object.
    if (old->state() == QAbstractSocket::ConnectedState && old->bytesToWrite() > 0) {
        connect(old, &QTcpSocket::disconnected, old, &QObject::deleteLater);
        connect(old, &QTcpSocket::errorOccurred, old, &QObject::deleteLater);
        old->disconnectFromHost();
    } else {
        old->abort();
        old->deleteLater();
    }
    makeSocket();
}

bool Rfc2217Port::isConnected() const {
    return open_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QString Rfc2217Port::server() const {
    // A host containing ':' is an IPv6 literal and gets brackets, so "::1" on port 2217 gives
    // "[::1]:2217".
    return host_.contains(u':') ? QStringLiteral("[%1]:%2").arg(host_).arg(port_)
                                : QStringLiteral("%1:%2").arg(host_).arg(port_);
}

void Rfc2217Port::onConnected() {
    everConnected_ = true;
    QByteArray hello;
    for (const quint8 option : {kBinary, kSuppressGoAhead, kComPortOption}) {
        hello += Negotiation(kWill, option);
        // Recording each offer lets handle() skip answering the server's matching reply, which
        // stops a negotiation loop.
        sentWill_ |= Bit(option);
    }
    for (const quint8 option : {kBinary, kSuppressGoAhead}) {
        hello += Negotiation(kDo, option);
        sentDo_ |= Bit(option);
    }
    socket_->write(hello);
    // Queued output goes out after the offers, so the negotiation precedes any data.
    flushQueued();
    emit connected();
}

void Rfc2217Port::flushQueued() {
    if (queued_.isEmpty())
        return;
    socket_->write(queued_);
    queued_.clear();
}

void Rfc2217Port::onReadyRead() {
    QByteArray data;
    QList<Command> commands;
    decoder_.feed(socket_->readAll(), &data, &commands);
    for (const Command& command : commands) {
        handle(command);
        // A slot on inputLinesChanged may close the port. In that case the remaining commands and
        // this read's data are dropped.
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
        // The server's WILL COM-PORT is refused because only the client side of that option is
        // wanted.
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
        // Only the first DO COM-PORT sends the setup; DONT clears the flag, so a later DO sends it
        // again.
        if (command.option == kComPortOption && !comPortAgreed_) {
            comPortAgreed_ = true;
            sendSetup();
        }
        break;
    case kDont:
        if (command.option == kComPortOption)
            comPortAgreed_ = false;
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
    // The size check makes sure at least one argument byte exists for first.
    if (value.size() < 2)
        return;
    // Server replies carry the client's command code plus kServerOffset. A code below the offset
    // wraps as an unsigned value and falls to default unless it happens to match.
    const quint8 command = quint8(value.at(0)) - kServerOffset;
    const QByteArray argument = value.mid(1);
    const quint8 first = quint8(argument.at(0));
    switch (command) {
    case kSetBaudRate:
        reportedSpeed_ = NumberOf(argument);
        break;
    case kSetDataSize:
        reportedDataBits_ = first;
        break;
    case kSetParity:
        reportedParity_ = ParityLetter(first);
        break;
    case kSetStopSize:
        reportedStopBits_ = StopBitsText(first);
        break;
    case kNotifyModemState: {
        const int lines = InputLinesOf(first);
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
    QByteArray setup = SetBaudRate(quint32(speed_)) + SetDataSize(dataBits_) + SetParity(parity_) +
                       SetStopSize(stopBits_) + SetControl(FlowControlOf(handshaking_)) +
                       SetControl(dtr_ ? kDtrOn : kDtrOff);
    // RTS is set by hand only for handshaking values below 2, both here and in setHandshaking()
    // and setRequestToSend().
    if (handshaking_ < 2)
        setup += SetControl(rts_ ? kRtsOn : kRtsOff);
    // A mask of 0xFF asks the server to report every modem-state bit.
    setup += SetModemStateMask(0xFF);
    // close() clears breakOn_, so break is re-sent only if setBreak() came after open().
    if (breakOn_)
        setup += SetControl(kBreakOn);
    socket_->write(setup);
}

void Rfc2217Port::sendCommand(const QByteArray& bytes) {
    // Until agreement the command is dropped, but the setter has already stored its value for
    // sendSetup().
    if (comPortAgreed_ && isConnected())
        socket_->write(bytes);
}

void Rfc2217Port::setLineSettings(int speed, QChar parity, int dataBits, const QString& stopBits) {
    speed_ = speed;
    parity_ = parity;
    dataBits_ = dataBits;
    stopBits_ = stopBits;
    sendCommand(SetBaudRate(quint32(speed)) + SetDataSize(dataBits) + SetParity(parity) +
                SetStopSize(stopBits));
}

void Rfc2217Port::setHandshaking(int handshaking) {
    handshaking_ = handshaking;
    QByteArray bytes = SetControl(FlowControlOf(handshaking));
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
    if (handshaking_ < 2)
        sendCommand(SetControl(on ? kRtsOn : kRtsOff));
}

void Rfc2217Port::setBreak(bool on) {
    breakOn_ = on;
    sendCommand(SetControl(on ? kBreakOn : kBreakOff));
}

QString Rfc2217Port::reportedSettings() const {
    // Values the server has not reported leave empty fields; for example, a known speed of 9600
    // alone gives "9600,,,".
    return QStringLiteral("%1,%2,%3,%4")
        .arg(reportedSpeed_ ? QString::number(reportedSpeed_) : QString(),
             reportedParity_.isNull() ? QString() : QString(reportedParity_),
             reportedDataBits_ ? QString::number(reportedDataBits_) : QString(), reportedStopBits_);
}

bool Rfc2217Port::write(const QByteArray& data) {
    if (!open_)
        return false;
    const QByteArray wire = EscapeData(data);
    // The limit counts escaped bytes, including those still in the socket. Data that would pass
    // kMaxPending is refused whole.
    if (pending() + wire.size() > kMaxPending)
        return false;
    if (isConnected())
        socket_->write(wire);
    else
        queued_ += wire;
    return true;
}

qint64 Rfc2217Port::pending() const {
    return queued_.size() + socket_->bytesToWrite();
}

void Rfc2217Port::discardOutput() {
    // Only output not yet handed to the socket is dropped; bytes already in the socket still go
    // out.
    queued_.clear();
}

void Rfc2217Port::onFailure() {
    if (!open_)
        return;
    // everConnected_ picks the message. Calling close() before emitting lets a slot on lost reopen
    // the port at once.
    const QString reason =
        everConnected_
            ? QStringLiteral("the connection to %1 was lost").arg(server())
            : QStringLiteral("%1 cannot be reached: %2").arg(server(), socket_->errorString());
    close();
    emit lost(reason);
}
