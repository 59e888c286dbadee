/*
 * Keeps the COM numbers a user chooses as entries in the ports folder: a symbolic link COMn that
 * leads to a serial device, or a text file COMn.rfc2217 that names an RFC 2217 server.
 * ListSerialDevices merges the devices Qt lists with the targets of the links COM1..COM255 and
 * adds their by-id stable names. It then numbers each device, and a link wins over
 * SerialPortService::DeviceForPort. AssignPort and RemovePortLink change the links, and
 * AssignRemotePort and RemoveRemotePort write or delete the server files. Paths are compared
 * through DevicePath, so two paths that end at the same file mean one device, and any entry COMn
 * shadows its COMn.rfc2217 file.
 */
#include "channels/portlinks.h"

#include "channels/rfc2217.h"
#include "channels/serialportservice.h"
#include "model/filecheck.h"
#include "model/inipath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// The range of COM numbers. Every scan of the links walks all of it, so each listing or assignment
// looks at 255 paths.
constexpr int kFirstPort = 1;
constexpr int kLastPort = 255;

// Stores the reason only when the caller passed somewhere to put it, and always returns false, so
// callers can write `return Fail(...)`.
bool Fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

// Turns an errno value into the system's message text through Qt.
QString SystemReason(int systemError) {
    return qt_error_string(systemError);
}

QString NotAPortReason(int commPort) {
    return QStringLiteral("COM%1 does not exist: COM numbers run from 1 to 255.").arg(commPort);
}

// Every public function that takes a number checks it here first, so 0, negatives and 256 and
// above never reach the file system.
bool ValidPort(int commPort) {
    return commPort >= kFirstPort && commPort <= kLastPort;
}

QString PortName(int commPort) {
    return QStringLiteral("COM") + QString::number(commPort);
}

// The target of the link COMn; empty when COMn is no link.
QString LinkTarget(int commPort) {
    // A dangling link still counts, because isSymLink is true for it. A link to an unplugged
    // device therefore still gives its target text.
    const QFileInfo link(PortLinkPath(commPort));
    return link.isSymLink() ? link.symLinkTarget() : QString();
}

// DevicePath of each device -> the first name (in name order) in `byIdFolder` leading to it.
QHash<QString, QString> StableNames(const QString& byIdFolder) {
    // Entries come in name order and the first one for each device is kept, so a device with two
    // by-id names gets the alphabetically first. System lets device files and dangling links
    // through the listing. A dangling entry has an empty canonical path and is skipped.
    QHash<QString, QString> names;
    const QDir folder(byIdFolder);
    const QFileInfoList entries = folder.entryInfoList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString device = entry.canonicalFilePath();
        if (!device.isEmpty() && !names.contains(device))
            names.insert(device, entry.absoluteFilePath());
    }
    return names;
}

// True only when `path` sits directly in `folder`, not deeper. The parent of `path` and the folder
// itself are compared, both cleaned, so "/dev/serial/by-id/usb-X" matches "/dev/serial/by-id/" and
// a trailing slash makes no difference.
bool InFolder(const QString& path, const QString& folder) {
    return QDir::cleanPath(QFileInfo(path).absolutePath()) ==
           QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString KindOf(const QFileInfo& entry) {
    return entry.isDir() ? QStringLiteral("folder") : QStringLiteral("file");
}

// The reason not to touch PortLinkPath(commPort): it is a file or folder of the user's.
QString NotALinkReason(int commPort, const QFileInfo& entry) {
    return QStringLiteral("%1 is a %2, not a link to a device; it is left as it is.")
        .arg(QDir::toNativeSeparators(PortLinkPath(commPort)), KindOf(entry));
}

#ifndef Q_OS_WIN
// Succeeds at once when the folder exists. Anything else of that name is refused rather than
// replaced, and that includes a dangling link, which exists() misses but isSymLink catches. errno
// is cleared first, so a failure that sets no errno reports "unknown reason" and not a stale code.
bool MakePortLinksFolder(QString* error) {
    const QString folder = PortLinksFolder();
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink())
        return Fail(error, QStringLiteral("%1 is in the way of the ports folder.")
                               .arg(QDir::toNativeSeparators(folder)));
    errno = 0;
    if (CreateFolderPath(folder))
        return true;
    const int systemError = errno;
    return Fail(error, QStringLiteral("The folder %1 could not be made: %2")
                           .arg(QDir::toNativeSeparators(folder),
                                systemError ? SystemReason(systemError)
                                            : QStringLiteral("unknown reason")));
}

// Makes `linkPath` a link to `target` in one step: a new link beside it is moved over it, so
// an old link COMn stays whole until the new one takes its place.
bool ReplaceLink(const QString& target, const QString& linkPath, QString* error) {
    // The temporary link is hidden by its leading dot. It sits in the same folder, so rename stays
    // on one file system and replaces COMn in one step. The process id keeps two running instances
    // apart. For example, ".../COM3" gets ".../.COM3.new-4711".
    const QFileInfo link(linkPath);
    const QString fresh = link.absolutePath() + QStringLiteral("/.") + link.fileName() +
                          QStringLiteral(".new-") + QString::number(::getpid());
    const QByteArray freshName = QFile::encodeName(fresh);
    ::unlink(freshName.constData()); // a leftover of an interrupted earlier try
    // symlink stores the target text exactly as given, so a relative target would be resolved
    // against the ports folder.
    if (::symlink(QFile::encodeName(target).constData(), freshName.constData()) != 0)
        return Fail(error, QStringLiteral("The link %1 could not be made: %2")
                               .arg(QDir::toNativeSeparators(linkPath), SystemReason(errno)));
    if (::rename(freshName.constData(), QFile::encodeName(linkPath).constData()) != 0) {
        // errno is saved before the cleanup unlink, which may overwrite it.
        const int systemError = errno;
        ::unlink(freshName.constData());
        return Fail(error, QStringLiteral("The link %1 could not be made: %2")
                               .arg(QDir::toNativeSeparators(linkPath), SystemReason(systemError)));
    }
    return true;
}

// unlink removes only the link itself, never the device it leads to.
bool RemoveLink(int commPort, QString* error) {
    const QString path = PortLinkPath(commPort);
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return Fail(error, QStringLiteral("The link %1 could not be removed: %2")
                               .arg(QDir::toNativeSeparators(path), SystemReason(errno)));
    return true;
}
#endif

} // namespace

// canonicalFilePath follows every link and is empty when the path leads nowhere, such as a
// dangling link or a missing file. The cleaned absolute path is then used instead, so a missing
// "/dev/../dev/ttyUSB9" still compares equal to "/dev/ttyUSB9".
QString DevicePath(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Keyed by DevicePath, so a lookup with any path that reaches the same device finds it.
QHash<QString, QString> SerialDeviceDescriptions() {
    QHash<QString, QString> descriptions;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (!info.description().isEmpty())
            descriptions.insert(DevicePath(info.systemLocation()), info.description());
    }
    return descriptions;
}

// Follows the chain one link at a time and records each step's folder once, in order, leaving out
// folders that do not exist. The walk stops at the first step that is not a link. For example,
// COM3 -> /dev/serial/by-id/usb-X -> /dev/ttyUSB0 gives the ports folder, /dev/serial/by-id and
// /dev.
QStringList LinkFolders(const QString& path) {
    QStringList folders;
    QString step = path;
    // A bound on the links followed, as the system has for a loop of links.
    for (int links = 0; links < 40 && !step.isEmpty(); ++links) {
        const QFileInfo info(step);
        const QString folder = QDir::cleanPath(info.absolutePath());
        if (!folders.contains(folder) && QFileInfo(folder).isDir())
            folders.append(folder);
        // symLinkTarget gives an absolute path, so a relative link text is resolved against the
        // link's own folder.
        step = info.isSymLink() ? info.symLinkTarget() : QString();
    }
    return folders;
}

QString PortLinkPath(int commPort) {
    return PortLinksFolder() + QDir::separator() + PortName(commPort);
}

QString PortLinkDevice(int commPort) {
    const QString target = LinkTarget(commPort);
    return target.isEmpty() ? QString() : DevicePath(target);
}

QList<SerialDevice> ListSerialDevices(const QString& byIdFolder) {
    QList<SerialDevice> devices;
    QHash<QString, int> byKey; // device key -> index in `devices`

    // First pass: the devices the system lists. A second name for a device already seen, meaning
    // the same DevicePath, is dropped.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString key = DevicePath(info.systemLocation());
        if (byKey.contains(key))
            continue;
        SerialDevice device;
        device.device = key;
        device.description = info.description();
        device.manufacturer = info.manufacturer();
        device.serialNumber = info.serialNumber();
        device.present = true;
        byKey.insert(key, devices.size());
        devices.append(device);
    }
    // Second pass: devices that only links know, such as a pty or an unplugged adapter. A missing
    // target keeps its link text as its device, while its key is the cleaned path, so a later link
    // to the same text is not added twice.
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const QString target = LinkTarget(n);
        if (target.isEmpty())
            continue;
        const QString key = DevicePath(target);
        if (byKey.contains(key))
            continue;
        SerialDevice device;
        device.present = QFileInfo::exists(target);
        device.device = device.present ? key : target;
        byKey.insert(key, devices.size());
        devices.append(device);
    }

    // Third pass: adds the by-id names. Hash order is arbitrary, which does not matter because
    // each step writes only its own entry.
    const QHash<QString, QString> stableNames = StableNames(byIdFolder);
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it) {
        SerialDevice& device = devices[it.value()];
        device.byIdPath = stableNames.value(it.key());
        // An unplugged adapter is known only by the stable name its link leads to.
        if (device.byIdPath.isEmpty() && !device.present && InFolder(device.device, byIdFolder))
            device.byIdPath = device.device;
    }

    // A link gives a device its number before the built-in table does.
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        // Every number is asked for, and numbers whose device is not in the list are ignored. A
        // device keeps the first number found unless a later one is a link and the kept one is
        // not. Among links, or among table entries, the lowest number wins. For example, table
        // COM2 and link COM5 give COM5.
        const QString target = SerialPortService::DeviceForPort(n);
        if (target.isEmpty())
            continue;
        const auto found = byKey.constFind(DevicePath(target));
        if (found == byKey.cend())
            continue;
        SerialDevice& device = devices[found.value()];
        const bool linked = QFileInfo(PortLinkPath(n)).isSymLink();
        if (device.commPort == 0 || (linked && !device.linked)) {
            device.commPort = n;
            device.linked = linked;
        }
    }

    // Devices without a number sort as 256, after every real number. Ties keep their path order,
    // so unnumbered "/dev/pts/4" comes before "/dev/ttyS0".
    std::stable_sort(devices.begin(), devices.end(),
                     [](const SerialDevice& a, const SerialDevice& b) {
                         const int aPort = a.commPort == 0 ? kLastPort + 1 : a.commPort;
                         const int bPort = b.commPort == 0 ? kLastPort + 1 : b.commPort;
                         if (aPort != bPort)
                             return aPort < bPort;
                         return a.device < b.device;
                     });
    return devices;
}

bool AssignPort(const QString& device, int commPort, QString* error, const QString& byIdFolder) {
    if (!ValidPort(commPort))
        return Fail(error, NotAPortReason(commPort));
    if (device.isEmpty())
        return Fail(error, QStringLiteral("No device was given for %1.").arg(PortName(commPort)));
#ifdef Q_OS_WIN
    Q_UNUSED(byIdFolder);
    return Fail(error, QStringLiteral("COM numbers are the system's own on Windows."));
#else
    // The target is the by-id stable name, else the text of an existing link that reaches the
    // device, else `device` exactly as given.
    const QString key = DevicePath(device);
    QString target = StableNames(byIdFolder).value(key);
    // Without a stable name, the name a link of the device already uses (a udev or socat link
    // the user chose) outlasts the device path, which may change at the next start.
    for (int n = kFirstPort; n <= kLastPort && target.isEmpty(); ++n) {
        const QString used = LinkTarget(n);
        if (!used.isEmpty() && DevicePath(used) == key)
            target = used;
    }
    if (target.isEmpty())
        target = device;

    // A file or folder named COMn is refused before any link changes. An old link there, or
    // nothing, is replaced by ReplaceLink.
    if (!MakePortLinksFolder(error))
        return false;
    const QString linkPath = PortLinkPath(commPort);
    const QFileInfo existing(linkPath);
    if (existing.exists() && !existing.isSymLink())
        return Fail(error, NotALinkReason(commPort, existing));
    if (!ReplaceLink(target, linkPath, error))
        return false;

    // One number per device: the device's other links go.
    bool removedAll = true;
    // The loop tries every other link even after a failure. Only the first failure is reported,
    // lower-cased after the success, e.g. "COM5 leads to the device now, but the link ... could
    // not be removed: ...". False then comes back even though COMn was made.
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        if (n == commPort)
            continue;
        const QString other = LinkTarget(n);
        if (other.isEmpty() || DevicePath(other) != key)
            continue;
        QString reason;
        if (!RemoveLink(n, &reason) && removedAll) {
            removedAll = false;
            Fail(error, QStringLiteral("%1 leads to the device now, but %2")
                            .arg(PortName(commPort), reason.left(1).toLower() + reason.mid(1)));
        }
    }
    return removedAll;
#endif
}

// A dangling link still counts as a link and is removed. A plain file or folder named COMn is
// refused and never deleted. The checks run before the Windows refusal, so a missing link is
// reported the same way on every system.
bool RemovePortLink(int commPort, QString* error) {
    if (!ValidPort(commPort))
        return Fail(error, NotAPortReason(commPort));
    const QFileInfo link(PortLinkPath(commPort));
    if (!link.isSymLink()) {
        if (link.exists())
            return Fail(error, NotALinkReason(commPort, link));
        return Fail(error,
                    QStringLiteral("%1 has no link in %2.")
                        .arg(PortName(commPort), QDir::toNativeSeparators(PortLinksFolder())));
    }
#ifdef Q_OS_WIN
    return Fail(error, QStringLiteral("COM numbers are the system's own on Windows."));
#else
    return RemoveLink(commPort, error);
#endif
}

namespace {
// Appended to the link path: COM7 gets "COM7.rfc2217" beside it.
const QString kRemoteSuffix = QStringLiteral(".rfc2217");

// What the file COMn.rfc2217 holds, whatever links say.
struct RemoteFile {
    bool present = false;
    QString server;  // empty when it names none
    QString problem; // why it names none
};

// Turns a standalone reason into a clause that can follow a colon by lowering the first letter and
// dropping a final period. For example, "Not readable." becomes "not readable".
QString Sentence(const QString& reason) {
    QString words = reason.left(1).toLower() + reason.mid(1);
    if (words.endsWith(u'.'))
        words.chop(1);
    return words;
}

// The checks stop at the first problem: existence, regular file, size, then opening. A pipe or
// device is therefore never opened. exists() is false for a dangling link, so such a file counts
// as absent. The read is also capped, which covers a file that grew after the size check.
RemoteFile ReadRemoteFile(int commPort) {
    RemoteFile result;
    const QString path = RemotePortPath(commPort);
    const QFileInfo info(path);
    if (!info.exists())
        return result;
    result.present = true;
    const QString notRegular = NotRegularFileReason(path);
    if (!notRegular.isEmpty()) {
        result.problem = Sentence(notRegular);
        return result;
    }
    if (info.size() > kMaxRemotePortFile) {
        result.problem = QStringLiteral("too large for host:port (%1 bytes)").arg(info.size());
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return result;
    }
    result.server = ServerInRemoteFileText(file.read(kMaxRemotePortFile));
    if (result.server.isEmpty())
        result.problem = QStringLiteral("not a valid host:port");
    return result;
}

// Any entry named COMn counts, a dangling link included (exists() is false for it, isSymLink
// true). Such an entry leaves the server file unused.
bool LinkInTheWay(int commPort) {
    const QFileInfo link(PortLinkPath(commPort));
    return link.exists() || link.isSymLink();
}
} // namespace

// Only the text before the first newline counts. It is parsed and written again in normal form, so
// " pi.local:2000 \r\nmore" gives "pi.local:2000".
QString ServerInRemoteFileText(const QByteArray& text) {
    const QString line = QString::fromUtf8(text).section(u'\n', 0, 0);
    QString host;
    quint16 port = 0;
    if (!Rfc2217::ParseServer(line, &host, &port))
        return QString();
    return Rfc2217::FormatServer(host, port);
}

QString RemotePortPath(int commPort) {
    return PortLinkPath(commPort) + kRemoteSuffix;
}

// Empty when an entry COMn shadows the file, even if the file names a valid server.
QString RemoteServerForPort(int commPort) {
    if (!ValidPort(commPort) || LinkInTheWay(commPort))
        return QString();
    return ReadRemoteFile(commPort).server;
}

// A shadowed file's problem is not reported here. ListRemotePorts still lists it, with shadowed
// set.
QString RemotePortProblem(int commPort) {
    if (!ValidPort(commPort) || LinkInTheWay(commPort))
        return QString();
    const RemoteFile file = ReadRemoteFile(commPort);
    if (file.problem.isEmpty())
        return QString();
    return QStringLiteral("%1: %2").arg(QFileInfo(RemotePortPath(commPort)).fileName(),
                                        file.problem);
}

// Lists every file that is present, whatever links say, and reads each of the 255 possible paths.
QList<RemotePort> ListRemotePorts() {
    QList<RemotePort> ports;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const RemoteFile file = ReadRemoteFile(n);
        if (file.present)
            ports.append({n, file.server, LinkInTheWay(n), file.problem});
    }
    return ports;
}

// The server is checked but stored trimmed as typed, not reformatted. Readers normalise it through
// ServerInRemoteFileText.
bool AssignRemotePort(int commPort, const QString& server, QString* error) {
    if (!ValidPort(commPort))
        return Fail(error, NotAPortReason(commPort));
    QString host;
    quint16 port = 0;
    if (!Rfc2217::ParseServer(server, &host, &port))
        return Fail(error, QStringLiteral("\"%1\" is no server: write host:port, such as "
                                          "raspberrypi.local:2000.")
                               .arg(server.trimmed()));
#ifdef Q_OS_WIN
    return Fail(error, QStringLiteral("COM numbers are the system's own on Windows."));
#else
    const QFileInfo existing(PortLinkPath(commPort));
    if (existing.exists() && !existing.isSymLink())
        return Fail(error, NotALinkReason(commPort, existing));
    if (!MakePortLinksFolder(error))
        return false;
    // QSaveFile writes a temporary file and replaces the old one only on commit, so a failed write
    // leaves an earlier server file whole.
    QSaveFile file(RemotePortPath(commPort));
    if (!file.open(QIODevice::WriteOnly) || file.write(server.trimmed().toUtf8() + '\n') < 0 ||
        !file.commit())
        return Fail(error, QStringLiteral("%1 could not be written: %2")
                               .arg(QDir::toNativeSeparators(RemotePortPath(commPort)),
                                    file.errorString()));
    // The link is removed only after the file is in place. If removal fails, the file stays
    // written, false comes back and the link still shadows the file.
    if (existing.isSymLink())
        return RemoveLink(commPort, error);
    return true;
#endif
}

// QFile::exists is false for a dangling link, so such a COMn.rfc2217 is reported as naming no
// server and is left in place.
bool RemoveRemotePort(int commPort, QString* error) {
    if (!ValidPort(commPort))
        return Fail(error, NotAPortReason(commPort));
    QFile file(RemotePortPath(commPort));
    if (!file.exists())
        return Fail(error, QStringLiteral("COM%1 stands for no server.").arg(commPort));
    if (!file.remove())
        return Fail(error, QStringLiteral("%1 could not be removed: %2")
                               .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return true;
}
