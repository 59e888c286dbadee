/*
 * Runs the network terminal window. It builds the protocol, address and port boxes, drives one
 * SocketService either as a client or as a listener, and passes what arrives to the console. Every
 * change to a box, a mode list or the echo calls applySettings, which either listens or closes the
 * socket and reconnects. The 500 ms status timer calls showSettings, which writes the status and
 * closes or reopens the socket as its state requires. setListening switches mode from a closed
 * socket. receiveListened turns a listener's arrivals into console bytes and client notes. The
 * listen flag is kept in the JSON extras; everything else is kept in the record fields.
 */
#include "terminal/networkterminalwindow.h"

#include "channels/endpoint.h"
#include "channels/lineend.h"
#include "channels/socketservice.h"
#include "model/terminalrecord.h"
#include "terminal/consoleextras.h"
#include "terminal/networkextras.h"
#include "terminal/terminalhost.h"
#include "widgets/consoleview.h"
#include "widgets/endpointprompt.h"
#include "widgets/onelinebox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalBlocker>
#include <QTimer>

#include <utility>

namespace {

constexpr int kConsoleTopTwips = 1380;
constexpr int kStatusIntervalMs = 500;

} // namespace

QString SocketStateText(int state) {
    // The array is indexed by the state number, so its order follows SocketService's states from 0
    // to 9.
    static const char* const texts[] = {"Closed",
                                        "Open",
                                        "Listening",
                                        "Connection pending",
                                        "Resolving host",
                                        "Host resolved",
                                        "Connecting",
                                        "Connected",
                                        "Peer is closing the connection",
                                        "Error"};
    // An out-of-range state gives an empty string instead of reading past the ten entries.
    if (state < 0 || state > 9)
        return QString();
    return QString::fromLatin1(texts[state]);
}

NetworkTerminalWindow::NetworkTerminalWindow(TerminalHost& host, const QString& tag,
                                             QWidget* parent)
    : ConsoleWindow(host, tag, kConsoleTopTwips, parent), host_(host) {
    setObjectName(QStringLiteral("frmWinsock"));
    socket_ = new SocketService(this);
    socket_->setObjectName(QStringLiteral("sckTerminal"));

    // Each label is the buddy of its box, so the label's mnemonic moves focus to the box. The box
    // also takes the label text as its accessible name.
    auto addLabel = [this](const char* name, const QString& text, int left, int top,
                           QWidget* buddy) {
        auto* label = new QLabel(text, settingsFrame());
        label->setObjectName(QLatin1String(name));
        label->setBuddy(buddy);
        buddy->setAccessibleName(text);
        placeInFrame(label, left, top, 1020, 255);
    };
    protocolList_ = new QComboBox(settingsFrame());
    protocolList_->setObjectName(QStringLiteral("cmbProtocol"));
    placeInFrame(protocolList_, 1140, 180, 1515, 315);
    addLabel("lblProtocol", QStringLiteral("Protocol:"), 120, 240, protocolList_);
    addressBox_ = new QLineEdit(settingsFrame());
    addressBox_->setObjectName(QStringLiteral("txtIpAddress"));
    placeInFrame(addressBox_, 1140, 540, 1455, 285);
    addLabel("lblIpAddress", QStringLiteral("IP Address:"), 120, 600, addressBox_);
    portNumberBox_ = new QLineEdit(settingsFrame());
    portNumberBox_->setObjectName(QStringLiteral("txtPortNumber"));
    KeepOneLine(addressBox_);
    KeepOneLine(portNumberBox_);
    placeInFrame(portNumberBox_, 1140, 900, 1455, 285);
    addLabel("lblPort", QStringLiteral("Port number:"), 120, 960, portNumberBox_);
    // The two mode lists stack 360 units apart: the first at 180, the second at 540.
    for (int i = 0; i < 2; ++i) {
        placeInFrame(modeList(i), 3540, 180 + 360 * i, 1575, 315);
        placeInFrame(modeLabel(i), 2760, 240 + 360 * i, 780, 255);
    }
    placeInFrame(localEchoBox(), 3540, 960, 1095, 255);

    QWidget* order[] = {protocolList_, addressBox_,    portNumberBox_, modeList(0),
                        modeList(1),   localEchoBox(), view()};
    // Links each widget to the next, so Tab runs from the protocol list through to the console
    // view in this order.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Any setting change is applied at once. Each edit of the address or port text calls
    // applySettings again.
    connect(protocolList_, &QComboBox::currentIndexChanged, this,
            &NetworkTerminalWindow::applySettings);
    connect(addressBox_, &QLineEdit::textChanged, this, &NetworkTerminalWindow::applySettings);
    connect(portNumberBox_, &QLineEdit::textChanged, this, &NetworkTerminalWindow::applySettings);
    for (int i = 0; i < 2; ++i)
        connect(modeList(i), &QComboBox::currentIndexChanged, this,
                &NetworkTerminalWindow::applySettings);
    connect(localEchoBox(), &QCheckBox::toggled, this, &NetworkTerminalWindow::applySettings);
    connect(socket_, &SocketService::dataArrival, this, &NetworkTerminalWindow::onDataArrival);
    connect(socket_, &SocketService::outputWritten, this, &NetworkTerminalWindow::outputWritten);

    listenAction_ =
        NewWindowAction(this, "actListen", QStringLiteral("L&isten for connections"), true);
    addChannelActions({listenAction_});
    connect(listenAction_, &QAction::toggled, this, &NetworkTerminalWindow::setListening);
    // Peer changes update the status straight away while listening, without waiting for the next
    // tick.
    connect(socket_, &SocketService::peersChanged, this, [this] {
        if (socket_->isListening())
            showListenStatus();
    });

    statusTimer_ = new QTimer(this);
    statusTimer_->setObjectName(QStringLiteral("tmrRefresh1"));
    statusTimer_->setInterval(kStatusIntervalMs);
    // Each tick refreshes the status and also drives reconnection and the retries to listen.
    // closeChannel stops the timer.
    connect(statusTimer_, &QTimer::timeout, this, &NetworkTerminalWindow::showSettings);
    statusTimer_->start();
}

void NetworkTerminalWindow::loadRecord(const QStringList& fields) {
    setWindowTitle(fields.at(EthernetField::Name));
    {
        // Known before the record's fields apply, so that a listening terminal never
        // connects as a client first.
        const QSignalBlocker blocker(listenAction_);
        // The blocker keeps setListening from running here, so loading the record does not close
        // the socket or store the extras.
        listenAction_->setChecked(NetworkExtrasFromJson(host_.terminalExtras(tag())).listen);
    }
    {
        // Blocked so that clearing and refilling the list does not call applySettings. Index -1
        // leaves no protocol chosen until selectEntry picks the record's protocol.
        const QSignalBlocker blocker(protocolList_);
        protocolList_->clear();
        protocolList_->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
        protocolList_->setCurrentIndex(-1);
    }
    selectEntry(protocolList_, fields.at(EthernetField::Protocol));
    addressBox_->setText(fields.at(EthernetField::IpAddress));
    portNumberBox_->setText(fields.at(EthernetField::PortNumber));
    fillModeList(modeList(0));
    selectEntry(modeList(0), fields.at(EthernetField::ModeTx));
    fillModeList(modeList(1));
    selectEntry(modeList(1), fields.at(EthernetField::ModeRx));
    // The echo box is checked only when the field reads as the integer 1.
    localEchoBox()->setChecked(RecordInteger(fields.at(EthernetField::LocalEcho), 0) == 1);
    // The status shows right at load instead of after the first 500 ms tick.
    showSettings();
    clearView();
    view()->setFocus();
}

void NetworkTerminalWindow::applySettings() {
    // No protocol chosen, as during loadRecord's refill, means nothing is applied.
    if (protocolList_->currentIndex() < 0)
        return;
    // Listening skips the client checks below. An empty address is fine here because ListenAddress
    // substitutes 127.0.0.1.
    if (listenAction_->isChecked()) {
        listen();
        return;
    }
    const QString address = addressBox_->text().trimmed();
    if (address.isEmpty())
        return;
    const QString port = portNumberBox_->text().trimmed();
    if (port.isEmpty())
        return;
    // An endpoint that fails validation leaves the current socket as it is.
    if (!ValidateEndpoint(address, port, true, this))
        return;
    // Closing first means each accepted change starts a fresh connection and drops the one before
    // it.
    socket_->close();
    socket_->setProtocol(protocolList_->currentIndex());
    socket_->connectTo(address, port);
    // On this path the record is stored only after a connect is attempted, so an incomplete
    // endpoint is not saved.
    updateRecord();
}

void NetworkTerminalWindow::showSettings() {
    // While listening, the listen status takes over the whole tick, including the retry policy.
    if (listenAction_->isChecked()) {
        showListenStatus();
        return;
    }
    setStatusReason(QString());
    const int protocol = socket_->protocol();
    const QString prefix = protocol == SocketService::Tcp   ? QStringLiteral("TCP,")
                           : protocol == SocketService::Udp ? QStringLiteral("UDP,")
                                                            : QString();
    const int state = socket_->state();
    bool closeMark = false;
    // States Closed through Connected reset the count. With kPeerClosingTicksAllowed at 9, ticks 1
    // to 9 in PeerClosing raise the count to 9, and the 10th consecutive tick (about 5 s) closes
    // the socket.
    if (state >= SocketService::Closed && state <= SocketService::Connected) {
        peerClosingTicks_ = 0;
    } else if (state == SocketService::PeerClosing) {
        closeMark = peerClosingTicks_ >= kPeerClosingTicksAllowed;
        if (!closeMark)
            ++peerClosingTicks_;
    } else if (state == SocketService::Error) {
        // An error closes the socket on this same tick.
        closeMark = true;
    }
    const QString stateText = SocketStateText(state);
    const QString text = prefix + socket_->remoteHostIP() + u',' +
                         QString::number(socket_->remotePort()) + u',' + stateText;
    // The text is built from the state read before the close, so this tick still shows PeerClosing
    // or Error.
    if (closeMark)
        socket_->close();
    // `state` predates the close above, so a socket closed on this tick is reconnected on the next
    // tick, when it reads Closed.
    if (state == SocketService::Closed)
        applySettings();
    setStatusText(text);
}

void NetworkTerminalWindow::updateRecord() {
    // Field order is the record layout: kind, title, protocol, address, port, modeList(0),
    // modeList(1), echo as "1" or "0", then the geometry fields.
    QStringList fields{kEthernetKind,
                       windowTitle(),
                       entryText(protocolList_),
                       addressBox_->text(),
                       portNumberBox_->text(),
                       entryText(modeList(0)),
                       entryText(modeList(1)),
                       localEchoBox()->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
    fields.append(geometryFields());
    storeRecord(fields);
}

void NetworkTerminalWindow::onDataArrival() {
    // A listener's arrivals come as queued items that carry a peer. A client socket's bytes are
    // read all at once.
    if (socket_->isListening())
        receiveListened();
    else
        receiveBytes(socket_->getData());
}

void NetworkTerminalWindow::setListening(bool listening) {
    // Whatever the socket was doing ends at once; the new mode starts from a closed socket.
    socket_->close();
    // Clearing the target makes listen() bind again even when the endpoint is unchanged. Clearing
    // announced_ forgets the previous mode's clients.
    listenTarget_.clear();
    announced_.clear();
    applySettings();
    showSettings();
    storeExtras();
}

// Listens on the endpoint in the boxes, unless the socket already does: a change of another
// setting (a mode, the echo) keeps the clients connected.
void NetworkTerminalWindow::listen() {
    const QString address = ListenAddress(addressBox_->text());
    const QString port = portNumberBox_->text().trimmed();
    const QString target =
        QString::number(protocolList_->currentIndex()) + u'|' + address + u'|' + port;
    // A mode or echo change reaches here with the same target while Listening, so the socket and
    // its clients stay as they are.
    if (socket_->state() != SocketService::Listening || target != listenTarget_) {
        socket_->close();
        announced_.clear();
        listenTarget_ = target;
        listenRetryTicks_ = 0;
        // With no port nothing is bound, but the target is still kept. The next tick sees the
        // socket Closed and tries again through applySettings.
        if (!port.isEmpty()) {
            socket_->setProtocol(protocolList_->currentIndex());
            socket_->listenOn(address, port);
        }
    }
    updateRecord();
}

// The status tick while listening: the status, and a new try now and then on an address that
// could not be bound.
void NetworkTerminalWindow::showListenStatus() {
    const int state = socket_->state();
    // listen() resets the retry count. With kListenRetryTicks at 6, a bind that ends in Error is
    // retried about every six ticks, roughly 3 s. Calls from peersChanged count as ticks too.
    if (state == SocketService::Error && ++listenRetryTicks_ >= kListenRetryTicks)
        listenTarget_.clear(); // the next try binds again
    // A Closed socket fails the Listening test in listen(), so it is bound again even when the
    // target matches.
    if (state == SocketService::Closed || listenTarget_.isEmpty())
        applySettings();
    const QStringList peers = socket_->peers();
    // The address shown comes from the box, not the socket, so an empty box shows 127.0.0.1.
    setStatusText(ListenStatusText(protocolList_->currentIndex(),
                                   ListenAddress(addressBox_->text()), socket_->remotePort(),
                                   socket_->state(), peers),
                  ListenStatusToolTip(protocolList_->currentIndex(), peers));
    // The error reason appears only while the socket is in Error and is cleared otherwise.
    setStatusReason(socket_->state() == SocketService::Error ? socket_->errorString() : QString());
}

// What came while listening, in arrival order. On TCP the console notes each client's first
// data, its leaving, and a client refused or dropped; the notes are the console's own, never
// bytes of a client's.
void NetworkTerminalWindow::receiveListened() {
    const bool tcp = socket_->protocol() == SocketService::Tcp;
    QByteArray bytes;
    // Before each note, the bytes gathered so far go to the console, so notes and data keep their
    // arrival order. std::exchange also empties the buffer.
    const auto note = [&](const QString& peer, ClientEvent event) {
        if (!bytes.isEmpty())
            receiveBytes(std::exchange(bytes, {}));
        addNote(ClientNote(peer, event));
    };
    for (const SocketArrival& arrival : socket_->takeArrivals()) {
        switch (arrival.kind) {
        case SocketArrival::Kind::Data:
            // A TCP peer's first data announces it. UDP peers are never announced.
            if (tcp && !announced_.contains(arrival.peer)) {
                announced_.append(arrival.peer);
                note(arrival.peer, ClientEvent::Connected);
            }
            bytes += arrival.data;
            break;
        case SocketArrival::Kind::Left:
            // Left is noted only for an announced peer, so a client that never sent data leaves
            // without a note.
            if (tcp && announced_.removeOne(arrival.peer))
                note(arrival.peer, ClientEvent::Left);
            break;
        case SocketArrival::Kind::Refused:
            note(arrival.peer, ClientEvent::Refused);
            break;
        case SocketArrival::Kind::Dropped:
            // Refused and Dropped are noted on either protocol. A dropped peer is forgotten, so it
            // would be announced again if it returned.
            announced_.removeOne(arrival.peer);
            note(arrival.peer, ClientEvent::Dropped);
            break;
        }
    }
    // Bytes that follow the last note are delivered here.
    if (!bytes.isEmpty())
        receiveBytes(bytes);
}

void NetworkTerminalWindow::writeChannelExtras(QJsonObject& json) const {
    NetworkExtrasSettings settings;
    settings.listen = listenAction_->isChecked();
    // AddNetworkExtras writes the key only when listening is on.
    AddNetworkExtras(settings, json);
}

void NetworkTerminalWindow::readChannelExtras(const QJsonObject& json) {
    // Unlike in loadRecord, no blocker is used, so a value that changes the check runs
    // setListening.
    listenAction_->setChecked(NetworkExtrasFromJson(json).listen);
}

bool NetworkTerminalWindow::sendData(const QByteArray& sendData, QString* error) {
    return socket_->sendData(sendData, error);
}

qint64 NetworkTerminalWindow::pendingOutput() const {
    return socket_->pendingOutput();
}

void NetworkTerminalWindow::discardPendingOutput() {
    socket_->discardOutput();
}

bool NetworkTerminalWindow::sendsDatagrams() const {
    return socket_->protocol() == SocketService::Udp;
}

QString NetworkTerminalWindow::transferRefusal() const {
    // Both the live socket and the chosen protocol are checked, so picking UDP refuses transfers
    // even before the socket has switched.
    if (sendsDatagrams() || protocolList_->currentIndex() == SocketService::Udp)
        return QStringLiteral("File transfers need a channel that carries every byte in order; "
                              "UDP does not. Use a TCP terminal or a serial port.");
    // Checked after UDP, so a UDP listener gets the UDP message.
    if (listenAction_->isChecked())
        return QStringLiteral("A listening terminal may have several clients. Transfer files "
                              "over a connecting TCP terminal or a serial port.");
    return QString();
}

void NetworkTerminalWindow::clearChannelBuffers() {
    // The data returned is not used; this only empties what the socket holds.
    socket_->getData();
}

void NetworkTerminalWindow::closeChannel() {
    // The timer stops first, so no later tick can reopen the socket after the close.
    statusTimer_->stop();
    socket_->close();
}

void OpenNetworkTerminal(TerminalHost& host, const QString& key) {
    const QStringList fields = TerminalRecordFields(host, key, RecordKind::Ethernet);
    // An empty field list means there is no usable record, and no window is created.
    if (!fields.isEmpty())
        (new NetworkTerminalWindow(host, key))->openFromRecord(fields);
}
