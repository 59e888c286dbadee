#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSerialPort;

// A serial port as the terminal windows and the Open port dialog use it: a port number
// (COMn, 1 to 255), a settings text such as "9600,N,8,1", a handshake 0 to 3, input one
// byte at a time, and a signal whenever received bytes wait. Failing calls return false
// with a readable reason in `error` (when given).
//
// A COM number may stand for a port on an RFC 2217 server (see model/portlinks.h). Such a
// port behaves as a local one behind the same calls, with these differences: open() starts
// the connection and returns true at once (the server's name is looked up asynchronously; no
// call waits), the port counts as open from then on and connecting() says whether the
// connection is still being made; output is refused meanwhile, with the reason, as on a
// closed port. A connection that cannot be made or ends is a lost port (portLost, with the
// reason in openProblem() and the output it dropped in lostOutput()), and deviceAvailable()
// says "try again" only every kRemoteRetryMs so a watch does not hammer the server. The input
// lines are what the server reports; what else the server says back is in serverTrouble()
// (serverStateChanged). A COMn.rfc2217 file that names no server fails the open with what is
// wrong with it.
class SerialPortService : public QObject {
    Q_OBJECT
public:
    explicit SerialPortService(QObject* parent = nullptr);
    ~SerialPortService() override;

    // The speeds offered in lists, ascending. Any other whole number from 1 up is taken as
    // well; the driver decides at open whether the device can run at it.
    static const QList<int>& ListedSpeeds();
    // The device COMn stands for on this system ("/dev/ttyUSB0", or "COM3" on Windows);
    // empty when there is none.
    // A remote port reads "rfc2217://host:port".
    static QString DeviceForPort(int commPort);
    static inline const QString kRemotePrefix = QStringLiteral("rfc2217://");
    // The folders to watch while COMn's device is gone, as a change in one may bring it back:
    // the ports folder (COMn linked anew) and each folder on the way to the device. None for a
    // port on a server.
    static QStringList DeviceFolders(int commPort);
    static constexpr int kRemoteRetryMs = 2500;

    bool setCommPort(int commPort, QString* error = nullptr); // 1..255; fails while open
    int commPort() const;

    // "speed,P,data,stop" with parity N, O, E, M or S and a whole-number speed. While the port
    // is open a setting the driver refuses fails and the previous settings stay; while it is
    // closed the driver's verdict comes at open.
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
    // How the programs that hold a refused device are named ("name (PID n)" each); DeviceHolders
    // unless replaced. Looking costs a walk through every program's open files, so it is done
    // once when a device is found held, not again while the same device stays held.
    using HolderLookup = std::function<QStringList(const QString& device)>;
    void setHolderLookup(HolderLookup lookup);
    void close();
    bool isOpen() const;
    // The open port is on an RFC 2217 server.
    bool isRemote() const;
    // A remote port whose connection is still being made (isOpen() is true meanwhile).
    bool connecting() const;
    // What the server of a connected remote port reported of its settings,
    // "speed,P,data,stop" with a part empty until reported; empty for a local port.
    QString serverSettings() const;
    // What is wrong with a connected remote port as its server tells (it does not offer RFC
    // 2217, runs at other settings than asked, paused our output, reports line errors); empty
    // when nothing is, and for a local port.
    QString serverTrouble() const;
    // The bytes of output the last lost connection to a server dropped; 0 after an open.
    qint64 lostOutput() const;

    // The output lines as asked for: both asserted unless the user says otherwise, applied at
    // every open (a closed port keeps the wish and returns true). RTS is left to the driver
    // while the handshake includes RTS/CTS (false). A device without control lines (a pty)
    // keeps the wish and returns false; nothing else changes.
    bool setDataTerminalReady(bool on);
    bool dataTerminalReady() const;
    bool setRequestToSend(bool on);
    bool requestToSend() const;
    bool handshakeDrivesRts() const;

    // The input lines now, a mix of InputLine bits; -1 when the port is closed or the device
    // has no control lines.
    enum InputLine { Cts = 1, Dsr = 2, Dcd = 4, Ri = 8 };
    int inputLines() const;
    // While on and the port is open, the input lines are read every kLinePollMs and a change
    // is signalled (inputLinesChanged). Off costs nothing.
    static constexpr int kLinePollMs = 40;
    void setWatchingInputLines(bool on);
    bool watchingInputLines() const;

    // Holds a break for `milliseconds`, then ends it by itself (breakEnded); false when the
    // port is closed, a break is already on or the device refuses.
    bool sendBreak(int milliseconds, QString* error = nullptr);
    bool breakActive() const;

    // Whether the device COMn stands for is there now (for a watch after the port was lost).
    bool deviceAvailable() const;

    int inBufferCount() const;   // received bytes waiting
    QByteArray input();          // one received byte, or empty when none waits
    int inputByte();             // the same without the array: 0..255, or -1 when none waits
    QByteArray takeInput();      // every waiting byte at once
    // InBufferCount = 0 (and a server purges its receive buffer).
    void discardInput();
    // OutBufferCount = 0, the driver's queue dropped as well (and a server purges its transmit
    // buffer).
    void discardOutput();
    // Fails when closed, and on a remote port that is not connected.
    bool output(const QByteArray& data, QString* error = nullptr);
    // Bytes given to output() not on the line yet: waiting to be written to the device, or in
    // the driver's queue.
    qint64 outBufferCount() const;

signals:
    // New received bytes are waiting (raised once per arrival, whatever is still unread).
    void dataReceived();
    // The open port failed (the device went away); the port is closed now.
    void portLost();
    // The input lines changed (or became unreadable: -1) while watched.
    void inputLinesChanged(int lines);
    void breakEnded();
    // Some of the output was written to the device (outBufferCount went down).
    void outputWritten();
    // The connection to a remote port's server is up.
    void connected();
    // serverTrouble() or serverSettings() may have changed.
    void serverStateChanged();

private:
    class Private;
    Private* d;
};
