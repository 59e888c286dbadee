#pragma once

#include "channels/portlinks.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Options > Serial ports...: shows the Serial ports dialog over `parent` until it is closed.
void ShowSerialPortsDialog(QWidget* parent);

inline const QString kSerialPortsTitle = QStringLiteral("Serial ports");

// The columns of the device table.
enum class SerialPortsColumn { ComNumber, Device, Description, Maker, SerialNumber, ById };

// The serial devices of this machine with their COM numbers (ListSerialDevices), one row
// each. Assign gives the chosen device the number of the COM number box; Remove mapping takes
// its link away. Each change is a link in the ports folder, made at once; the table is read
// again after it. Assigning a number that leads to another device through a link asks first;
// failures are shown as messages (both through Prompts()).
//
// Below it, the COM numbers that stand for a port on an RFC 2217 server (ListRemotePorts), one
// row each: Add server makes the number of its box stand for the server typed beside it (a
// COMn.rfc2217 file; a link COMn that leads to a device is replaced after asking), Remove
// server takes the chosen row's file away.
class SerialPortsDialog : public QDialog {
    Q_OBJECT
public:
    // `byIdFolder`: where the stable device names are (see ListSerialDevices).
    explicit SerialPortsDialog(QWidget* parent = nullptr,
                               const QString& byIdFolder = kSerialByIdFolder);
    ~SerialPortsDialog() override;

    // The devices as the table shows them, row by row.
    const QList<SerialDevice>& devices() const { return devices_; }
    // The remote ports as their table shows them, row by row.
    const QList<RemotePort>& remotePorts() const { return remotePorts_; }

    // The handlers of the buttons.
    void refresh();
    void assignPort();
    void removeMapping();
    void addServer();
    void removeServer();

private:
    void buildControls();
    void showDevices(const QString& deviceToSelect);
    void chooseDevice();
    const SerialDevice* chosenDevice() const;
    void showError(const QString& text);
    QLayout* buildRemoteControls();
    void showRemotePorts(int numberToSelect);

    QString byIdFolder_;
    QList<SerialDevice> devices_;
    QList<RemotePort> remotePorts_;

    QTableWidget* table_ = nullptr;
    QSpinBox* numberBox_ = nullptr;
    QPushButton* assignButton_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QTableWidget* remoteTable_ = nullptr;
    QSpinBox* remoteNumberBox_ = nullptr;
    QLineEdit* serverBox_ = nullptr;
    QPushButton* addServerButton_ = nullptr;
    QPushButton* removeServerButton_ = nullptr;
};
