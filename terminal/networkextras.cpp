/*
 * Holds the stateless helpers for a network terminal's listen mode. They store and read the listen
 * flag in the terminal's JSON, pick the address to bind, and compose the listening status text,
 * its tooltip and the console's client notes. NetworkTerminalWindow calls them from its status
 * tick and from its arrival handling, and the data flows one way from socket state into text.
 */
#include "terminal/networkextras.h"

#include "channels/socketservice.h"
#include "terminal/networkterminalwindow.h"

namespace {

const QString kListen = QStringLiteral("listen");
const QString kLocalHost = QStringLiteral("127.0.0.1");
const QString kEveryInterface = QStringLiteral("0.0.0.0");
constexpr int kPeersNamed = 3;

} // namespace

void AddNetworkExtras(const NetworkExtrasSettings& settings, QJsonObject& json) {
    // Only true is written, so a terminal that connects as a client leaves no key behind.
    if (settings.listen)
        json.insert(kListen, true);
}

NetworkExtrasSettings NetworkExtrasFromJson(const QJsonObject& json) {
    NetworkExtrasSettings settings;
    // A missing key or a non-boolean value reads as false, so bad values fall back to connecting.
    settings.listen = json.value(kListen).toBool(false);
    return settings;
}

QString ListenAddress(const QString& typed) {
    const QString address = typed.trimmed();
    return address.isEmpty() ? kLocalHost : address;
}

QString ListenStatusText(int protocol, const QString& address, int port, int state,
                         const QStringList& peers) {
    const bool udp = protocol == SocketService::Udp;
    QString text = udp ? QStringLiteral("UDP listener,") : QStringLiteral("TCP server,");
    text += address == kEveryInterface ? QStringLiteral("0.0.0.0 (all interfaces)") : address;
    text += u',' + QString::number(port) + u',' + SocketStateText(state);
    if (state != SocketService::Listening)
        return text;
    if (udp)
        return text + (peers.isEmpty() ? QStringLiteral(",no datagram yet")
                                       : QStringLiteral(",answering ") + peers.first());
    if (peers.isEmpty())
        return text + QStringLiteral(",no clients");
    text += u',' + QString::number(peers.size()) +
            (peers.size() == 1 ? QStringLiteral(" client: ") : QStringLiteral(" clients: "));
    // Example: with 5 peers, the first 3 are named and the text ends " and 2 more". With 3 or
    // fewer peers, all are named and no count follows.
    text += peers.mid(0, kPeersNamed).join(QStringLiteral(", "));
    if (peers.size() > kPeersNamed)
        text += QStringLiteral(" and %1 more").arg(peers.size() - kPeersNamed);
    return text;
}

QString ListenStatusToolTip(int protocol, const QStringList& peers) {
    if (peers.isEmpty())
        return QString();
    const QString title = protocol == SocketService::Udp ? QStringLiteral("Answering:")
                                                         : QStringLiteral("Clients:");
    return title + u'\n' + peers.join(u'\n');
}

QString ClientNote(const QString& peer, ClientEvent event) {
    const char* what = "";
    switch (event) {
    case ClientEvent::Connected:
        what = " connected";
        break;
    case ClientEvent::Left:
        what = " left";
        break;
    case ClientEvent::Refused:
        what = " refused: the server has its most clients";
        break;
    case ClientEvent::Dropped:
        what = " dropped: it does not read what is sent";
        break;
    }
    // The note is bracketed so it stands apart from received bytes, e.g. "[client <peer> left]".
    return QStringLiteral("[client ") + peer + QLatin1String(what) + u']';
}
