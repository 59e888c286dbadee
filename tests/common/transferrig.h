#pragma once

// What the transfer tests and benchmarks share: one of lrzsz's programs (sx, rx, sb, rb, sz,
// rz) run with its standard input and output on a device, such as the far end of a SocatPty;
// a transfer pump wired to a SerialPortService the way a terminal window wires it; files in
// memory to send and to receive into.

#include "transfer/transferengine.h"
#include "transfer/transferpump.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

class SerialPortService;

// One of lrzsz's programs with a device for its line: its standard input and output are pipes
// that this object copies to and from the device. lrzsz on a terminal of its own flushes the
// terminal's queues (after each answer and at exit), which on a pty drops bytes a real line
// would have carried: an answer not yet read by the other side, a block that came quickly.
class LrzszPeer : public QObject {
public:
    ~LrzszPeer() override;

    // Runs `command` (program and arguments) in `folder`, its line on `device`.
    bool start(const QString& device, const QStringList& command, const QString& folder);
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    // True when it ended on its own with exit code 0 within `timeoutMs`.
    bool waitForSuccess(int timeoutMs = 30000);
    // What it said on stderr (its progress and complaints).
    QByteArray messages();
    void kill();

private:
    void fromDevice();
    void toDevice();

    QProcess process_;
    int fd_ = -1;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    QByteArray pending_; // for the device
};

// The pump's channel is the port's output; what the port receives goes to the pump, and the
// pump hears when the port's queue goes down.
TransferPump::Channel PortChannel(SerialPortService& port);
void ConnectPump(SerialPortService& port, TransferPump& pump);

TransferSource MemorySource(const QString& name, const QByteArray& bytes, qint64 modified = 0);

// Keeps what a receiving engine writes, file by file.
struct MemorySink {
    QStringList names;
    QList<QByteArray> files;
    QList<bool> complete;

    TransferSink sink();
};
