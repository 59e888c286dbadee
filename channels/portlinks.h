#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// COM numbers chosen by the user: the links `COMn` in the ports folder beside the settings
// file (PortLinksFolder()), each leading to a serial device. A link wins over the built-in
// table of SerialPortService::DeviceForPort, so a link gives a device any number 1..255.
//
// A COM number may stand for a serial port on an RFC 2217 server instead: the text file
// `COMn.rfc2217` in the same folder holds the server as "host:port" (a name or an address;
// "[v6 address]:port"). It leaves the link scheme alone: when a link (or any entry) `COMn` is
// there too, the link wins and the file is not used.

// The folder where the system keeps a stable name for each USB serial adapter (its maker,
// model and serial number), whatever /dev/ttyUSBn it got this time.
inline const QString kSerialByIdFolder = QStringLiteral("/dev/serial/by-id");

// A serial device this machine has, or one a link in the ports folder still leads to.
struct SerialDevice {
    QString device;      // where it lives, at the end of every link: "/dev/ttyUSB0",
                         // "/dev/pts/4"; for a missing device the target of its link
    QString description; // what the system calls it ("FT232R USB UART"); empty when unknown
    QString manufacturer;
    QString serialNumber;
    QString byIdPath;     // the stable name leading to it in the by-id folder; empty when none
    bool present = false; // false for a link whose device is not there (an unplugged adapter)
    int commPort = 0;     // the COM number it has now; 0 when none
    bool linked = false;  // commPort comes from a link in the ports folder
};

// Every serial device the system lists, and every device a COMn link leads to (such as a
// pty, or an unplugged adapter's by-id name, listed as not present), each once. Sorted by COM
// number, those without one last, then by device.
QList<SerialDevice> ListSerialDevices(const QString& byIdFolder = kSerialByIdFolder);

// Where `path` leads at the end of every link; its own absolute path when that leads nowhere.
// The form of SerialDevice::device: two paths lead to the same device when these are equal.
QString DevicePath(const QString& path);

// What the system calls each serial device it lists ("FT232R USB UART"), by DevicePath;
// devices it has no description for are left out (pseudo-terminals are never listed).
QHash<QString, QString> SerialDeviceDescriptions();

// The folders a change in which can make `path` lead to a device again: the folder of `path`
// and of each link it leads through, down to the device's own, as far as they exist.
QStringList LinkFolders(const QString& path);

// The path of the link for COMn in the ports folder (which need not exist).
QString PortLinkPath(int commPort);

// The device the link COMn leads to, in the form of SerialDevice::device; empty when COMn is
// no link.
QString PortLinkDevice(int commPort);

// Gives `device` the number COMn: the link COMn in the ports folder (made, private to the
// user, when missing) leads to the device's stable name in `byIdFolder` when it has one, else
// to the path a link of the ports folder already uses for the device, else to `device` as
// given. A link COMn already there is replaced; other links of the ports folder
// that lead to the same device are removed, so the device keeps only the number chosen.
// Refuses a number outside 1..255 and a COMn that is a file or folder rather than a link
// (never deleted). False, with the reason in `error`, when anything failed.
bool AssignPort(const QString& device, int commPort, QString* error = nullptr,
                const QString& byIdFolder = kSerialByIdFolder);

// Removes the link COMn from the ports folder; the device keeps the number the built-in table
// gives it, if any. Refuses a number outside 1..255, and a COMn that is not a link. False,
// with the reason in `error`, when it failed or there was no link.
bool RemovePortLink(int commPort, QString* error = nullptr);

// The file that makes COMn a remote port (which need not exist).
QString RemotePortPath(int commPort);

// The server "host:port" COMn stands for: the first line of its COMn.rfc2217 file when that
// is a valid server and no entry COMn is in the way; empty otherwise.
QString RemoteServerForPort(int commPort);

// The server the text of a COMn.rfc2217 file names: its first line, "host:port" written as
// FormatServer does; empty when that line is no valid server.
QString ServerInRemoteFileText(const QByteArray& text);

// A COMn.rfc2217 file is read only when it is a regular file of at most this many bytes: a
// named pipe would block the reader, a device such as /dev/zero would never end.
constexpr qint64 kMaxRemotePortFile = 4096;

// Why COMn cannot stand for a server although its COMn.rfc2217 file is there and no entry COMn
// is in the way ("COM9.rfc2217: not a valid host:port"); empty otherwise.
QString RemotePortProblem(int commPort);

// A COM number that stands for a port on a server, as the ports folder holds it.
struct RemotePort {
    int commPort = 0;
    QString server;        // "host:port"; empty when the file names no server
    bool shadowed = false; // a link COMn wins over it
    QString problem;       // why the file names no server ("not a valid host:port")
};
// Every COMn.rfc2217 file, those that name no server too.
QList<RemotePort> ListRemotePorts();

// Makes COMn stand for the port of the RFC 2217 server `server` ("host:port"), replacing a
// link COMn (never a file or folder of the user's). False, with the reason in `error`, for
// an invalid server or number, or when the file could not be written.
bool AssignRemotePort(int commPort, const QString& server, QString* error = nullptr);

// Removes the file COMn.rfc2217. False, with the reason in `error`, when there was none or it
// could not be removed.
bool RemoveRemotePort(int commPort, QString* error = nullptr);
