// COM numbers chosen by the user: the links of the ports folder, against real ptys.

#include "channels/portlinks.h"
#include "channels/serialportservice.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "model/inipath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace {

// Where the link COMn leads, as written; empty when COMn is no link.
QString LinkTarget(int commPort) {
    const QFileInfo link(PortLinkPath(commPort));
    return link.isSymLink() ? link.symLinkTarget() : QString();
}

// The COM numbers that have a link in the ports folder.
QList<int> LinkedNumbers() {
    QList<int> numbers;
    for (int n = 1; n <= 255; ++n) {
        if (!LinkTarget(n).isEmpty())
            numbers.append(n);
    }
    return numbers;
}

std::optional<SerialDevice> Listed(const QString& path,
                                   const QString& byIdFolder = kSerialByIdFolder) {
    const QString device = DevicePath(path);
    for (const SerialDevice& each : ListSerialDevices(byIdFolder)) {
        if (each.device == device)
            return each;
    }
    return std::nullopt;
}

std::unique_ptr<SocatPty> StartPty() {
    auto pty = std::make_unique<SocatPty>();
    if (!pty->start())
        return nullptr;
    return pty;
}

} // namespace

class PortLinksTest : public QObject {
    Q_OBJECT
private slots:
    void assignAndRemap();
    void takingANumberAnotherDeviceHeld();
    void removeMapping();
    void refusals_data();
    void refusals();
    void missingDeviceListedAsNotPresent_data();
    void missingDeviceListedAsNotPresent();
    void stableNameIsPreferred();
    void linkBeforeBuiltInNumber();
    void remotePortFiles_data();
    void remotePortFiles();
    void unusableRemotePortFiles_data();
    void unusableRemotePortFiles();
};

void PortLinksTest::assignAndRemap() {
    SettingsSandbox sandbox;
    QTemporaryDir noStableNames;
    auto pty = StartPty();
    QVERIFY(pty);
    QVERIFY(!QFileInfo::exists(PortLinksFolder()));
    QVERIFY(!Listed(pty->portEnd())); // a pty is listed only once a link leads to it

    QString error;
    QVERIFY2(AssignPort(pty->portEnd(), 200, &error, noStableNames.path()), qPrintable(error));
    // The ports folder was made, private to the user.
    const QFileInfo folder(PortLinksFolder());
    QVERIFY(folder.isDir());
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(folder.permissions().testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!(folder.permissions() & others));
    QCOMPARE(LinkTarget(200), pty->portEnd());
    QCOMPARE(SerialPortService::DeviceForPort(200), pty->portEnd());
    std::optional<SerialDevice> listed = Listed(pty->portEnd(), noStableNames.path());
    QVERIFY(listed);
    QCOMPARE(listed->device, QFileInfo(pty->portEnd()).canonicalFilePath());
    QVERIFY(listed->device.startsWith(QStringLiteral("/dev/pts/")));
    QCOMPARE(listed->commPort, 200);
    QVERIFY(listed->linked);
    QVERIFY(listed->present);
    QVERIFY(listed->description.isEmpty());

    // Another number, given through the device's own path: the old link goes, the path it
    // used stays.
    QVERIFY2(AssignPort(listed->device, 17, &error, noStableNames.path()), qPrintable(error));
    QCOMPARE(LinkedNumbers(), QList<int>{17});
    QCOMPARE(LinkTarget(17), pty->portEnd());
    QCOMPARE(Listed(pty->portEnd())->commPort, 17);
    // The port opens under its new number.
    SerialPortService port;
    QVERIFY(port.setCommPort(17));
    QVERIFY2(port.open(&error), qPrintable(error));
}

void PortLinksTest::takingANumberAnotherDeviceHeld() {
    SettingsSandbox sandbox;
    auto first = StartPty();
    auto second = StartPty();
    QVERIFY(first && second);
    // The second device has two hand-made numbers.
    QVERIFY(sandbox.linkPort(210, first->portEnd()));
    QVERIFY(sandbox.linkPort(211, second->portEnd()));
    QVERIFY(sandbox.linkPort(212, second->portEnd()));
    QCOMPARE(Listed(second->portEnd())->commPort, 211);

    QString error;
    QVERIFY2(AssignPort(second->portEnd(), 210, &error), qPrintable(error));
    QCOMPARE(LinkedNumbers(), QList<int>{210});
    QCOMPARE(LinkTarget(210), second->portEnd());
    QCOMPARE(Listed(second->portEnd())->commPort, 210);
    QVERIFY(!Listed(first->portEnd())); // no number leads to it any more
}

void PortLinksTest::removeMapping() {
    SettingsSandbox sandbox;
    auto pty = StartPty();
    QVERIFY(pty);
    QVERIFY(sandbox.linkPort(220, pty->portEnd()));
    QVERIFY(sandbox.linkPort(221, pty->portEnd()));

    QString error;
    QVERIFY2(RemovePortLink(220, &error), qPrintable(error));
    QCOMPARE(LinkedNumbers(), QList<int>{221});
    QVERIFY(SerialPortService::DeviceForPort(220).isEmpty());
    QVERIFY(QFileInfo::exists(pty->portEnd())); // the device itself is untouched
    QCOMPARE(Listed(pty->portEnd())->commPort, 221);

    QVERIFY(!RemovePortLink(220, &error));
    QVERIFY2(error.contains(QStringLiteral("COM220 has no link")), qPrintable(error));
}

void PortLinksTest::refusals_data() {
    QTest::addColumn<bool>("assign"); // else remove
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("inPlace"); // what COMn is beforehand: "", "file" or "folder"
    QTest::addColumn<QString>("reason");
    const QString range = QStringLiteral("COM numbers run from 1 to 255");
    const QString notALink = QStringLiteral("not a link to a device");
    QTest::newRow("assign COM0") << true << 0 << "" << range;
    QTest::newRow("assign COM256") << true << 256 << "" << range;
    QTest::newRow("remove COM-1") << false << -1 << "" << range;
    QTest::newRow("remove COM256") << false << 256 << "" << range;
    QTest::newRow("assign over a file") << true << 230 << "file" << notALink;
    QTest::newRow("assign over a folder") << true << 230 << "folder" << notALink;
    QTest::newRow("remove a file") << false << 230 << "file" << notALink;
    QTest::newRow("remove a folder") << false << 230 << "folder" << notALink;
}

void PortLinksTest::refusals() {
    QFETCH(bool, assign);
    QFETCH(int, number);
    QFETCH(QString, inPlace);
    QFETCH(QString, reason);
    SettingsSandbox sandbox;
    auto pty = StartPty();
    QVERIFY(pty);
    QVERIFY(sandbox.linkPort(231, pty->portEnd()));
    const QString userEntry = PortLinkPath(number);
    const QByteArray userBytes("the user's own notes\n");
    if (inPlace == QLatin1String("file")) {
        QFile file(userEntry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(userBytes);
    } else if (inPlace == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(userEntry));
        QFile inside(userEntry + QStringLiteral("/keep"));
        QVERIFY(inside.open(QIODevice::WriteOnly));
    }

    QString error;
    const bool done =
        assign ? AssignPort(pty->portEnd(), number, &error) : RemovePortLink(number, &error);
    QVERIFY(!done);
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Nothing changed: the device keeps its number, the user's entry is whole.
    QCOMPARE(LinkedNumbers(), QList<int>{231});
    QCOMPARE(QDir(PortLinksFolder())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
             inPlace.isEmpty() ? 1 : 2);
    if (inPlace == QLatin1String("file")) {
        QFile file(userEntry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), userBytes);
    } else if (inPlace == QLatin1String("folder")) {
        QVERIFY(QFileInfo::exists(userEntry + QStringLiteral("/keep")));
    }
}

void PortLinksTest::missingDeviceListedAsNotPresent_data() {
    QTest::addColumn<bool>("stableName"); // the link leads to a name in the by-id folder
    QTest::newRow("unplugged adapter") << true;
    QTest::newRow("pty whose socat ended") << false;
}

void PortLinksTest::missingDeviceListedAsNotPresent() {
    QFETCH(bool, stableName);
    SettingsSandbox sandbox;
    QTemporaryDir byId;
    SocatPty pty;
    QString gone;
    if (stableName) {
        gone = byId.filePath(QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"));
    } else {
        QVERIFY(pty.start());
        gone = pty.portEnd();
    }
    QVERIFY(sandbox.linkPort(240, gone));
    pty.stop();
    QVERIFY(!QFileInfo::exists(gone));

    std::optional<SerialDevice> listed = Listed(gone, byId.path());
    QVERIFY(listed);
    QCOMPARE(listed->device, gone);
    QVERIFY(!listed->present);
    QCOMPARE(listed->commPort, 240);
    QVERIFY(listed->linked);
    QCOMPARE(listed->byIdPath, stableName ? gone : QString());

    // It can move to another number, and its mapping can go.
    QString error;
    QVERIFY2(AssignPort(listed->device, 241, &error, byId.path()), qPrintable(error));
    QCOMPARE(LinkedNumbers(), QList<int>{241});
    QCOMPARE(LinkTarget(241), gone);
    QVERIFY2(RemovePortLink(241, &error), qPrintable(error));
    QVERIFY(!Listed(gone, byId.path()));
}

void PortLinksTest::stableNameIsPreferred() {
    SettingsSandbox sandbox;
    QTemporaryDir byId;
    auto pty = StartPty();
    auto other = StartPty();
    QVERIFY(pty && other);
    // The by-id folder names both; the first name in order leads to `pty`.
    const QString stable = byId.filePath(QStringLiteral("usb-Varnel_Test_Adapter_0001-if00-port0"));
    QVERIFY(QFile::link(pty->portEnd(), stable));
    QVERIFY(QFile::link(other->portEnd(),
                        byId.filePath(QStringLiteral("usb-Varnel_Test_Adapter_0002-if00-port0"))));
    QVERIFY(sandbox.linkPort(250, pty->portEnd()));
    QCOMPARE(Listed(pty->portEnd(), byId.path())->byIdPath, stable);

    // Given by its device path, the link leads to its stable name.
    QString error;
    const QString device = DevicePath(pty->portEnd());
    QVERIFY2(AssignPort(device, 251, &error, byId.path()), qPrintable(error));
    QCOMPARE(LinkTarget(251), stable);
    QCOMPARE(LinkedNumbers(), QList<int>{251});
    std::optional<SerialDevice> listed = Listed(device, byId.path());
    QVERIFY(listed);
    QCOMPARE(listed->commPort, 251);
    QCOMPARE(listed->byIdPath, stable);
    QVERIFY(listed->present);

    // A device without a stable name is linked by the path given.
    QVERIFY2(AssignPort(other->portEnd(), 252, &error, QDir::tempPath() + "/varnel-no-such"),
             qPrintable(error));
    QCOMPARE(LinkTarget(252), other->portEnd());
}

void PortLinksTest::linkBeforeBuiltInNumber() {
    SettingsSandbox sandbox;
    // A device the system lists that the built-in table numbers.
    std::optional<SerialDevice> builtIn;
    for (const SerialDevice& device : ListSerialDevices()) {
        if (device.commPort != 0 && !device.linked)
            builtIn = device;
    }
    if (!builtIn)
        QSKIP("This machine has no serial device the built-in table covers");
    QCOMPARE(DevicePath(SerialPortService::DeviceForPort(builtIn->commPort)), builtIn->device);
    QVERIFY(builtIn->present);

    // A link gives it another number, whatever its built-in one.
    const int chosen = builtIn->commPort == 255 ? 254 : 255;
    QVERIFY(sandbox.linkPort(chosen, builtIn->device));
    std::optional<SerialDevice> linked = Listed(builtIn->device);
    QVERIFY(linked);
    QCOMPARE(linked->commPort, chosen);
    QVERIFY(linked->linked);
    // Once the link is gone, the built-in number is back.
    QString error;
    QVERIFY2(RemovePortLink(chosen, &error), qPrintable(error));
    QCOMPARE(Listed(builtIn->device)->commPort, builtIn->commPort);
    QVERIFY(!Listed(builtIn->device)->linked);
}

void PortLinksTest::remotePortFiles_data() {
    QTest::addColumn<QByteArray>("content"); // of ports/COM40.rfc2217
    QTest::addColumn<QString>("server");     // what COM40 stands for; empty for none
    QTest::newRow("name") << QByteArray("pi.local:2000\n") << "pi.local:2000";
    QTest::newRow("address, no line end") << QByteArray("10.0.0.7:7000") << "10.0.0.7:7000";
    QTest::newRow("spaces, more lines") << QByteArray("  pi:3000 \n# a note\n") << "pi:3000";
    QTest::newRow("v6") << QByteArray("[::1]:4000\n") << "[::1]:4000";
    QTest::newRow("no port") << QByteArray("pi.local\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

// The file COMn.rfc2217 makes COMn a remote port unless an entry COMn is there too.
void PortLinksTest::remotePortFiles() {
    QFETCH(QByteArray, content);
    QFETCH(QString, server);
    SettingsSandbox sandbox;
    QVERIFY(QDir().mkpath(PortLinksFolder()));
    QFile file(RemotePortPath(40));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(RemoteServerForPort(40), server);
    QCOMPARE(SerialPortService::DeviceForPort(40),
             server.isEmpty() ? QStringLiteral("/dev/ttyUSB7") : "rfc2217://" + server);
    // A file that names no server is listed all the same, with what is wrong with it.
    QCOMPARE(ListRemotePorts().size(), 1);
    QCOMPARE(ListRemotePorts().at(0).server, server);
    QCOMPARE(ListRemotePorts().at(0).problem,
             server.isEmpty() ? QStringLiteral("not a valid host:port") : QString());
    QCOMPARE(RemotePortProblem(40),
             server.isEmpty() ? QStringLiteral("COM40.rfc2217: not a valid host:port") : QString());
    if (server.isEmpty())
        return;

    // A link COM40 wins; the file stays, listed as not used.
    auto pty = StartPty();
    QVERIFY(pty);
    QVERIFY(sandbox.linkPort(40, pty->portEnd()));
    QVERIFY(RemoteServerForPort(40).isEmpty());
    QCOMPARE(SerialPortService::DeviceForPort(40), pty->portEnd());
    QCOMPARE(ListRemotePorts().size(), 1);
    QVERIFY(ListRemotePorts().at(0).shadowed);

    // Assigning the server again replaces the link; removing it leaves nothing behind.
    QString error;
    QVERIFY2(AssignRemotePort(40, server, &error), qPrintable(error));
    QVERIFY(!QFileInfo(PortLinkPath(40)).isSymLink());
    QCOMPARE(RemoteServerForPort(40), server);
    QVERIFY(RemoveRemotePort(40, &error));
    QVERIFY(!QFileInfo::exists(RemotePortPath(40)));
    QVERIFY(!RemoveRemotePort(40, &error));
    QVERIFY(!AssignRemotePort(40, QStringLiteral("no port here"), &error));
    QVERIFY(!AssignRemotePort(0, server, &error));
}

void PortLinksTest::unusableRemotePortFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem"); // what RemotePortProblem(41) says after "COM41.rfc2217: "
    QTest::newRow("named pipe") << "fifo"
                                << "it is not a regular file (a named pipe, socket or device)";
    QTest::newRow("link to /dev/zero")
        << "zero"
        << "it is not a regular file (a named pipe, socket or device)";
    QTest::newRow("folder") << "folder"
                            << "it is a folder, not a file";
    QTest::newRow("huge file") << "huge"
                               << "too large for host:port (1048576 bytes)";
}

// A COMn.rfc2217 that is no small regular file is never read (a named pipe would hang the
// reader): COMn stands for no server, the file is listed with what is wrong with it, and an
// open of COMn fails saying so.
void PortLinksTest::unusableRemotePortFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    SettingsSandbox sandbox;
    QVERIFY(QDir().mkpath(PortLinksFolder()));
    const QString path = RemotePortPath(41);
    if (kind == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == QLatin1String("zero")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray content("pi.local:2000\n");
        content.append(QByteArray(1024 * 1024 - content.size(), '#'));
        file.write(content);
    }
    QVERIFY(RemoteServerForPort(41).isEmpty());
    QCOMPARE(RemotePortProblem(41), "COM41.rfc2217: " + problem);
    const QList<RemotePort> listed = ListRemotePorts();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).commPort, 41);
    QVERIFY(listed.at(0).server.isEmpty());
    QCOMPARE(listed.at(0).problem, problem);

    SerialPortService port;
    QVERIFY(port.setCommPort(41));
    QString error;
    QVERIFY(!port.open(&error));
    QCOMPARE(port.openProblem(), "COM41.rfc2217: " + problem);
    QVERIFY2(error.contains(problem), qPrintable(error));
}

QTEST_GUILESS_MAIN(PortLinksTest)
#include "tst_portlinks.moc"
