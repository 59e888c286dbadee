#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A pair of connected pseudo-terminals made by socat: what is written to one end can be read
// at the other. `portEnd()` is for the program under test (link it as COMn); the test drives
// `farEnd()` with writeFar / readFar.
struct termios;

// The line settings a device has now, read through a descriptor of its own (refused where the
// device is held exclusively against the caller). False when it cannot be read.
bool ReadDeviceTermios(const QString& device, termios* tio);

class SocatPty {
public:
    SocatPty();
    ~SocatPty();

    bool start(int timeoutMs = 5000); // false when socat is missing or the links never appear
    void stop();                      // ends socat; both ends go away

    QString portEnd() const { return dir_.path() + QStringLiteral("/port"); }
    QString farEnd() const { return dir_.path() + QStringLiteral("/far"); }

    // The far end, opened raw and non-blocking on first use.
    bool writeFar(const QByteArray& data);
    // Reads at the far end until `count` bytes came or `timeoutMs` passed, processing Qt
    // events meanwhile.
    QByteArray readFar(int count, int timeoutMs = 3000);
    // Whatever the far end holds now.
    QByteArray drainFar(int settleMs = 50);

private:
    bool openFar();

    QTemporaryDir dir_;
    QProcess socat_;
    int farFd_ = -1;
};
