#pragma once

// A TCP peer on 127.0.0.1 that reads nothing until told to, so a terminal's output backs up
// in the terminal; and a way to fill that output to an exact level.

#include "terminal/terminalwindow.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class StalledTcpPeer {
public:
    StalledTcpPeer() {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* next = server_.nextPendingConnection()) {
                // Nothing is taken into Qt's buffer: once the system's buffers are full, what
                // the terminal sends waits on its side.
                next->setReadBufferSize(1);
                client_ = next;
            }
        });
    }
    bool listen() { return server_.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return server_.serverPort(); }
    QTcpSocket* client() const { return client_; }

    // Reads from now on; everything received, waiting until `count` bytes came.
    QByteArray readAll(qsizetype count, int timeoutMs = 10000) {
        if (!client_)
            return QByteArray();
        client_->setReadBufferSize(0);
        QTest::qWaitFor(
            [&] {
                received_ += client_->readAll();
                return received_.size() >= count;
            },
            timeoutMs);
        return received_;
    }

private:
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray received_;
};

// `size` filler bytes that go on where `offset` bytes of filler left off.
inline QByteArray Filler(qsizetype offset, qsizetype size) {
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('A' + (offset + i) % 26);
    return bytes;
}

// Hands `window` filler until exactly `level` bytes wait in it, the channel having written
// what it could; returns every byte handed over (empty when the level was not reached).
inline QByteArray FillOutputTo(TerminalWindow& window, qint64 level) {
    QByteArray handed;
    for (int round = 0; round < 100; ++round) {
        qint64 before = -1;
        while (window.pendingOutput() != before) {
            before = window.pendingOutput();
            QTest::qWait(100);
        }
        if (before == level)
            return handed;
        if (before > level)
            return QByteArray();
        const QByteArray more = Filler(handed.size(), level - before);
        if (!window.sendData(more))
            return QByteArray();
        handed += more;
    }
    return QByteArray();
}
