#pragma once

// Shared set-up for the terminal window tests: a sandboxed settings folder, recorded prompts,
// a shown main window, and helpers to open a record and wait for the console.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "terminal/consolewindow.h"
#include "widgets/consoleview.h"
#include "widgets/twips.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

struct TerminalFixture {
    SettingsSandbox sandbox;
    RecordingPrompts prompts;
    std::unique_ptr<MainWindow> main;

    TerminalFixture() : main(std::make_unique<MainWindow>()) {
        main->resize(1400, 1000);
        main->show();
    }
    ~TerminalFixture() {
        // Close the windows the proper way (channel closed, record written) before the main
        // window goes.
        if (main)
            main->mdiArea()->closeAllSubWindows();
    }

    // Adds `record` to the navigator and opens it; the window, or nullptr when none opened.
    template <typename Window> Window* open(const QString& record, QString* keyOut = nullptr) {
        const QString key = main->navigator()->addTerminal(record);
        if (keyOut)
            *keyOut = key;
        if (key.isEmpty())
            return nullptr;
        main->openTerminal(key);
        return qobject_cast<Window*>(main->terminalWindowByTag(key));
    }

    QString recordOf(const QString& key) const { return main->navigator()->recordOf(key); }
};

inline QMdiSubWindow* SubWindowOf(QWidget* window) {
    return qobject_cast<QMdiSubWindow*>(window->parentWidget());
}

// Waits until the console has shown every pending change.
inline bool WaitForRefresh(ConsoleWindow* window, int timeoutMs = 2000) {
    return QTest::qWaitFor([window] { return !window->refreshTimer()->isActive(); }, timeoutMs);
}

inline QString ViewText(ConsoleWindow* window) {
    return window->view()->toPlainText();
}

// Types `text` into the console view; "\r" is the Enter key.
inline void TypeInto(ConsoleWindow* window, const QString& text) {
    for (const QChar c : text) {
        if (c == u'\r')
            QTest::keyClick(window->view(), Qt::Key_Return);
        else
            QTest::keyClicks(window->view(), QString(c));
    }
}

// Everything `peer` received, waiting (up to three seconds) until there are `count` bytes.
inline QByteArray ReceiveDatagrams(QUdpSocket& peer, qsizetype count) {
    QByteArray data;
    (void)QTest::qWaitFor(
        [&] {
            while (peer.hasPendingDatagrams()) {
                QByteArray datagram(int(peer.pendingDatagramSize()), 0);
                peer.readDatagram(datagram.data(), datagram.size());
                data += datagram;
            }
            return data.size() >= count;
        },
        3000);
    return data;
}

// The port a UDP network window sends from, as its peer sees it: a key typed in the console
// goes to `peer`. 0 when nothing came.
inline quint16 WindowUdpPort(ConsoleWindow* window, QUdpSocket& peer) {
    TypeInto(window, QStringLiteral("x"));
    if (!QTest::qWaitFor([&peer] { return peer.hasPendingDatagrams(); }, 3000))
        return 0;
    QByteArray datagram(int(peer.pendingDatagramSize()), 0);
    quint16 port = 0;
    peer.readDatagram(datagram.data(), datagram.size(), nullptr, &port);
    return port;
}

inline int TwipsX(int pixels) {
    return qRound(PixelsToTwipsX(pixels));
}
inline int TwipsY(int pixels) {
    return qRound(PixelsToTwipsY(pixels));
}
