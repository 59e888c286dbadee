/*
 * Turns a failed open of a serial device into advice for the user. DescribePortProblem words each
 * PortProblem, and the other functions gather what it needs on Unix: the group that owns the
 * device file, the processes that hold it open (Linux only, through /proc), and whether access()
 * refuses reading and writing. On other systems these functions give empty results or true.
 */
#include "channels/portproblem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString DescribePortProblem(PortProblem problem, const QString& group, const QStringList& holders,
                            const QString& systemText) {
    switch (problem) {
    case PortProblem::None:
        return QString();
    case PortProblem::NoDevice:
        return QStringLiteral("no such device");
    case PortProblem::PermissionDenied:
        // An unknown group, or root, gets the bare text, with no group to suggest joining. The
        // group "dialout" gives "...add your user to the dialout group (then log in again)".
        if (group.isEmpty() || group == QLatin1String("root"))
            return QStringLiteral("permission denied");
        return QStringLiteral(
                   "permission denied: add your user to the %1 group (then log in again)")
            .arg(group);
    case PortProblem::InUse:
        return QStringLiteral("in use by ") + (holders.isEmpty()
                                                   ? QStringLiteral("another program")
                                                   : holders.join(QStringLiteral(", ")));
    // Other leaves the switch, and so does any value outside the enum, so both return the system's
    // text.
    case PortProblem::Other:
        break;
    }
    return systemText;
}

QString DeviceGroup(const QString& device) {
#ifdef Q_OS_UNIX
    // stat follows links, so the group is the device's own and not that of a link to it.
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0)
        return QString();
    if (const group* entry = ::getgrgid(info.st_gid))
        return QString::fromLocal8Bit(entry->gr_name);
#else
    Q_UNUSED(device);
#endif
    return QString();
}

QStringList DeviceHolders(const QString& device) {
    QStringList holders;
#ifdef Q_OS_LINUX
    // Compared by canonical path, because the fd links in /proc name the real file. A missing
    // device gives no holders.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return holders;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // Another user's descriptors cannot be read; those programs stay unnamed.
        const QDir fds(proc.filePath(entry + QStringLiteral("/fd")));
        bool holds = false;
        for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target) {
                holds = true;
                break;
            }
        }
        if (!holds)
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        const QString name = comm.open(QIODevice::ReadOnly)
                                 ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                 : QStringLiteral("a program");
        // For example "socat (PID 412)". When comm cannot be opened the name is "a program".
        holders.append(QStringLiteral("%1 (PID %2)").arg(name).arg(pid));
    }
#else
    Q_UNUSED(device);
#endif
    return holders;
}

bool MayOpenDevice(const QString& device) {
#ifdef Q_OS_UNIX
    // Only EACCES counts as a refusal. A missing device or any other failure gives true.
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0 || errno != EACCES;
#else
    Q_UNUSED(device);
    return true;
#endif
}
