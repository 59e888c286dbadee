#pragma once

#include <QString>
#include <QTemporaryDir>

struct PtyLinesState;

// The control lines and break of ptys as the ptylines preload library (common/ptylines/)
// keeps them, in a state folder of this object's own. The library acts only while enable()d
// and only in a process that loaded it (see RelaunchWithPtyLines). Devices are named by path
// or by a link to one; anything that is no pty slave has no state.
class PtyLines {
public:
    PtyLines();  // makes the temporary state folder
    ~PtyLines(); // turns the library off again when this folder is the one it uses

    static QString libraryPath(); // the built library
    static bool loaded();         // whether this process has the library loaded

    void enable();  // the library works in this folder from now on
    void disable(); // every call passes through unchanged again
    // Setting this speed (bit/s) on a pty fails from now on, as on a driver that cannot make
    // it; 0 accepts every speed again.
    void refuseSpeed(int baudRate);

    QString folder() const { return dir_.path(); }

    // Sets the inputs (TIOCM_CTS, TIOCM_DSR, TIOCM_CAR, TIOCM_RNG) the program reads from the
    // pty behind `device` to exactly `tiocmBits`; the outputs it set stay. False when
    // `device` is no pty or the state cannot be written.
    bool setInputs(const QString& device, int tiocmBits);

    // What the library holds for the pty behind `device`; -1 (false for breakOn) while it
    // holds nothing, before the first call on that pty.
    int lines(const QString& device) const; // TIOCM_* bits, inputs and outputs
    int breakCount(const QString& device) const;
    bool breakOn(const QString& device) const;
    qint64 lastBreakMs(const QString& device) const;
    int lineSetCount(const QString& device) const;

private:
    QString statePath(const QString& device) const; // empty when `device` is no pty slave
    bool read(const QString& device, PtyLinesState* state) const;

    QTemporaryDir dir_;
};

// For a test's main(): when the library is not loaded, runs this test binary again with the
// library in LD_PRELOAD and the same arguments (and so does not return). True when the library
// is loaded already; false when the binary could not be run again.
bool RelaunchWithPtyLines(int argc, char** argv);
