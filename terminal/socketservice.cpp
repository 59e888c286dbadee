/*
 * Gives SocketService behaviour that never opens a socket: the setup calls do nothing, the state
 * stays Closed (0), sendData refuses without filling in a reason, getData and the remote address
 * come back empty, and protocol and port read 0.
 */
#include "terminal/socketservice.h"

// Placeholder until the socket service lands: nothing ever connects.
class SocketService::Private {};

SocketService::SocketService(QObject* parent) : QObject(parent), d(nullptr) {}
SocketService::~SocketService() = default;
void SocketService::setProtocol(int) {}
int SocketService::protocol() const { return 0; }
void SocketService::connectTo(const QString&, const QString&) {}
void SocketService::close() {}
bool SocketService::sendData(const QByteArray&, QString*) { return false; }
QByteArray SocketService::getData() { return QByteArray(); }
int SocketService::state() const { return Closed; }
QString SocketService::remoteHostIP() const { return QString(); }
int SocketService::remotePort() const { return 0; }
