#pragma once

#include "terminal/consolewindow.h"

#include <QString>

class mdiMain;
class QPushButton;
class SerialPortService;

// Opens a serial terminal window for the navigator node `key` (its tag holds the record).
void OpenSerialTerminal(mdiMain& main, const QString& key);

// The serial terminal: the console on one serial port (`comTerminal`), with the port's
// settings lists, the status text and "Char test".
class frmTerminal : public ConsoleWindow {
    Q_OBJECT
public:
    frmTerminal(mdiMain& main, const QString& tag, QWidget* parent = nullptr);

    bool TerminalSend(const QByteArray& sendData, QString* error = nullptr) override;
    void ShowSettings() override;
    void ClearChannelBuffers() override;

    SerialPortService* comTerminal() const { return comTerminal_; }

    // Sets the window up from its record's fields (16, kind "SERIAL").
    void loadRecord(const QStringList& fields) override;

protected:
    bool sendToChannel(const QByteArray& data) override;
    void closeChannel() override;
    void UpdateRecord() override;

private:
    void ApplySettings();
    void CharTest();
    void onDataReceived();
    QString settingsText() const;
    QString portText() const;
    void fillList(QComboBox* list, const QStringList& entries, const QString& selected);

    // The record's port field, and whether the service took its number. A field that names no
    // port the service knows ("COMx", "COM0") leaves the port unopened and is written back as
    // it was, rather than falling back to some other, perhaps real, port.
    QString portField_;
    bool portNumberSet_ = false;

    SerialPortService* comTerminal_ = nullptr;
    QComboBox* cmbSpeed_ = nullptr;
    QComboBox* cmbData_ = nullptr;
    QComboBox* cmbStop_ = nullptr;
    QComboBox* cmbParity_ = nullptr;
    QComboBox* cmbHandshake_ = nullptr;
    QPushButton* cmdCharTest_ = nullptr;
};
