#pragma once

#include "terminal/consolewindow.h"

#include <QString>

class mdiMain;
class QLineEdit;
class SocketService;

// Opens a network terminal window for the navigator node `key` (its tag holds the record).
void OpenNetworkTerminal(mdiMain& main, const QString& key);

// The status text of a socket state: "Closed", "Open", ..., "Error"; empty for an unknown one.
QString SocketStateText(int state);

// The network terminal: the console on one TCP or UDP client socket (`sckTerminal`), with
// the endpoint settings, the 500 ms status tick and the reconnection that rides on it.
class frmWinsock : public ConsoleWindow {
    Q_OBJECT
public:
    // Ticks in state 8 (the peer closing) that are left alone; the next one closes the socket.
    static constexpr qint16 kPeerClosingTicksAllowed = 9;

    frmWinsock(mdiMain& main, const QString& tag, QWidget* parent = nullptr);

    bool TerminalSend(const QByteArray& sendData, QString* error = nullptr) override;
    // The status tick: status text and connection policy.
    void ShowSettings() override;
    void ClearChannelBuffers() override;

    SocketService* sckTerminal() const { return sckTerminal_; }
    QTimer* statusTimer() const { return tmrStatus_; }
    qint16 peerClosingTicks() const { return peerClosingTicks_; }

    // Sets the window up from its record's fields (13, kind "ETHERNET").
    void loadRecord(const QStringList& fields) override;

protected:
    bool sendToChannel(const QByteArray& data) override;
    void closeChannel() override;
    void UpdateRecord() override;

private:
    void ApplySettings();
    void onDataArrival();

    SocketService* sckTerminal_ = nullptr;
    QComboBox* cmbProtocol_ = nullptr;
    QLineEdit* txtIpAddress_ = nullptr;
    QLineEdit* txtPortNumber_ = nullptr;
    QTimer* tmrStatus_ = nullptr;
    qint16 peerClosingTicks_ = 0;
};
