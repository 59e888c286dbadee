/*
 * Gives the service a body with no port behind it. Every setter, open and output returns false
 * without filling the error, and queries return empty text, zero or port 1. The close and discard
 * calls do nothing. Private holds nothing and d stays null.
 */
#include "terminal/serialportservice.h"

// Placeholder until the serial port service lands: no port exists.
class SerialPortService::Private {};

SerialPortService::SerialPortService(QObject* parent) : QObject(parent), d(nullptr) {}
SerialPortService::~SerialPortService() = default;
const QList<int>& SerialPortService::AcceptedSpeeds() {
    static const QList<int> speeds;
    return speeds;
}
QString SerialPortService::DeviceForPort(int) { return QString(); }
bool SerialPortService::setCommPort(int, QString*) { return false; }
// Reports port 1 whatever setCommPort was given, since that call stores nothing.
int SerialPortService::commPort() const { return 1; }
bool SerialPortService::setSettings(const QString&, QString*) { return false; }
QString SerialPortService::settings() const { return QString(); }
bool SerialPortService::setHandshaking(int, QString*) { return false; }
int SerialPortService::handshaking() const { return 0; }
bool SerialPortService::open(QString*) { return false; }
void SerialPortService::close() {}
bool SerialPortService::isOpen() const { return false; }
int SerialPortService::inBufferCount() const { return 0; }
QByteArray SerialPortService::input() { return QByteArray(); }
void SerialPortService::discardInput() {}
void SerialPortService::discardOutput() {}
bool SerialPortService::output(const QByteArray&, QString*) { return false; }
