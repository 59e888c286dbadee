/*
 * Network terminal window on one client socket. The constructor places the protocol, address and
 * port fields and the line-end lists, wires every edit to ApplySettings, and starts a 500 ms timer
 * that calls ShowSettings. ApplySettings checks the endpoint and, once it is complete, closes the
 * socket, sets the protocol and connects. ShowSettings is both the status display and the
 * connection policy: it closes the socket on error or after too many peer-closing ticks, and calls
 * ApplySettings whenever it reads Closed, so a closed socket is retried on every tick.
 * closeChannel stops the timer, which ends these retries.
 */
#include "terminal/frmwinsock.h"

#include "app/mdimain.h"
#include "app/navigator.h"
#include "app/onelinebox.h"
#include "model/terminalrecord.h"
#include "terminal/consoleview.h"
#include "terminal/endpoint.h"
#include "terminal/lineend.h"
#include "terminal/socketservice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalBlocker>
#include <QTimer>

namespace {

constexpr int kConsoleTopTwips = 1380;
constexpr int kStatusIntervalMs = 500;

} // namespace

// Maps states 0 to 9 to their texts; for example 7 gives "Connected". Anything outside that range
// gives an empty string rather than indexing past the table.
QString SocketStateText(int state) {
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
    if (state < 0 || state > 9)
        return QString();
    return QString::fromLatin1(texts[state]);
}

frmWinsock::frmWinsock(mdiMain& main, const QString& tag, QWidget* parent)
    : ConsoleWindow(main, tag, kConsoleTopTwips, parent) {
    setObjectName(QStringLiteral("frmWinsock"));
    sckTerminal_ = new SocketService(this);
    sckTerminal_->setObjectName(QStringLiteral("sckTerminal"));

    // Labels have a fixed width of 1020 twips. The label text also becomes the accessible name of
    // the control it labels.
    auto addLabel = [this](const char* name, const QString& text, int left, int top,
                           QWidget* buddy) {
        auto* label = new QLabel(text, fraSettings());
        label->setObjectName(QLatin1String(name));
        label->setBuddy(buddy);
        buddy->setAccessibleName(text);
        placeInFrame(label, left, top, 1020, 255);
    };
    cmbProtocol_ = new QComboBox(fraSettings());
    cmbProtocol_->setObjectName(QStringLiteral("cmbProtocol"));
    placeInFrame(cmbProtocol_, 1140, 180, 1515, 315);
    addLabel("lblProtocol", QStringLiteral("Protocol:"), 120, 240, cmbProtocol_);
    txtIpAddress_ = new QLineEdit(fraSettings());
    txtIpAddress_->setObjectName(QStringLiteral("txtIpAddress"));
    placeInFrame(txtIpAddress_, 1140, 540, 1455, 285);
    addLabel("lblIpAddress", QStringLiteral("IP Address:"), 120, 600, txtIpAddress_);
    txtPortNumber_ = new QLineEdit(fraSettings());
    txtPortNumber_->setObjectName(QStringLiteral("txtPortNumber"));
    KeepOneLine(txtIpAddress_);
    KeepOneLine(txtPortNumber_);
    placeInFrame(txtPortNumber_, 1140, 900, 1455, 285);
    addLabel("lblPort", QStringLiteral("Port number:"), 120, 960, txtPortNumber_);
    // TX and RX line-end lists go in the second column, 360 twips apart, with their labels 60
    // twips lower.
    for (int i = 0; i < 2; ++i) {
        placeInFrame(cmbMode(i), 3540, 180 + 360 * i, 1575, 315);
        placeInFrame(lblMode(i), 2760, 240 + 360 * i, 780, 255);
    }
    placeInFrame(chkLocalEcho(), 3540, 960, 1095, 255);

    QWidget* order[] = {cmbProtocol_, txtIpAddress_,  txtPortNumber_, cmbMode(0),
                        cmbMode(1),   chkLocalEcho(), view()};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(cmbProtocol_, &QComboBox::currentIndexChanged, this, &frmWinsock::ApplySettings);
    // textChanged fires on every keystroke. ApplySettings' guards keep an empty address or port
    // from reaching the socket.
    connect(txtIpAddress_, &QLineEdit::textChanged, this, &frmWinsock::ApplySettings);
    connect(txtPortNumber_, &QLineEdit::textChanged, this, &frmWinsock::ApplySettings);
    for (int i = 0; i < 2; ++i)
        connect(cmbMode(i), &QComboBox::currentIndexChanged, this, &frmWinsock::ApplySettings);
    connect(chkLocalEcho(), &QCheckBox::toggled, this, &frmWinsock::ApplySettings);
    connect(sckTerminal_, &SocketService::dataArrival, this, &frmWinsock::onDataArrival);

    // The tick runs from construction on, so status updates and reconnect attempts need no further
    // start call.
    tmrStatus_ = new QTimer(this);
    tmrStatus_->setObjectName(QStringLiteral("tmrRefresh1"));
    tmrStatus_->setInterval(kStatusIntervalMs);
    connect(tmrStatus_, &QTimer::timeout, this, &frmWinsock::ShowSettings);
    tmrStatus_->start();
}

void frmWinsock::loadRecord(const QStringList& fields) {
    setWindowTitle(fields.at(EthernetField::Name));
    {
        // Refills the protocol list with signals blocked, so the list change itself does not call
        // ApplySettings.
        const QSignalBlocker blocker(cmbProtocol_);
        cmbProtocol_->clear();
        cmbProtocol_->addItems({QStringLiteral("TCP"), QStringLiteral("UDP")});
        cmbProtocol_->setCurrentIndex(-1);
    }
    // With signals live, each setter below can call ApplySettings. In a window whose fields start
    // empty, the port number's setText is the first change that finds protocol, address and port
    // all filled.
    selectEntry(cmbProtocol_, fields.at(EthernetField::Protocol));
    txtIpAddress_->setText(fields.at(EthernetField::IpAddress));
    txtPortNumber_->setText(fields.at(EthernetField::PortNumber));
    fillModeList(cmbMode(0));
    selectEntry(cmbMode(0), fields.at(EthernetField::ModeTx));
    fillModeList(cmbMode(1));
    selectEntry(cmbMode(1), fields.at(EthernetField::ModeRx));
    chkLocalEcho()->setChecked(RecordInteger(fields.at(EthernetField::LocalEcho), 0) == 1);
    ShowSettings();
    view()->clear();
    view()->setFocus();
}

void frmWinsock::ApplySettings() {
    // Each guard returns without touching the socket, so an incomplete or rejected endpoint leaves
    // the current connection as it is.
    if (cmbProtocol_->currentIndex() < 0)
        return;
    const QString address = txtIpAddress_->text().trimmed();
    if (address.isEmpty())
        return;
    const QString port = txtPortNumber_->text().trimmed();
    if (port.isEmpty())
        return;
    if (!ValidateEndpoint(address, port, true, this))
        return;
    // The old socket is closed before the protocol changes and the new connection starts.
    sckTerminal_->close();
    // Passes the list position as the protocol: 0 for TCP and 1 for UDP, the order in which
    // loadRecord fills the list.
    sckTerminal_->setProtocol(cmbProtocol_->currentIndex());
    sckTerminal_->connectTo(address, port);
    UpdateRecord();
}

void frmWinsock::ShowSettings() {
    const int protocol = sckTerminal_->protocol();
    // Only a protocol that matches Tcp or Udp gets a prefix; any other value leaves the status
    // starting at the address.
    const QString prefix = protocol == SocketService::Tcp   ? QStringLiteral("TCP,")
                           : protocol == SocketService::Udp ? QStringLiteral("UDP,")
                                                            : QString();
    const int state = sckTerminal_->state();
    bool closeMark = false;
    // Any state from Closed through Connected resets the peer-closing count.
    if (state >= SocketService::Closed && state <= SocketService::Connected) {
        peerClosingTicks_ = 0;
    } else if (state == SocketService::PeerClosing) {
        closeMark = peerClosingTicks_ >= kPeerClosingTicksAllowed;
        if (!closeMark)
            ++peerClosingTicks_;
    } else if (state == SocketService::Error) {
        closeMark = true;
    }
    const QString stateText = SocketStateText(state);
    // The text is built from the state read at the start of this tick, so a socket closed just
    // below still shows its earlier state.
    const QString text = prefix + sckTerminal_->remoteHostIP() + u',' +
                         QString::number(sckTerminal_->remotePort()) + u',' + stateText;
    if (closeMark)
        sckTerminal_->close();
    // Tests the state read before any close above, so a socket closed in this tick is reconnected
    // only on a later tick that reads Closed.
    if (state == SocketService::Closed)
        ApplySettings();
    setStatusText(text);
}

void frmWinsock::UpdateRecord() {
    // Fields in order: kind, title, protocol, address, port, TX mode, RX mode and echo flag,
    // followed by the geometry fields. Address and port are stored as typed, without trimming.
    QStringList fields{kEthernetKind,
                       windowTitle(),
                       entryText(cmbProtocol_),
                       txtIpAddress_->text(),
                       txtPortNumber_->text(),
                       entryText(cmbMode(0)),
                       entryText(cmbMode(1)),
                       chkLocalEcho()->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
    fields.append(geometryFields());
    storeRecord(fields);
}

void frmWinsock::onDataArrival() {
    receiveBytes(sckTerminal_->getData());
}

bool frmWinsock::TerminalSend(const QByteArray& sendData, QString* error) {
    return sckTerminal_->sendData(sendData, error);
}

bool frmWinsock::sendToChannel(const QByteArray& data) {
    return sckTerminal_->sendData(data);
}

void frmWinsock::ClearChannelBuffers() {
    // Reads and discards whatever data is waiting; nothing goes to the console.
    sckTerminal_->getData();
}

void frmWinsock::closeChannel() {
    // Stopping the tick matters: otherwise the next tick would read Closed and connect again.
    tmrStatus_->stop();
    sckTerminal_->close();
}

void OpenNetworkTerminal(mdiMain& main, const QString& key) {
    // An empty field list means no network record was found for the key, and no window is created.
    const QStringList fields = TerminalRecordFields(main, key, RecordKind::Ethernet);
    if (!fields.isEmpty())
        (new frmWinsock(main, key))->openFromRecord(fields);
}
