#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QSerialPort;

// A serial port as the terminal windows and the Open port dialog use it: a port number
// (COMn, 1 to 255), a settings text such as "9600,N,8,1", a handshake 0 to 3, input one
// byte at a time, and a signal whenever received bytes wait. Failing calls return false
// with a readable reason in `error` (when given).
class SerialPortService : public QObject {
    Q_OBJECT
public:
    explicit SerialPortService(QObject* parent = nullptr);
    ~SerialPortService() override;

    // The speeds the service accepts, ascending.
    static const QList<int>& AcceptedSpeeds();
    // The device COMn stands for on this system ("/dev/ttyUSB0", or "COM3" on Windows);
    // empty when there is none.
    static QString DeviceForPort(int commPort);

    bool setCommPort(int commPort, QString* error = nullptr); // 1..255; fails while open
    int commPort() const;

    // "speed,P,data,stop" with parity N, O, E, M or S; an unaccepted speed fails, also while
    // the port is closed.
    bool setSettings(const QString& settings, QString* error = nullptr);
    QString settings() const;

    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both.
    bool setHandshaking(int handshaking, QString* error = nullptr);
    int handshaking() const;

    bool open(QString* error = nullptr); // fails when the device is missing or held elsewhere
    // Why the last open failed, for the user ("permission denied: ...", "in use by ...", "no
    // such device"); empty after an open that worked.
    QString openProblem() const;
    // True when the last open failed on a device that is there but refused: this user may not
    // open it, or another program holds it.
    bool openRefused() const;
    void close();
    bool isOpen() const;

    int inBufferCount() const;   // received bytes waiting
    QByteArray input();          // one received byte, or empty when none waits
    int inputByte();             // the same without the array: 0..255, or -1 when none waits
    QByteArray takeInput();      // every waiting byte at once
    void discardInput();         // InBufferCount = 0
    void discardOutput();        // OutBufferCount = 0
    bool output(const QByteArray& data, QString* error = nullptr); // fails when closed

signals:
    // New received bytes are waiting (raised once per arrival, whatever is still unread).
    void dataReceived();
    // The open port failed (the device went away); the port is closed now.
    void portLost();

private:
    class Private;
    Private* d;
};
