#include "channels/socketservice.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

constexpr qint64 kTcpReadBufferBytes = 256 * 1024;
// What a TCP socket is given of the output at a time; the rest waits in the service, where
// discardOutput() can still drop it.
constexpr qint64 kTcpWriteChunkBytes = 32 * 1024;

// A dotted quad of decimal parts 0 to 255, nothing else: no names (a lookup could stall the
// window for seconds), no shortened or octal forms.
bool ParseIpv4(const QString& text, quint32* address) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9')
                return false;
        }
        const uint number = part.toUInt();
        if (number > 255)
            return false;
        value = (value << 8) | number;
    }
    *address = value;
    return true;
}

// A whole number 0 to 65535 in plain decimal digits.
bool ParsePort(const QString& text, quint16* port) {
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const uint number = text.toUInt();
    if (number > 65535)
        return false;
    *port = quint16(number);
    return true;
}

} // namespace

class SocketService::Private {
public:
    explicit Private(SocketService* owner) : q(owner) {}

    // The endpoint texts as the status shows them (trimmed), and what they hold.
    struct Endpoint {
        bool hostOk = false;
        bool portOk = false;
        quint32 address = 0;
        quint16 port = 0;
    };
    Endpoint takeEndpoint(const QString& hostText, const QString& portText);
    void discardSocket();
    void discardListener();
    void stateArrived(QAbstractSocket::SocketState socketState);
    void errorArrived(QAbstractSocket::SocketError code);
    // Moves waiting output into the TCP socket while it holds less than a chunk; false when the
    // socket refused it (the state is Error then).
    bool feedSocket(QString* error = nullptr);

    SocketService* q;
    int protocol = Tcp;
    int state = Closed;
    QString remoteHost;
    int remotePort = 0;
    QAbstractSocket* socket = nullptr; // child of the service while it lives
    SocketListener* listener = nullptr; // the same, while listening
    bool listening = false;
    QString errorText;
    QByteArray waiting; // TCP output not given to the socket yet, from waitingFrom on
    qsizetype waitingFrom = 0;
};

SocketService::Private::Endpoint SocketService::Private::takeEndpoint(const QString& hostText,
                                                                   const QString& portText) {
    Endpoint endpoint;
    remoteHost = hostText.trimmed();
    endpoint.portOk = ParsePort(portText.trimmed(), &endpoint.port);
    remotePort = endpoint.portOk ? endpoint.port : 0;
    endpoint.hostOk = ParseIpv4(remoteHost, &endpoint.address);
    return endpoint;
}

void SocketService::Private::discardListener() {
    if (!listener)
        return;
    SocketListener* old = listener;
    listener = nullptr;
    old->disconnect(q);
    old->stop(); // the address is free again at once
    old->deleteLater(); // it may be inside one of its own signals right now
}

bool SocketService::Private::feedSocket(QString* error) {
    while (socket && waitingFrom < waiting.size() && socket->bytesToWrite() < kTcpWriteChunkBytes) {
        const qsizetype size = qMin<qsizetype>(kTcpWriteChunkBytes, waiting.size() - waitingFrom);
        if (socket->write(waiting.constData() + waitingFrom, size) != size) {
            if (error)
                *error = QStringLiteral("Sending failed: %1").arg(socket->errorString());
            state = Error;
            return false;
        }
        waitingFrom += size;
    }
    if (waitingFrom == waiting.size()) {
        waiting.clear();
        waitingFrom = 0;
    } else if (waitingFrom > waiting.size() / 2) {
        waiting.remove(0, waitingFrom);
        waitingFrom = 0;
    }
    return true;
}

void SocketService::Private::discardSocket() {
    waiting.clear();
    waitingFrom = 0;
    if (!socket)
        return;
    QAbstractSocket* old = socket;
    socket = nullptr;
    old->disconnect(q);
    old->abort();
    // The socket may be inside one of its own signals right now.
    old->deleteLater();
}

void SocketService::Private::stateArrived(QAbstractSocket::SocketState socketState) {
    // Once the peer ended the connection or an error came, only our close leaves that state.
    if (state == PeerClosing || state == Error)
        return;
    switch (socketState) {
    case QAbstractSocket::HostLookupState:
        state = ResolvingHost;
        break;
    case QAbstractSocket::ConnectingState:
        state = Connecting;
        break;
    case QAbstractSocket::ConnectedState:
        state = protocol == Udp ? Open : Connected;
        break;
    case QAbstractSocket::ClosingState:
    case QAbstractSocket::UnconnectedState:
        if (state == Connected)
            state = PeerClosing;
        break;
    default:
        break;
    }
}

void SocketService::Private::errorArrived(QAbstractSocket::SocketError code) {
    if (state == PeerClosing || state == Error)
        return;
    state = code == QAbstractSocket::RemoteHostClosedError && state == Connected ? PeerClosing
                                                                                 : Error;
}

SocketService::SocketService(QObject* parent) : QObject(parent), d(new Private(this)) {}

SocketService::~SocketService() {
    delete d->listener;
    if (d->socket) {
        d->socket->disconnect(this);
        d->socket->abort();
    }
    delete d;
}

void SocketService::setProtocol(int protocol) {
    d->protocol = protocol == Udp ? Udp : Tcp;
}

int SocketService::protocol() const {
    return d->protocol;
}

void SocketService::connectTo(const QString& hostText, const QString& portText) {
    close();
    const Private::Endpoint endpoint = d->takeEndpoint(hostText, portText);
    const quint32 address = endpoint.address;
    const quint16 portNumber = endpoint.port;
    if (!endpoint.portOk || !endpoint.hostOk) {
        d->state = Error;
        return;
    }
    d->remoteHost = QHostAddress(address).toString();

    QAbstractSocket* socket;
    if (d->protocol == Udp) {
        socket = new QUdpSocket(this);
    } else {
        socket = new QTcpSocket(this);
        // Read at most this much from the system per arrival: a fast peer then waits in TCP
        // flow control instead of piling megabytes into one getData() call, which keeps each
        // arrival short and the memory bounded.
        socket->setReadBufferSize(kTcpReadBufferBytes);
    }
    d->socket = socket;
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState s) { d->stateArrived(s); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError code) { d->errorArrived(code); });
    connect(socket, &QIODevice::readyRead, this, &SocketService::dataArrival);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        d->feedSocket();
        emit outputWritten();
    });
    d->state = Connecting;
    socket->connectToHost(QHostAddress(address), portNumber);
}

void SocketService::listenOn(const QString& addressText, const QString& portText) {
    close();
    d->listening = true;
    const Private::Endpoint endpoint = d->takeEndpoint(addressText, portText);
    const quint32 address = endpoint.address;
    const quint16 portNumber = endpoint.port;
    const bool portOk = endpoint.portOk;
    if (!endpoint.hostOk) {
        d->state = Error;
        d->errorText = QStringLiteral("\"%1\" is no IPv4 address").arg(d->remoteHost);
        return;
    }
    d->remoteHost = QHostAddress(address).toString();
    if (!portOk) {
        d->state = Error;
        d->errorText = QStringLiteral("the port number is no whole number 0 to 65535");
        return;
    }
    auto* listener = new SocketListener(d->protocol == Udp, this);
    if (!listener->listen(QHostAddress(address), portNumber, &d->errorText)) {
        delete listener;
        d->state = Error;
        return;
    }
    d->listener = listener;
    d->remotePort = listener->port();
    connect(listener, &SocketListener::arrived, this, &SocketService::dataArrival);
    connect(listener, &SocketListener::outputWritten, this, &SocketService::outputWritten);
    connect(listener, &SocketListener::peersChanged, this, &SocketService::peersChanged);
    d->state = Listening;
}

bool SocketService::isListening() const {
    return d->listening;
}

QStringList SocketService::peers() const {
    return d->listener ? d->listener->peers() : QStringList();
}

QString SocketService::errorString() const {
    return d->errorText;
}

QList<SocketArrival> SocketService::takeArrivals() {
    return d->listener ? d->listener->takeArrivals() : QList<SocketArrival>();
}

void SocketService::close() {
    d->discardSocket();
    d->discardListener();
    d->listening = false;
    d->errorText.clear();
    d->state = Closed;
}

bool SocketService::sendData(const QByteArray& data, QString* error) {
    if (d->listening) {
        if (d->listener)
            return d->listener->send(data, error);
        if (error)
            *error = QStringLiteral("The socket is not listening.");
        return false;
    }
    const int wanted = d->protocol == Udp ? Open : Connected;
    if (!d->socket || d->state != wanted || d->socket->state() != QAbstractSocket::ConnectedState) {
        if (error)
            *error = QStringLiteral("The socket is not connected.");
        return false;
    }
    if (data.isEmpty())
        return true;
    if (d->protocol == Tcp) {
        d->waiting += data;
        return d->feedSocket(error);
    }
    if (d->socket->write(data) != data.size()) {
        if (error)
            *error = QStringLiteral("Sending failed: %1").arg(d->socket->errorString());
        // A refused send is a socket error like any other, also where the socket raises none:
        // a UDP socket whose peer answered "port unreachable" only fails its next write.
        d->state = Error;
        return false;
    }
    return true;
}

qint64 SocketService::pendingOutput() const {
    if (d->listener)
        return d->listener->pendingOutput();
    return d->socket ? d->waiting.size() - d->waitingFrom + d->socket->bytesToWrite() : 0;
}

void SocketService::discardOutput() {
    d->waiting.clear();
    d->waitingFrom = 0;
}

QByteArray SocketService::getData() {
    if (d->listener) {
        QByteArray data;
        for (const SocketArrival& arrival : d->listener->takeArrivals())
            data += arrival.data;
        return data;
    }
    if (!d->socket)
        return QByteArray();
    auto* udp = qobject_cast<QUdpSocket*>(d->socket);
    if (!udp)
        return d->socket->readAll();
    QByteArray data;
    while (udp->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp->receiveDatagram();
        if (!datagram.isValid())
            break;
        data += datagram.data();
    }
    return data;
}

int SocketService::state() const {
    return d->state;
}

QString SocketService::remoteHostIP() const {
    return d->remoteHost;
}

int SocketService::remotePort() const {
    return d->remotePort;
}
