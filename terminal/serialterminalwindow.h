#pragma once

#include "terminal/consolewindow.h"

#include <QString>

class TerminalHost;
class QLabel;
class QPushButton;
class QTimer;
class DeviceWatch;
class SerialLineActions;
class SerialPortService;

// Opens a serial terminal window for the navigator node `key` (its tag holds the record).
void OpenSerialTerminal(TerminalHost& host, const QString& key);

// The serial terminal: the console on one serial port (`comTerminal`), with the port's
// settings lists, the status text and "Char test".
class SerialTerminalWindow : public ConsoleWindow {
    Q_OBJECT
public:
    SerialTerminalWindow(TerminalHost& host, const QString& tag, QWidget* parent = nullptr);

    bool sendData(const QByteArray& sendData, QString* error = nullptr) override;
    qint64 pendingOutput() const override;
    qint64 lineBytesPerSecond() const override;
    void discardPendingOutput() override;
    void showSettings() override;
    void clearChannelBuffers() override;

    SerialPortService* serialPort() const { return serialPort_; }
    SerialLineActions* lineActions() const { return lineActions_; }
    // While the device is gone after a loss: looks for it whenever a folder on the way to it
    // changes, and every kReopenPollMs besides, and opens the port again, with the same
    // settings, once it is back. The poll runs while the watch is on.
    static constexpr int kReopenPollMs = 1000;
    QTimer* reopenTimer() const;

    // Lets go of the port so that another program (a flasher) can use it: the port closes and
    // stays closed, the watch for a lost device does not take it back, until takePort() opens
    // it again with the same settings.
    void releasePort();
    void takePort();
    bool isReleased() const { return released_; }

    // Sets the window up from its record's fields (16, kind "SERIAL").
    void loadRecord(const QStringList& fields) override;

protected:
    void closeChannel() override;
    void updateRecord() override;
    void writeChannelExtras(QJsonObject& json) const override;
    void readChannelExtras(const QJsonObject& json) override;

private:
    void applySettings();
    void charTest();
    void onDataReceived();
    QString settingsText() const;
    QString portText() const;
    void fillList(QComboBox* list, const QStringList& entries, const QString& selected);
    void fillSpeedList(const QString& selected);
    void takeTypedSpeed();
    void portLost();
    void tryReopen();
    void watchForDevice();
    void noteReturn();
    void remoteConnected();
    void showInputLines(int lines);
    void setLinesShown(bool shown);
    void sendBreak();

    // The record's port field, and whether the service took its number. A field that names no
    // port the service knows ("COMx", "COM0") leaves the port unopened and is written back as
    // it was, rather than falling back to some other, perhaps real, port.
    QString portField_;
    bool portNumberSet_ = false;

    SerialPortService* serialPort_ = nullptr;
    QComboBox* speedList_ = nullptr;
    QComboBox* dataBitsList_ = nullptr;
    QComboBox* stopBitsList_ = nullptr;
    QComboBox* parityList_ = nullptr;
    QComboBox* handshakeList_ = nullptr;
    QPushButton* charTestButton_ = nullptr;
    SerialLineActions* lineActions_ = nullptr;
    QLabel* linesPanel_ = nullptr;
    DeviceWatch* deviceWatch_ = nullptr;
    QString returnNote_; // "the device came back at ...", until the next settings change
    bool returnPending_ = false; // reopened on a server; back once connected
    // "N bytes not sent: the connection was lost", until the next settings change.
    QString lostNote_;
    bool released_ = false;
};
