/*
 * The constructor makes a non-blocking pipe, points the handler at its write end and installs the
 * handler for three signals, saving the handlers it replaces. A socket notifier on the read end
 * calls closeWindow from the event loop, and the destructor restores the saved handlers before
 * closing the pipe.
 */
#include "app/signalclose.h"

#include <QApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
volatile sig_atomic_t writeEnd = -1;
struct sigaction previous[3];

// errno is saved and restored because the write may change it under the code the signal
// interrupted.
void OnSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    if (writeEnd >= 0) [[maybe_unused]]
        const auto written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalCloser::SignalCloser(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    if (::pipe(pipe_) != 0)
        return;
    // Non-blocking, so the handler never stalls on a full pipe and the draining read ends once the
    // pipe is empty.
    for (const int fd : pipe_) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalCloser::closeWindow);
    writeEnd = pipe_[1];

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
}

SignalCloser::~SignalCloser() {
    if (pipe_[0] < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    writeEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void SignalCloser::closeWindow() {
    char buffer[64];
    // Draining every byte lets several signals end in one close.
    while (::read(pipe_[0], buffer, sizeof buffer) > 0) {
    }
    // A modal dialog or message box that is open goes first, as if cancelled, so that the
    // window does not unload underneath it.
    for (int i = 0; i < 16; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == window_)
            break;
        modal->close();
    }
    emit closing();
    if (window_)
        window_->close();
}

#else

SignalCloser::SignalCloser(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}
SignalCloser::~SignalCloser() = default;
void SignalCloser::closeWindow() {}

#endif
