#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QSocketNotifier;

// Closes a window, through its ordinary close path, when the process receives SIGTERM,
// SIGINT or SIGHUP (POSIX; elsewhere it does nothing). The signal handler only writes a byte
// into a pipe; the window is closed from the event loop, after any modal dialog that is open
// has been closed as if cancelled. One instance at a time; the
// previous handlers come back when it is destroyed.
class SignalCloser : public QObject {
    Q_OBJECT
public:
    explicit SignalCloser(QWidget* window, QObject* parent = nullptr);
    ~SignalCloser() override;

signals:
    // A signal arrived; the window is closed right after this.
    void closing();

private:
    void closeWindow();

    QPointer<QWidget> window_;
    QSocketNotifier* notifier_ = nullptr;
    int pipe_[2] = {-1, -1};
};
