#pragma once

#include "terminal/rfc2217.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;

// A serial port on an RFC 2217 server (ser2net and the like), spoken to over one Telnet
// connection. The port's settings, output lines and break are kept here and sent whenever
// they change and again each time the server agrees to the COM-PORT option, so a reconnected
// port is set up as before. The host may be a name: QTcpSocket looks it up asynchronously and
// nothing here ever waits.
class Rfc2217Port : public QObject {
    Q_OBJECT
public:
    // Output waiting for the connection (or for the socket) beyond this is refused.
    static constexpr qint64 kMaxPending = 4 * 1024 * 1024;

    explicit Rfc2217Port(QObject* parent = nullptr);
    ~Rfc2217Port() override;

    // Starts connecting; the port is open (isOpen) from here until close() or a loss.
    void open(const QString& host, quint16 port);
    void close();
    bool isOpen() const { return open_; }
    bool isConnected() const; // the TCP connection is up
    QString server() const;   // "host:port"

    void setLineSettings(int speed, QChar parity, int dataBits, const QString& stopBits);
    void setHandshaking(int handshaking); // 0..3, see Rfc2217::FlowControlOf
    void setDataTerminalReady(bool on);
    void setRequestToSend(bool on); // not sent while the handshake drives RTS
    void setBreak(bool on);

    // The input lines as the server last reported them (SerialPortService::InputLine bits);
    // -1 before the first report of this connection.
    int inputLines() const { return inputLines_; }
    // The settings the server reported back, "speed,P,data,stop" with a part empty until
    // reported.
    QString reportedSettings() const;

    // Queues `data` (escaped) for the server; false when closed or kMaxPending would be passed.
    bool write(const QByteArray& data);
    qint64 pending() const;
    void discardOutput();

signals:
    void connected();
    void dataArrived(const QByteArray& data);
    void inputLinesChanged(int lines);
    void outputWritten();
    // The connection could not be made or ended; the port is closed now.
    void lost(const QString& reason);

private:
    void makeSocket();
    void onConnected();
    void onReadyRead();
    void onFailure();
    void handle(const Rfc2217::Command& command);
    void handleComPort(const QByteArray& value);
    void sendSetup();
    void sendCommand(const QByteArray& bytes); // only once the server took the COM-PORT option
    void flushQueued();

    QTcpSocket* socket_ = nullptr; // child; a new one for each connection
    Rfc2217::Decoder decoder_;
    QString host_;
    quint16 port_ = 0;
    bool open_ = false;
    bool everConnected_ = false; // this open's connection came up
    bool comPortAgreed_ = false;
    quint32 sentWill_ = 0; // options we offered (bit per option < 32)
    quint32 sentDo_ = 0;
    QByteArray queued_; // escaped output given before the connection was up

    int speed_ = 9600;
    QChar parity_ = u'N';
    int dataBits_ = 8;
    QString stopBits_ = QStringLiteral("1");
    int handshaking_ = 0;
    bool dtr_ = true;
    bool rts_ = true;
    bool breakOn_ = false;
    int inputLines_ = -1;

    quint32 reportedSpeed_ = 0;
    QChar reportedParity_;
    int reportedDataBits_ = 0;
    QString reportedStopBits_;
};
