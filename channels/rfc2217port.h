#pragma once

#include "channels/rfc2217.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

class QTcpSocket;
class QTimer;

// A serial port on an RFC 2217 server (ser2net and the like), spoken to over one Telnet
// connection. The port's settings, output lines and break are kept here and sent whenever
// they change and again each time the server agrees to the COM-PORT option, so a reconnected
// port is set up as before. The host may be a name: QTcpSocket looks it up asynchronously and
// nothing here ever waits.
//
// What the server says back is kept for the status bar (trouble()): whether it took the
// COM-PORT option at all (a plain Telnet or TCP server refuses or never answers, and then no
// setting reaches the port), the settings it reports, line errors it notifies, and whether it
// has paused our output (FLOWCONTROL-SUSPEND); paused output waits here until it resumes.
class Rfc2217Port : public QObject {
    Q_OBJECT
public:
    // Output waiting for the server (paused) or for the socket beyond this is refused.
    static constexpr qint64 kMaxPending = 4 * 1024 * 1024;
    // A server that has not answered the COM-PORT option this long after connecting does not
    // offer it.
    static constexpr int kAgreementMs = 3000;
    // A setting the server has not reported back this long after it was sent counts as what
    // the server reported before.
    static constexpr int kAnswerMs = 1000;
    // A closed connection still sending its last output, or waiting for the server to end it,
    // is dropped after this long, as a serial driver gives up draining on close.
    static constexpr int kCloseWaitMs = 30000;

    enum class Agreement { Waiting, Agreed, Refused, Unanswered };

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
    // What the server made of the COM-PORT option on this connection.
    Agreement agreement() const { return agreement_; }
    // The server has paused our output (FLOWCONTROL-SUSPEND) and not resumed it yet.
    bool outputSuspended() const { return suspended_; }
    // The line errors the server last notified ("break, framing error"); empty when none.
    QString lineErrors() const { return lineErrors_; }
    // What is wrong with the connected port, for the status bar; empty when nothing is.
    QString trouble() const;

    // Sends `data` (escaped) to the server; false when not connected or kMaxPending would be
    // passed.
    bool write(const QByteArray& data);
    qint64 pending() const;
    // Output the last lost connection dropped (bytes not sent); 0 after open().
    qint64 lostOutput() const { return lostOutput_; }
    // Drops output that waits here and asks the server to purge its transmit buffer.
    void discardOutput();
    // Asks the server to purge its receive buffer.
    void discardInput();

signals:
    void connected();
    void dataArrived(const QByteArray& data);
    void inputLinesChanged(int lines);
    void outputWritten();
    // agreement(), reportedSettings(), outputSuspended() or lineErrors() changed.
    void serverStateChanged();
    // The connection could not be made or ended; the port is closed now.
    void lost(const QString& reason);

private:
    void makeSocket();
    void onConnected();
    void onReadyRead();
    void onFailure();
    void handle(const Rfc2217::Command& command);
    void handleComPort(const QByteArray& value);
    void setAgreement(Agreement agreement);
    void noAnswer();
    void clearReported();
    void noteReport(int part); // 0 speed, 1 parity, 2 data bits, 3 stop bits
    void sendSetup();
    void sendCommand(const QByteArray& bytes); // only once the server took the COM-PORT option
    void flushQueued();
    void finishConnection(QTcpSocket* old);

    QTcpSocket* socket_ = nullptr; // child; a new one for each connection
    QSet<QTcpSocket*> closing_;    // closed connections still finishing (on their own)
    QTimer* agreementTimer_ = nullptr;
    QTimer* answerTimer_ = nullptr; // runs from a settings change until kAnswerMs passed
    Rfc2217::Decoder decoder_;
    QString host_;
    quint16 port_ = 0;
    bool open_ = false;
    bool everConnected_ = false; // this open's connection came up
    Agreement agreement_ = Agreement::Waiting;
    bool suspended_ = false;
    QString lineErrors_;
    qint64 lostOutput_ = 0;
    quint32 sentWill_ = 0; // options we offered (bit per option < 32)
    quint32 sentDo_ = 0;
    QByteArray queued_; // escaped output held while the server has paused it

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
    bool answered_[4] = {}; // each part reported since the settings last changed
};
