/*
 * Lets a test drive the ptylines preload library from the process it runs in. Settings travel
 * through environment variables, which the library reads on every call, and pty state travels
 * through per-pty files in this object's temporary folder. statePath turns a device into its state
 * file. setInputs changes only the input lines, under the file lock. The getters read a copy under
 * that lock without writing it back. RelaunchWithPtyLines re-runs the test binary with the library
 * preloaded, so the rest can take effect.
 */
#include "common/ptylines.h"

#include "common/ptylines/ptylines_state.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

PtyLines::PtyLines() = default;

PtyLines::~PtyLines() {
    // Clears the variables only when they name this folder, so destroying an older object leaves a
    // newer object's enable() in force; refuseSpeed(0) also unsets any refused speed.
    if (qgetenv(PTYLINES_DIR_VARIABLE) == QFile::encodeName(folder())) {
        disable();
        refuseSpeed(0);
    }
}

QString PtyLines::libraryPath() {
    return QStringLiteral(VARNEL_PTYLINES_LIBRARY);
}

bool PtyLines::loaded() {
    return ::dlsym(RTLD_DEFAULT, "varnel_ptylines_marker") != nullptr;
}

void PtyLines::enable() {
    qputenv(PTYLINES_DIR_VARIABLE, QFile::encodeName(folder()));
}

void PtyLines::disable() {
    qunsetenv(PTYLINES_DIR_VARIABLE);
}

void PtyLines::refuseSpeed(int baudRate) {
    if (baudRate > 0)
        qputenv(PTYLINES_REFUSE_SPEED_VARIABLE, QByteArray::number(baudRate));
    else
        qunsetenv(PTYLINES_REFUSE_SPEED_VARIABLE);
}

QString PtyLines::statePath(const QString& device) const {
    // Links are resolved, so a link to the device with major 136 and minor 5 leads to
    // <folder>/pts5; a missing path or a device outside majors 136 to 143 gives an empty string.
    const QString target = QFileInfo(device).canonicalFilePath();
    struct stat status {};
    if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &status) != 0 ||
        !S_ISCHR(status.st_mode))
        return QString();
    const int pts = PtyLinesPtsNumber(major(status.st_rdev), minor(status.st_rdev));
    if (pts < 0)
        return QString();
    return folder() + QStringLiteral("/pts") + QString::number(pts);
}

bool PtyLines::setInputs(const QString& device, int tiocmBits) {
    const QString path = statePath(device);
    if (path.isEmpty())
        return false;
    PtyLinesState state{};
    const int fd = PtyLinesStateBegin(QFile::encodeName(path).constData(), 1, &state);
    if (fd < 0)
        return false;
    // The input bits come from tiocmBits and every other bit, such as the program's DTR and RTS,
    // is kept; any non-input bits in tiocmBits are dropped.
    state.lines = (state.lines & ~quint32(PTYLINES_INPUT_LINES)) |
                  (quint32(tiocmBits) & quint32(PTYLINES_INPUT_LINES));
    return PtyLinesStateFinish(fd, &state) == 0;
}

bool PtyLines::read(const QString& device, PtyLinesState* state) const {
    const QString path = statePath(device);
    if (path.isEmpty())
        return false;
    // Opened without create, so a pty the library never touched fails here; finishing with a null
    // state unlocks without writing.
    const int fd = PtyLinesStateBegin(QFile::encodeName(path).constData(), 0, state);
    if (fd < 0)
        return false;
    PtyLinesStateFinish(fd, nullptr);
    return true;
}

int PtyLines::lines(const QString& device) const {
    PtyLinesState state{};
    return read(device, &state) ? int(state.lines) : -1;
}

int PtyLines::breakCount(const QString& device) const {
    PtyLinesState state{};
    return read(device, &state) ? int(state.breakCount) : -1;
}

bool PtyLines::breakOn(const QString& device) const {
    PtyLinesState state{};
    return read(device, &state) && state.breakOn != 0;
}

qint64 PtyLines::lastBreakMs(const QString& device) const {
    PtyLinesState state{};
    return read(device, &state) ? qint64(state.lastBreakMs) : -1;
}

int PtyLines::lineSetCount(const QString& device) const {
    PtyLinesState state{};
    return read(device, &state) ? int(state.lineSetCount) : -1;
}

bool RelaunchWithPtyLines(int argc, char** argv) {
    if (PtyLines::loaded())
        return true;
    const QByteArray library = QFile::encodeName(PtyLines::libraryPath());
    const QByteArray preload = qgetenv("LD_PRELOAD");
    // Asked for before and still not loaded: running again would only loop.
    if (!QFileInfo::exists(PtyLines::libraryPath()) || preload.split(':').contains(library) ||
        preload.split(' ').contains(library))
        return false;
    // Puts the library first and keeps whatever was preloaded before it.
    qputenv("LD_PRELOAD", preload.isEmpty() ? library : library + ':' + preload);
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(nullptr);
    ::execv("/proc/self/exe", arguments.data());
    // execv returns only on failure; LD_PRELOAD is put back so the failed attempt leaves the
    // environment as it was.
    if (preload.isEmpty())
        qunsetenv("LD_PRELOAD");
    else
        qputenv("LD_PRELOAD", preload);
    return false;
}
