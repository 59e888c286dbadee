/*
 * Drives one numbered COM port through either a local QSerialPort or, when the number stands for
 * an RFC 2217 server, an Rfc2217Port. The remoteMode flag, set at each open, picks which of the
 * two the calls reach. Settings, handshake, DTR and RTS are kept in Private and applied to
 * whichever backend is open, or at the next open. Bytes received by either backend gather in one
 * buffer that is read out through an offset. Control-line and break calls go through lineCall so
 * device errors they raise do not end the port. Only a vanished device or a lost server connection
 * closes the port and emits portLost.
 */
#include "channels/serialportservice.h"

#include "channels/portlinks.h"
#include "channels/portproblem.h"
#include "channels/rfc2217port.h"
#include "model/inipath.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>

#include <climits>
#include <utility>

#if defined(Q_OS_WIN)
#include <QSerialPortInfo>
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace {

// Every byte value followed by a NUL: input() hands out one-byte arrays that point into this
// table, so reading a byte allocates nothing and the array still reads as a C string.
struct ByteTable {
    // 256 pairs: byte i is at 2*i and its terminating NUL at 2*i+1.
    char bytes[512];
    ByteTable() {
        for (int i = 0; i < 256; ++i) {
            bytes[2 * i] = char(i);
            bytes[2 * i + 1] = 0;
        }
    }
};

const ByteTable& Bytes() {
    // Built on first use and shared by every service; it is never written after construction.
    static const ByteTable table;
    return table;
}

// Drop consumed input from the front of the buffer once it is the larger part.
constexpr qsizetype kCompactThreshold = 64 * 1024;

QString PortLabel(int commPort, const QString& device) {
    const QString name = QStringLiteral("COM%1").arg(commPort);
    // Gives "COM3" alone, or "COM3 (device)" when the device name says more than the number.
    if (device.isEmpty() || device == name)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, device);
}

QSerialPort::Parity ParityFromLetter(QChar letter) {
    switch (letter.unicode()) {
    case 'O':
        return QSerialPort::OddParity;
    case 'E':
        return QSerialPort::EvenParity;
    case 'M':
        return QSerialPort::MarkParity;
    case 'S':
        return QSerialPort::SpaceParity;
    // N and any other letter give no parity. setSettings only stores N, O, E, M and S.
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits StopBitsFromText(const QString& text) {
    if (text == QLatin1String("2"))
        return QSerialPort::TwoStop;
    if (text == QLatin1String("1.5"))
        return QSerialPort::OneAndHalfStop;
    // Any text other than "2" or "1.5" gives one stop bit.
    return QSerialPort::OneStop;
}

// Whether the device behind an open port has gone: the far end of a pty closed, a USB adapter
// pulled. Such a device reads as end of file (or EIO) for ever after.
bool DeviceGone(QSerialPort* port) {
#if defined(Q_OS_UNIX)
    pollfd entry{};
    entry.fd = port->handle();
    entry.events = POLLIN;
    // The zero timeout keeps poll from blocking. Only hangup, error or an invalid descriptor
    // counts as gone; readable data alone does not.
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    // Elsewhere a read or write error never counts as a vanished device, and only ResourceError
    // ends the port.
    Q_UNUSED(port);
    return false;
#endif
}

void SetError(QString* error, const QString& text) {
    // Every caller may pass a null `error` when it needs no text.
    if (error)
        *error = text;
}

} // namespace

// Holds all state of a SerialPortService. It is created with the service, and both backends are
// created once here as children of the service.
class SerialPortService::Private {
public:
    explicit Private(SerialPortService* owner)
        : q(owner), port(new QSerialPort(owner)), remote(new Rfc2217Port(owner)) {}

    // Open (or, for a remote port, connecting) through whichever backend this open used.
    bool isOpen() const { return remoteMode ? remote->isOpen() : port->isOpen(); }
    bool openRemote(const QString& server);
    void remoteLost(const QString& reason);

    bool applyLineSettings(QString* error);
    bool applyHandshaking(QString* error);
    bool needsOwnFlowFlags() const { return handshaking == 1 || handshaking == 3; }
    bool setOwnFlowFlags(QString* error);
    void readArrived();
    void appendInput(const QByteArray& bytes); // received bytes, from either backend
    void errorArrived(QSerialPort::SerialPortError code);
    // Drops unread input from either backend and resets the read offset together with the buffer.
    void dropInput() {
        rx.clear();
        rxPos = 0;
    }
    // Control-line calls on a device without the lines fail with an error that is no loss;
    // such a call runs with errors ignored and cleared afterwards.
    template <typename Call>
    bool lineCall(Call call);
    void applyOutputLines();
    int readInputLines();
    void pollInputLines();
    void endBreak();

    SerialPortService* q;
    QSerialPort* port; // child of the service
    // The port on an RFC 2217 server (child of the service), used instead of `port` while
    // remoteMode: from an open of a COM number that stands for a server until the next open.
    Rfc2217Port* remote;
    bool remoteMode = false;
    // Restarted at each remote open and each loss. deviceAvailable uses it to space out new tries
    // to a server.
    QElapsedTimer remoteTried; // since the last connection to the server was started or lost
    int commPort = 1;
    int speed = 9600;
    QChar parity = u'N';
    int dataBits = 8;
    QString stopBits = QStringLiteral("1");
    int handshaking = 0;
    bool dtr = true;
    bool rts = true;
    bool watchingLines = false;
    int shownLines = -2; // the lines last signalled; -2 before the first reading
    QTimer* linePoll = nullptr;
    QTimer* breakTimer = nullptr;
    // Set only for the length of a lineCall. errorArrived ignores errors raised while it is set.
    bool inLineCall = false;
    QString openProblem; // why the last open failed
    SerialPortService::HolderLookup holderLookup = DeviceHolders;
    QString heldDevice; // the device the last open found held by others, and who they were
    QStringList holders;
    bool openRefused = false;
    // Received bytes not handed out yet: rx[rxPos..]. An offset keeps input() O(1).
    QByteArray rx;
    qsizetype rxPos = 0;
};

bool SerialPortService::Private::applyLineSettings(QString* error) {
    // The setters run in order and stop at the first failure, so errorString() describes that
    // setter. On a closed port QSerialPort keeps the values for open().
    const bool ok = port->setBaudRate(speed) && port->setParity(ParityFromLetter(parity)) &&
                    port->setDataBits(QSerialPort::DataBits(dataBits)) &&
                    port->setStopBits(StopBitsFromText(stopBits));
    if (!ok)
        SetError(error, QStringLiteral("The settings cannot be applied to %1: %2")
                            .arg(PortLabel(commPort, port->portName()), port->errorString()));
    return ok;
}

bool SerialPortService::Private::applyHandshaking(QString* error) {
    // Indexed by handshaking, which setHandshaking keeps within 0 to 3. "Both" maps to hardware
    // control here; setOwnFlowFlags adds XON/XOFF to it.
    static const QSerialPort::FlowControl kFlow[] = {
        QSerialPort::NoFlowControl, QSerialPort::SoftwareControl, QSerialPort::HardwareControl,
        QSerialPort::HardwareControl};
    if (!port->setFlowControl(kFlow[handshaking])) {
        SetError(error, QStringLiteral("The handshake cannot be applied to %1: %2")
                            .arg(PortLabel(commPort, port->portName()), port->errorString()));
        return false;
    }
    // Changing the flow control can leave RTS as the driver set it, so the stored RTS is applied
    // again whenever the handshake no longer drives it.
    if (port->isOpen() && !q->handshakeDrivesRts())
        lineCall([this] { return port->setRequestToSend(rts); });
    // The device flags need an open handle. A closed port gets them in open() right after it
    // opens.
    if (needsOwnFlowFlags() && port->isOpen())
        return setOwnFlowFlags(error);
    return true;
}

// What QSerialPort cannot say itself, set on the device: it knows one flow control at a time,
// so "both" adds XON/XOFF to RTS/CTS; and its XON/XOFF also sets IXANY on POSIX (any byte
// from the device resumes our output), which lets a device that goes on talking after XOFF
// be overrun. XON/XOFF here is IXON and IXOFF alone.
bool SerialPortService::Private::setOwnFlowFlags(QString* error) {
#if defined(Q_OS_WIN)
    // Read-modify-write of the device control block keeps every other field as the driver set it.
    // XON/XOFF is turned on both ways for handshake 1 and 3.
    HANDLE handle = port->handle();
    DCB dcb;
    ZeroMemory(&dcb, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle, &dcb)) {
        if (handshaking == 3) {
            dcb.fOutxCtsFlow = TRUE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        }
        dcb.fOutX = TRUE;
        dcb.fInX = TRUE;
        if (SetCommState(handle, &dcb))
            return true;
    }
#elif defined(Q_OS_UNIX)
    const int fd = port->handle();
    termios tio{};
    // IXON and IXOFF go on and IXANY off for handshake 1 and 3. CRTSCTS is added for "both" only
    // where the system defines it.
    if (::tcgetattr(fd, &tio) == 0) {
        tio.c_iflag |= IXON | IXOFF;
        tio.c_iflag &= ~tcflag_t(IXANY);
#ifdef CRTSCTS
        if (handshaking == 3)
            tio.c_cflag |= CRTSCTS;
#endif
        if (::tcsetattr(fd, TCSANOW, &tio) == 0)
            return true;
    }
#endif
    // Reached when getting or setting the device state failed, and on a platform that is neither
    // Windows nor Unix.
    SetError(error, QStringLiteral("The handshake cannot be applied to %1.")
                        .arg(PortLabel(commPort, port->portName())));
    return false;
}

void SerialPortService::Private::readArrived() {
    // An empty read appends nothing and signals nothing.
    if (port->bytesAvailable() > 0)
        appendInput(port->readAll());
}

void SerialPortService::Private::appendInput(const QByteArray& bytes) {
    // When everything has been read, the new bytes replace the buffer, so its old memory goes and
    // the offset starts at 0.
    if (rxPos >= rx.size()) {
        rx = bytes;
        rxPos = 0;
    } else {
        // Compacting only when read bytes are at least 64 KiB and at least half the buffer keeps
        // the copying rare. Each compaction moves no more than the unread half.
        if (rxPos >= kCompactThreshold && rxPos * 2 >= rx.size()) {
            rx.remove(0, rxPos);
            rxPos = 0;
        }
        rx.append(bytes);
    }
    // An empty chunk onto a fully read buffer signals nothing.
    if (rxPos < rx.size())
        emit q->dataReceived();
}

void SerialPortService::Private::remoteLost(const QString& reason) {
    // The service closes both backends first. The reason is kept for openProblem(), and the retry
    // wait in deviceAvailable starts over.
    q->close();
    openProblem = reason;
    remoteTried.start();
    emit q->portLost();
}

bool SerialPortService::Private::openRemote(const QString& server) {
    QString host;
    quint16 number = 0;
    Rfc2217::ParseServer(server, &host, &number);
    // remoteMode stays set after this open, and after a loss, until the next open chooses a
    // backend again.
    remoteMode = true;
    openProblem.clear();
    openRefused = false;
    dropInput();
    // The settings are stored in the Rfc2217Port before it connects. They are not sent now, since
    // nothing is agreed yet, and go out in sendSetup once the server takes the COM-PORT option.
    remote->setLineSettings(speed, parity, dataBits, stopBits);
    remote->setHandshaking(handshaking);
    remote->setDataTerminalReady(dtr);
    remote->setRequestToSend(rts);
    remote->open(host, number);
    remoteTried.start();
    // No timer is started for a server, which reports its lines itself. The one reading gives -1
    // until the first report, and since shownLines is -2 that -1 is signalled at once.
    if (watchingLines) {
        shownLines = -2;
        pollInputLines();
    }
    // The open counts as done while the connection is still being made. A failure to connect
    // arrives later through lost and remoteLost.
    return true;
}

void SerialPortService::Private::errorArrived(QSerialPort::SerialPortError code) {
    // Only a vanished device ends the port. Everything else (a pty refusing modem-line calls
    // with ENOTTY, a framing error, a timeout) leaves it open: the next operation reports it.
    // A hung-up device shows as a read or write error on some systems, and QSerialPort would
    // keep reporting it for ever.
    if (!port->isOpen() || inLineCall)
        return;
    // A resource error always ends the port. A read or write error ends it only when poll shows
    // the device gone.
    const bool lost = code == QSerialPort::ResourceError ||
                      ((code == QSerialPort::ReadError || code == QSerialPort::WriteError) &&
                       DeviceGone(port));
    if (!lost)
        return;
    // close() leaves openProblem alone, so the reason set next is what openProblem() returns after
    // portLost.
    q->close();
    openProblem = QStringLiteral("the device went away");
    emit q->portLost();
}

template <typename Call>
bool SerialPortService::Private::lineCall(Call call) {
    // A closed port makes every line call fail without calling it.
    if (!port->isOpen())
        return false;
    inLineCall = true;
    // Clearing first keeps an older error from failing this call. Clearing afterwards keeps a line
    // error from staying on the port for later operations.
    port->clearError();
    bool ok = call();
    // A call can return true and still leave an error on the port; both must be clean for success.
    ok = ok && port->error() == QSerialPort::NoError;
    port->clearError();
    inLineCall = false;
    return ok;
}

void SerialPortService::Private::applyOutputLines() {
    // Failures are ignored: a device without control lines still opens and works.
    lineCall([this] { return port->setDataTerminalReady(dtr); });
    if (!q->handshakeDrivesRts())
        lineCall([this] { return port->setRequestToSend(rts); });
}

int SerialPortService::Private::readInputLines() {
    // A remote port gives -1 while closed, and the server's last report, or -1 before it, while
    // open.
    if (remoteMode)
        return remote->isOpen() ? remote->inputLines() : -1;
    QSerialPort::PinoutSignals pins;
    // A device that cannot report its lines gives -1, the same as a closed port.
    if (!lineCall([this, &pins] {
            pins = port->pinoutSignals();
            return true;
        }))
        return -1;
    int lines = 0;
    if (pins & QSerialPort::ClearToSendSignal)
        lines |= Cts;
    if (pins & QSerialPort::DataSetReadySignal)
        lines |= Dsr;
    if (pins & QSerialPort::DataCarrierDetectSignal)
        lines |= Dcd;
    if (pins & QSerialPort::RingIndicatorSignal)
        lines |= Ri;
    return lines;
}

void SerialPortService::Private::pollInputLines() {
    const int lines = readInputLines();
    // Only changes are signalled. Setting shownLines to -2 makes the next reading always differ.
    if (lines == shownLines)
        return;
    shownLines = lines;
    emit q->inputLinesChanged(lines);
}

void SerialPortService::Private::endBreak() {
    // Stopping the timer here makes breakActive() false when called early from close(). For a
    // server the break-off is sent only under an agreed connection.
    breakTimer->stop();
    if (remoteMode)
        remote->setBreak(false);
    else
        lineCall([this] { return port->setBreakEnabled(false); });
    emit q->breakEnded();
}

SerialPortService::SerialPortService(QObject* parent) : QObject(parent), d(new Private(this)) {
    d->linePoll = new QTimer(this);
    // Local input lines are polled every kLinePollMs while watched. The break timer is precise,
    // since its length is the length of the break.
    d->linePoll->setInterval(kLinePollMs);
    connect(d->linePoll, &QTimer::timeout, this, [this] { d->pollInputLines(); });
    d->breakTimer = new QTimer(this);
    d->breakTimer->setSingleShot(true);
    d->breakTimer->setTimerType(Qt::PreciseTimer);
    connect(d->breakTimer, &QTimer::timeout, this, [this] { d->endBreak(); });
    connect(d->port, &QSerialPort::readyRead, this, [this] { d->readArrived(); });
    connect(d->port, &QSerialPort::bytesWritten, this, &SerialPortService::outputWritten);
    connect(d->port, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError code) { d->errorArrived(code); });
    connect(d->remote, &Rfc2217Port::dataArrived, this,
            [this](const QByteArray& data) { d->appendInput(data); });
    connect(d->remote, &Rfc2217Port::lost, this,
            [this](const QString& reason) { d->remoteLost(reason); });
    // The reported value is not used. pollInputLines reads it again through readInputLines and
    // signals only a change, and only while lines are watched.
    connect(d->remote, &Rfc2217Port::inputLinesChanged, this, [this] {
        if (d->watchingLines)
            d->pollInputLines();
    });
    connect(d->remote, &Rfc2217Port::outputWritten, this, &SerialPortService::outputWritten);
    connect(d->remote, &Rfc2217Port::connected, this, &SerialPortService::connected);
    connect(d->remote, &Rfc2217Port::serverStateChanged, this,
            &SerialPortService::serverStateChanged);
}

SerialPortService::~SerialPortService() {
    // Cutting both backends off first keeps signals they emit while closing from reaching a
    // service that is being destroyed. The remote port is left to its own destructor, which lets a
    // live connection finish.
    d->port->disconnect(this);
    d->remote->disconnect(this);
    if (d->port->isOpen())
        d->port->close();
    delete d;
}

const QList<int>& SerialPortService::ListedSpeeds() {
    // Kept in rising order; AcceptedSpeedTexts returns them in this order.
    static const QList<int> speeds{1200,   2400,    4800,    9600,    14400,   19200,  28800,
                                   38400,  56000,   57600,   115200,  230400,  460800, 500000,
                                   576000, 921600, 1000000, 1500000, 2000000, 3000000, 4000000};
    return speeds;
}

QString SerialPortService::DeviceForPort(int commPort) {
    // Numbers outside 1 to 255 have no device on any platform.
    if (commPort < 1 || commPort > 255)
        return QString();
#if defined(Q_OS_WIN)
    return QStringLiteral("COM%1").arg(commPort);
#else
    // A link in the port links folder comes first: a symbolic link gives its target, any other
    // entry gives itself. Next comes a configured server, then the fixed table.
    const QFileInfo link(PortLinksFolder() + QDir::separator() +
                         QStringLiteral("COM%1").arg(commPort));
    if (link.isSymLink())
        return link.symLinkTarget();
    if (link.exists())
        return link.absoluteFilePath();
    const QString server = RemoteServerForPort(commPort);
    if (!server.isEmpty())
        return kRemotePrefix + server;
    struct Range {
        int first;
        const char* prefix;
    };
    // Each prefix covers 32 numbers. COM1 to COM32 map to ttyS0 to ttyS31, COM33 to COM64 to
    // ttyUSB0 to ttyUSB31, and COM65 to COM96 to ttyACM0 to ttyACM31. For example, COM34 gives
    // /dev/ttyUSB1, and COM97 and above have no device.
    static const Range kTable[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
    for (const Range& range : kTable) {
        if (commPort >= range.first && commPort < range.first + 32)
            return QLatin1String(range.prefix) + QString::number(commPort - range.first);
    }
    return QString();
#endif
}

QStringList SerialPortService::DeviceFolders(int commPort) {
#if defined(Q_OS_WIN)
    Q_UNUSED(commPort);
    return {};
#else
    // A server has no local folders. Otherwise, the folders of the port's link and of the device
    // are merged, each listed once.
    const QString device = DeviceForPort(commPort);
    if (device.startsWith(kRemotePrefix))
        return {};
    QStringList folders = LinkFolders(PortLinkPath(commPort));
    for (const QString& folder : LinkFolders(device)) {
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
#endif
}

bool SerialPortService::setCommPort(int commPort, QString* error) {
    // The number can only change while the port is closed, since the open backend belongs to the
    // current number.
    if (isOpen()) {
        SetError(error, QStringLiteral("The port number cannot change while the port is open."));
        return false;
    }
    if (commPort < 1 || commPort > 255) {
        SetError(error, QStringLiteral("Invalid port number %1.").arg(commPort));
        return false;
    }
    d->commPort = commPort;
    return true;
}

int SerialPortService::commPort() const {
    return d->commPort;
}

bool SerialPortService::setSettings(const QString& settings, QString* error) {
    // The text must be four comma-separated parts. Spaces are trimmed and parity may be lower
    // case: " 9600, e ,7, 1" is accepted as 9600,E,7,1, while "9600,N,9,1" is refused.
    const QStringList parts = settings.split(u',');
    const auto invalid = [&] {
        SetError(error, QStringLiteral("Invalid settings \"%1\".").arg(settings));
        return false;
    };
    if (parts.size() != 4)
        return invalid();
    bool ok = false;
    const int speed = parts[0].trimmed().toInt(&ok);
    // The speed is only checked to be a positive whole number. Whether the device can make it is
    // decided when it is applied.
    if (!ok || speed < 1) {
        SetError(error, QStringLiteral("Unsupported speed \"%1\".").arg(parts[0].trimmed()));
        return false;
    }
    const QString parityText = parts[1].trimmed().toUpper();
    if (parityText.size() != 1 || !QStringLiteral("NOEMS").contains(parityText))
        return invalid();
    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8)
        return invalid();
    const QString stopBits = parts[3].trimmed();
    if (stopBits != QLatin1String("1") && stopBits != QLatin1String("1.5") &&
        stopBits != QLatin1String("2"))
        return invalid();

    // The old values are saved so that a setting the open device refuses leaves the service as it
    // was.
    const int oldSpeed = d->speed;
    const QChar oldParity = d->parity;
    const int oldDataBits = d->dataBits;
    const QString oldStopBits = d->stopBits;
    d->speed = speed;
    d->parity = parityText.front();
    d->dataBits = dataBits;
    d->stopBits = stopBits;
    // A server port takes the settings without any failure here. What the server reports back
    // shows up in serverTrouble().
    if (d->remoteMode && d->remote->isOpen()) {
        d->remote->setLineSettings(speed, d->parity, dataBits, stopBits);
    } else if (d->port->isOpen()) {
        // The old values go back both in the service and, through the second apply, on the device.
        if (!d->applyLineSettings(error)) {
            d->speed = oldSpeed;
            d->parity = oldParity;
            d->dataBits = oldDataBits;
            d->stopBits = oldStopBits;
            d->applyLineSettings(nullptr);
            return false;
        }
        // QSerialPort rewrites the flags it owns; put ours back.
        if (d->needsOwnFlowFlags())
            d->setOwnFlowFlags(nullptr);
    }
    return true;
}

QString SerialPortService::settings() const {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(QString::number(d->speed), QString(d->parity), QString::number(d->dataBits),
             d->stopBits);
}

bool SerialPortService::setHandshaking(int handshaking, QString* error) {
    // Only 0 to 3 are valid, since applyHandshaking indexes kFlow with the value.
    if (handshaking < 0 || handshaking > 3) {
        SetError(error, QStringLiteral("Invalid handshake %1.").arg(handshaking));
        return false;
    }
    const int old = d->handshaking;
    d->handshaking = handshaking;
    // For a server, the change is always taken here; it is sent only once the server has agreed.
    if (d->remoteMode && d->remote->isOpen()) {
        d->remote->setHandshaking(handshaking);
        return true;
    }
    // A closed port only stores the handshake. An open one that refuses it is returned to the old
    // handshake.
    if (d->port->isOpen() && !d->applyHandshaking(error)) {
        d->handshaking = old;
        d->applyHandshaking(nullptr);
        return false;
    }
    return true;
}

int SerialPortService::handshaking() const {
    return d->handshaking;
}

void SerialPortService::setHolderLookup(HolderLookup lookup) {
    d->holderLookup = std::move(lookup);
}

QString SerialPortService::openProblem() const {
    return d->openProblem;
}

bool SerialPortService::openRefused() const {
    return d->openRefused;
}

bool SerialPortService::setDataTerminalReady(bool on) {
    // The value is stored while closed too. open() applies it through applyOutputLines, and a
    // remote open passes it to the server port.
    d->dtr = on;
    if (d->remoteMode && d->remote->isOpen()) {
        d->remote->setDataTerminalReady(on);
        return true;
    }
    if (!d->port->isOpen())
        return true;
    return d->lineCall([this] { return d->port->setDataTerminalReady(d->dtr); });
}

bool SerialPortService::dataTerminalReady() const {
    return d->dtr;
}

bool SerialPortService::setRequestToSend(bool on) {
    // The value is stored even when the handshake drives RTS and false is returned;
    // applyHandshaking applies it once the handshake goes back to 0 or 1.
    d->rts = on;
    if (handshakeDrivesRts())
        return false;
    if (d->remoteMode && d->remote->isOpen()) {
        d->remote->setRequestToSend(on);
        return true;
    }
    if (!d->port->isOpen())
        return true;
    return d->lineCall([this] { return d->port->setRequestToSend(d->rts); });
}

bool SerialPortService::requestToSend() const {
    return d->rts;
}

bool SerialPortService::handshakeDrivesRts() const {
    return d->handshaking == 2 || d->handshaking == 3;
}

int SerialPortService::inputLines() const {
    return d->readInputLines();
}

void SerialPortService::setWatchingInputLines(bool on) {
    d->watchingLines = on;
    // Setting -2 makes the next reading signalled, whatever it is.
    d->shownLines = -2;
    if (on && isOpen()) {
        // A server reports its lines by itself; only a local device is polled.
        if (!d->remoteMode)
            d->linePoll->start();
        d->pollInputLines();
    } else {
        d->linePoll->stop();
    }
}

bool SerialPortService::watchingInputLines() const {
    return d->watchingLines;
}

bool SerialPortService::sendBreak(int milliseconds, QString* error) {
    if (!isOpen()) {
        SetError(error, QStringLiteral("COM%1 is not open.").arg(d->commPort));
        return false;
    }
    if (d->breakTimer->isActive()) {
        SetError(error, QStringLiteral("A break is already being sent."));
        return false;
    }
    // The break-on for a server only goes out under an agreed connection, and the timer runs
    // either way. A local device that refuses the break starts no timer.
    if (d->remoteMode) {
        d->remote->setBreak(true);
    } else if (!d->lineCall([this] { return d->port->setBreakEnabled(true); })) {
        SetError(error, QStringLiteral("COM%1 cannot send a break.").arg(d->commPort));
        return false;
    }
    // A length of 0 or less still runs the timer for 1 ms, so every started break is ended by
    // endBreak.
    d->breakTimer->start(qMax(1, milliseconds));
    return true;
}

bool SerialPortService::breakActive() const {
    return d->breakTimer->isActive();
}

bool SerialPortService::deviceAvailable() const {
    // A server counts as available before its first try, and again kRemoteRetryMs after the last
    // try or loss.
    if (!RemoteServerForPort(d->commPort).isEmpty())
        return !d->remoteTried.isValid() || d->remoteTried.elapsed() >= kRemoteRetryMs;
    const QString device = DeviceForPort(d->commPort);
#if defined(Q_OS_WIN)
    return !device.isEmpty() && !QSerialPortInfo(device).isNull();
#else
    // canonicalFilePath is empty when the device, or the target of a link to it, does not exist.
    return !device.isEmpty() && !QFileInfo(device).canonicalFilePath().isEmpty();
#endif
}

bool SerialPortService::open(QString* error) {
    const QString device = DeviceForPort(d->commPort);
    const QString label = PortLabel(d->commPort, device);
    if (isOpen()) {
        SetError(error, QStringLiteral("%1 is already open.").arg(label));
        return false;
    }
    // Whoever holds the device is looked up again only when this open is refused anew.
    const QString lastHeld = std::exchange(d->heldDevice, QString());
    const QString server = RemoteServerForPort(d->commPort);
    // A number that stands for a server opens remotely and reports every failure later, through
    // portLost.
    if (!server.isEmpty())
        return d->openRemote(server);
    const QString remoteProblem = RemotePortProblem(d->commPort);
    if (!remoteProblem.isEmpty()) {
        d->remoteMode = false;
        d->openProblem = remoteProblem;
        d->openRefused = false;
        SetError(error,
                 QStringLiteral("COM%1 cannot be opened: %2").arg(d->commPort).arg(remoteProblem));
        return false;
    }
    d->remoteMode = false;
    // Every early failure below keeps this description of a missing device unless it sets its own;
    // success clears it.
    d->openProblem = DescribePortProblem(PortProblem::NoDevice, {}, {}, {});
    d->openRefused = false;
    if (device.isEmpty()) {
        SetError(error, QStringLiteral("COM%1 does not exist.").arg(d->commPort));
        return false;
    }
#if defined(Q_OS_WIN)
    const QString location = device;
#else
    // Open the device itself, not a link to it, so that the lock that keeps a second opener out
    // is the same whichever link leads there.
    const QString location = QFileInfo(device).canonicalFilePath();
    if (location.isEmpty()) {
        SetError(error, QStringLiteral("%1 does not exist.").arg(label));
        return false;
    }
#endif
    // Settings and handshake are applied to the closed port so they take effect as it opens. A
    // setting the driver refuses then fails the open itself.
    d->port->setPortName(location);
    d->applyLineSettings(nullptr);
    d->applyHandshaking(nullptr);
    d->dropInput();
    if (!d->port->open(QIODevice::ReadWrite)) {
        switch (d->port->error()) {
        case QSerialPort::DeviceNotFoundError:
            SetError(error, QStringLiteral("%1 does not exist.").arg(label));
            break;
        case QSerialPort::PermissionError:
            // Refused both when this user may not open the device and when another program
            // holds it; the device's own permissions tell which.
            d->openRefused = true;
            // If this user may open the device, the refusal means another program holds it;
            // otherwise the device's group is named.
            if (MayOpenDevice(location)) {
                if (lastHeld != location)
                    d->holders = d->holderLookup(location);
                d->heldDevice = location;
                d->openProblem = DescribePortProblem(PortProblem::InUse, {}, d->holders, {});
            } else {
                d->openProblem = DescribePortProblem(PortProblem::PermissionDenied,
                                                     DeviceGroup(location), {}, {});
            }
            SetError(error, QStringLiteral("%1: %2").arg(label, d->openProblem));
            return false;
        case QSerialPort::UnsupportedOperationError:
        case QSerialPort::UnknownError:
            // The device opened but its driver refused a setting (a speed it cannot make).
            d->openProblem = QStringLiteral("the device does not take %1 (%2)")
                                 .arg(settings(), d->port->errorString());
            SetError(error, QStringLiteral("%1: %2").arg(label, d->openProblem));
            return false;
        default:
            d->openProblem =
                DescribePortProblem(PortProblem::Other, {}, {}, d->port->errorString());
            SetError(error, QStringLiteral("%1 cannot be opened: %2")
                                .arg(label, d->port->errorString()));
            return false;
        }
        return false;
    }
    // The extra flow flags need the open handle, and a port that cannot take them is closed again.
    if (d->needsOwnFlowFlags() && !d->setOwnFlowFlags(error)) {
        d->port->close();
        d->openProblem = QStringLiteral("the handshake cannot be set");
        return false;
    }
    // Errors left over from the setup before the open are cleared, so they are not reported later.
    d->port->clearError();
    d->openProblem.clear();
    d->applyOutputLines();
    if (d->watchingLines) {
        d->shownLines = -2;
        d->linePoll->start();
        d->pollInputLines();
    }
    return true;
}

void SerialPortService::close() {
    d->linePoll->stop();
    // breakEnded is emitted here since endBreak will not run for a stopped timer.
    if (d->breakTimer->isActive()) {
        d->breakTimer->stop();
        emit breakEnded();
    }
    if (d->port->isOpen())
        d->port->close();
    // Called whichever backend is open; it also resets the server port's per-connection state.
    d->remote->close();
    d->dropInput();
    // The -1 for a closed port is signalled once, and only while lines are watched.
    if (d->watchingLines && d->shownLines != -1) {
        d->shownLines = -1;
        emit inputLinesChanged(-1);
    }
}

bool SerialPortService::isOpen() const {
    return d->isOpen();
}

bool SerialPortService::isRemote() const {
    // True from a remote open until it is closed or lost, whether connected yet or not.
    return d->remoteMode && d->remote->isOpen();
}

bool SerialPortService::connecting() const {
    return d->remoteMode && d->remote->isOpen() && !d->remote->isConnected();
}

QString SerialPortService::serverSettings() const {
    // Empty unless the server connection is up. While connected, unreported parts are empty.
    return d->remoteMode && d->remote->isConnected() ? d->remote->reportedSettings() : QString();
}

QString SerialPortService::serverTrouble() const {
    return d->remoteMode ? d->remote->trouble() : QString();
}

qint64 SerialPortService::lostOutput() const {
    return d->remoteMode ? d->remote->lostOutput() : 0;
}

int SerialPortService::inBufferCount() const {
    // Counts only the unread bytes after rxPos.
    return int(d->rx.size() - d->rxPos);
}

QByteArray SerialPortService::input() {
    if (d->rxPos >= d->rx.size())
        return QByteArray();
    // For byte 0x41 the array points at offset 130 of the table, where 0x41 is followed by a NUL.
    // No byte is copied.
    const quint8 byte = quint8(d->rx.at(d->rxPos++));
    return QByteArray::fromRawData(Bytes().bytes + 2 * byte, 1);
}

int SerialPortService::inputByte() {
    if (d->rxPos >= d->rx.size())
        return -1;
    // Gives 0 to 255 for a byte, and -1 when nothing is left.
    return quint8(d->rx.at(d->rxPos++));
}

QByteArray SerialPortService::takeInput() {
    // When nothing has been read yet, the whole buffer is moved out without a copy; otherwise only
    // the unread tail is copied.
    QByteArray waiting = d->rxPos == 0 ? std::move(d->rx) : d->rx.mid(d->rxPos);
    d->dropInput();
    return waiting;
}

void SerialPortService::discardInput() {
    d->dropInput();
    // For a server, the purge request is sent only under an agreed connection. A local port clears
    // its driver's input.
    if (d->remoteMode)
        d->remote->discardInput();
    if (d->port->isOpen())
        d->port->clear(QSerialPort::Input);
}

void SerialPortService::discardOutput() {
    if (d->remoteMode)
        d->remote->discardOutput();
    if (d->port->isOpen())
        d->port->clear(QSerialPort::Output);
}

bool SerialPortService::output(const QByteArray& data, QString* error) {
    if (!isOpen()) {
        SetError(error, QStringLiteral("COM%1 is not open.").arg(d->commPort));
        return false;
    }
    // A server port that is still connecting refuses output instead of queueing it.
    if (connecting()) {
        SetError(error, QStringLiteral("COM%1 is not connected: connecting to %2.")
                            .arg(d->commPort)
                            .arg(d->remote->server()));
        return false;
    }
    // Empty data succeeds once the port is usable and writes nothing.
    if (data.isEmpty())
        return true;
    if (d->remoteMode) {
        // The server port refuses data as a whole when not connected or when kMaxPending would be
        // passed.
        if (d->remote->write(data))
            return true;
        SetError(error, QStringLiteral("Sending to COM%1 failed: %2 takes no more output now.")
                            .arg(d->commPort)
                            .arg(d->remote->server()));
        return false;
    }
    // A write that took fewer bytes than given counts as a failure; the part it took still goes
    // out.
    if (d->port->write(data) != data.size()) {
        SetError(error, QStringLiteral("Sending to COM%1 failed: %2")
                            .arg(d->commPort)
                            .arg(d->port->errorString()));
        return false;
    }
    return true;
}

qint64 SerialPortService::outBufferCount() const {
    // For a server this counts the escaped bytes queued or unsent, not the bytes the caller gave.
    if (d->remoteMode)
        return d->remote->pending();
    qint64 count = d->port->bytesToWrite();
#if defined(Q_OS_UNIX)
    // The driver's own queue is output not on the line yet too (a pty reports none).
    int queued = 0;
    // TIOCOUTQ adds what the driver holds but has not sent; a failing call or a count of 0 adds
    // nothing.
    if (d->port->isOpen() && ::ioctl(d->port->handle(), TIOCOUTQ, &queued) == 0 && queued > 0)
        count += queued;
#endif
    return count;
}
