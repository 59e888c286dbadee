#pragma once

// Real terminal windows inside a real main window for the command tests: a serial terminal on
// one end of a socat pty pair, a network terminal talking to a TCP peer on 127.0.0.1.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "channels/serialportservice.h"
#include "channels/socketservice.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "dialogs/progresswindow.h"
#include "terminal/terminalwindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace fixture {

inline constexpr int kPtyCommPort = 201;

inline QString SerialRecord(int commPort, const QString& modeTx = QStringLiteral("ASCII <CR>"),
                            const QString& modeRx = QStringLiteral("ASCII <CR+LF>")) {
    return QStringLiteral("SERIAL|Pty|COM%1|9600|8|1|NONE|NONE|%2|%3|0|-1|-1|-1|-1|0")
        .arg(commPort)
        .arg(modeTx, modeRx);
}

inline QString TcpRecord(quint16 port) {
    return QStringLiteral("ETHERNET|Peer|TCP|127.0.0.1|%1|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0")
        .arg(port);
}

// Adds the record to the navigator and opens its window as the user's double-click does.
inline TerminalWindow* OpenRecord(MainWindow& main, const QString& record) {
    const QString key = main.navigator()->addTerminal(record);
    if (key.isEmpty())
        return nullptr;
    main.openTerminal(key);
    return main.terminalWindowByTag(key);
}

inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}

inline bool SerialPortOpen(TerminalWindow* window) {
    const auto* port = window ? window->findChild<SerialPortService*>() : nullptr;
    return port && port->isOpen();
}

inline bool SocketConnected(TerminalWindow* window) {
    const auto* socket = window ? window->findChild<SocketService*>() : nullptr;
    return socket && socket->state() == SocketService::Connected;
}

inline QMdiSubWindow* SubWindowOf(TerminalWindow* window) {
    return qobject_cast<QMdiSubWindow*>(window->parentWidget());
}

inline void Activate(MainWindow& main, TerminalWindow* window) {
    main.mdiArea()->setActiveSubWindow(SubWindowOf(window));
}

inline QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A named pipe in `dir` (or a link to one, `linked`): a file that blocks whoever opens it.
inline QString MakePipe(const QTemporaryDir& dir, bool linked) {
    const QString pipe = dir.filePath(QStringLiteral("pipe"));
    if (!QFileInfo::exists(pipe) && ::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        return QString();
    if (!linked)
        return pipe;
    const QString link = dir.filePath(QStringLiteral("link to pipe"));
    return QFile::link(pipe, link) ? link : QString();
}

// Bytes 0 to 255 over and over, `size` of them.
inline QByteArray Pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i % 251); // a period that does not divide the pty's chunk sizes
    return bytes;
}

// One TCP peer on 127.0.0.1 that the network terminal connects to; collects what it receives.
// The terminal may connect more than once while it applies its settings: the peer always
// talks over the newest connection.
class TcpPeer {
public:
    bool listen() { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server_.serverPort(); }
    // Waits for the terminal's connection.
    bool accept(int timeoutMs = 5000) {
        return WaitFor([this] { return adoptNewest(); }, timeoutMs);
    }
    QByteArray read(int count, int timeoutMs = 5000) {
        WaitFor(
            [&] { return adoptNewest() && received_.size() + socket_->bytesAvailable() >= count; },
            timeoutMs);
        if (socket_)
            received_ += socket_->readAll();
        const QByteArray result = received_.left(count);
        received_.remove(0, result.size());
        return result;
    }
    // Whatever arrives within `settleMs`.
    QByteArray drain(int settleMs = 200) {
        QTest::qWait(settleMs);
        if (adoptNewest())
            received_ += socket_->readAll();
        return std::exchange(received_, QByteArray());
    }
    bool write(const QByteArray& data) {
        return adoptNewest() && socket_->write(data) == data.size() && socket_->flush();
    }
    int connections() const { return connections_; }

private:
    // True when a connection is there to talk over.
    bool adoptNewest() {
        while (server_.hasPendingConnections()) {
            socket_.reset(server_.nextPendingConnection());
            socket_->setParent(nullptr);
            received_.clear();
            ++connections_;
        }
        return socket_ != nullptr;
    }

    QTcpServer server_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray received_;
    int connections_ = 0;
};

// Watches every progress window of the program through its events: what it showed when it
// appeared and when it went away, and the values the bar took meanwhile. `onValue` may act
// on the window (press Cancel) while a send runs.
class ProgressWatcher : public QObject {
public:
    struct Snapshot {
        QString title, line0, line1;
        int minimum = -1, maximum = -1, value = -1;
    };

    explicit ProgressWatcher(QWidget* mainWindow) : main_(mainWindow) {
        qApp->installEventFilter(this);
    }
    ~ProgressWatcher() override { qApp->removeEventFilter(this); }

    int shows = 0;
    int hides = 0;
    Snapshot atShow, atHide;
    QList<int> values;
    bool mainEnabledDuringSend = false; // seen enabled at any bar step
    bool progressUsableDuringSend = true;
    std::function<void(ProgressWindow*, int value)> onValue;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* progress = qobject_cast<ProgressWindow*>(object);
        if (!progress)
            return false;
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            ++shows;
            atShow = snapshot(progress);
            connect(progress->bar(), &QProgressBar::valueChanged, progress,
                    [this, progress](int value) {
                        values.append(value);
                        if (main_ && main_->isEnabled())
                            mainEnabledDuringSend = true;
                        if (!progress->isEnabled() || !progress->cancelButton()->isEnabled())
                            progressUsableDuringSend = false;
                        if (onValue)
                            onValue(progress, value);
                    });
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            ++hides;
            atHide = snapshot(progress);
        }
        return false;
    }

private:
    static Snapshot snapshot(ProgressWindow* progress) {
        return {progress->windowTitle(),    progress->label(0)->text(), progress->label(1)->text(),
                progress->bar()->minimum(), progress->bar()->maximum(), progress->bar()->value()};
    }

    QPointer<QWidget> main_;
};

} // namespace fixture
