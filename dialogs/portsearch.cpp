#include "dialogs/portsearch.h"

#include "channels/portlinks.h"
#include "channels/serialchoices.h"
#include "channels/serialportservice.h"

#include <QFileInfo>

namespace {

const QString kSettingsAfterSearch = QStringLiteral("9600,N,8,1");

// Whether COMn stands for a device worth opening: an open of a number without one can only
// fail, and most of the 255 numbers have none.
bool HasDevice(const QString& device) {
    if (device.isEmpty())
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    return QFileInfo::exists(device);
#endif
}

} // namespace

QList<FoundPort> SearchPorts(SerialPortService& port) {
    QList<FoundPort> found;
    const QHash<QString, QString> descriptions = SerialDeviceDescriptions();
    for (int n = kFirstCommPort; n <= kLastCommPort; ++n) {
        const QString device = SerialPortService::DeviceForPort(n);
        // A port on a server is listed as it is; trying it would connect to the server.
        if (device.startsWith(SerialPortService::kRemotePrefix)) {
            found.append({n, device, QString(),
                          QStringLiteral("RFC 2217 ") +
                              device.mid(SerialPortService::kRemotePrefix.size())});
            continue;
        }
        if (!HasDevice(device))
            continue;
        if (port.isOpen())
            port.close();
        if (!port.setCommPort(n))
            continue;
        const QString description = descriptions.value(DevicePath(device));
        if (port.open())
            found.append({n, device, QString(), description});
        else if (port.openRefused())
            found.append({n, device, port.openProblem(), description});
    }
    if (port.isOpen())
        port.close();
    return found;
}

QStringList SearchSpeeds(SerialPortService& port, int commPort) {
    if (port.isOpen())
        port.close();
    port.setCommPort(commPort);
    const QStringList speeds = AcceptedSpeedTexts(port);
    port.setSettings(kSettingsAfterSearch);
    return speeds;
}
