#pragma once

#include "terminal/consolewindow.h"

#include <QString>

class TerminalHost;
class QAction;
class QLineEdit;
class SocketService;

// Opens a network terminal window for the navigator node `key` (its tag holds the record).
void OpenNetworkTerminal(TerminalHost& host, const QString& key);

// The status text of a socket state: "Closed", "Open", ..., "Error"; empty for an unknown one.
QString SocketStateText(int state);

// The network terminal: the console on one TCP or UDP client socket (`sckTerminal`), with
// the endpoint settings, the 500 ms status tick and the reconnection that rides on it. With
// "Listen for connections" (`actListen`) the socket listens on the endpoint instead: a TCP
// server for up to SocketListener::kMaxClients clients, or a UDP socket answering the last
// sender.
class NetworkTerminalWindow : public ConsoleWindow {
    Q_OBJECT
public:
    // Ticks in state 8 (the peer closing) that are left alone; the next one closes the socket.
    static constexpr qint16 kPeerClosingTicksAllowed = 9;
    // Ticks between tries to listen on an address that could not be bound.
    static constexpr qint16 kListenRetryTicks = 6;

    NetworkTerminalWindow(TerminalHost& host, const QString& tag, QWidget* parent = nullptr);

    bool sendData(const QByteArray& sendData, QString* error = nullptr) override;
    qint64 pendingOutput() const override;
    void discardPendingOutput() override;
    bool sendsDatagrams() const override;
    QString transferRefusal() const override;
    // The status tick: status text and connection policy.
    void showSettings() override;
    void clearChannelBuffers() override;

    SocketService* socket() const { return socket_; }
    QTimer* statusTimer() const { return statusTimer_; }
    qint16 peerClosingTicks() const { return peerClosingTicks_; }
    QAction* listenAction() const { return listenAction_; }

    // Sets the window up from its record's fields (13, kind "ETHERNET").
    void loadRecord(const QStringList& fields) override;

protected:
    void closeChannel() override;
    void updateRecord() override;
    void writeChannelExtras(QJsonObject& json) const override;
    void readChannelExtras(const QJsonObject& json) override;

private:
    void applySettings();
    void onDataArrival();
    void setListening(bool listening);
    void listen();
    void showListenStatus();
    void receiveListened();

    SocketService* socket_ = nullptr;
    QComboBox* protocolList_ = nullptr;
    QLineEdit* addressBox_ = nullptr;
    QLineEdit* portNumberBox_ = nullptr;
    QTimer* statusTimer_ = nullptr;
    qint16 peerClosingTicks_ = 0;

    TerminalHost& host_;
    QAction* listenAction_ = nullptr;
    QString listenTarget_;      // protocol, address and port of the listening socket
    qint16 listenRetryTicks_ = 0;
    QStringList announced_; // clients whose first data the console has shown
};
