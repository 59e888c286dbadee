/*
 * Finds the settings folder from environment variables and the program's location, and creates
 * missing folders one level at a time with owner-only permissions. SettingsFolder tries APPDATA
 * first, then (outside Windows) XDG_CONFIG_HOME or HOME/.config. It creates folders only under
 * those, never in the program's folder.
 */
#include "model/inipath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString WithSeparator(QString folder) {
    const QString separator = QDir::separator();
    // "Ends with a separator" is checked for both kinds of slash, on every platform.
    if (!folder.endsWith(u'\\') && !folder.endsWith(u'/'))
        folder += separator;
    return folder;
}

} // namespace

bool CreateFolderPath(const QString& folder) {
    QStringList missing;
    QString level = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    // Walks up, collecting missing levels top-first, until one exists. For "/a/b/c" with only /a
    // present, missing becomes "/a/b" then "/a/b/c". A parent equal to its level means the root
    // was reached.
    while (!level.isEmpty() && !QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    for (const QString& path : std::as_const(missing)) {
        // The first failed mkdir stops the loop, and the levels already made stay.
        if (!QDir().mkdir(path, privateFolder))
            return false;
    }
    // Success is judged by the result, so a folder made meanwhile by another process also gives
    // true.
    return QFileInfo(folder).isDir();
}

namespace {

QString AppFolderIn(const QString& base, bool create) {
    const QString folder = WithSeparator(base) + kApplicationTitle + QDir::separator();
    if (create && !QFileInfo::exists(folder))
        CreateFolderPath(folder);
    return folder;
}

} // namespace

QString SettingsFolder(bool create) {
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return AppFolderIn(appData, create);
#ifndef Q_OS_WIN
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.isEmpty())
            config = WithSeparator(home) + QStringLiteral(".config");
    }
    if (!config.isEmpty())
        return AppFolderIn(config, create);
#endif
    return WithSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

QString SettingsFilePath(bool create) {
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return SettingsFolder(create) + (base.isEmpty() ? QStringLiteral("varnel") : base) +
           QStringLiteral(".ini");
}

QString PortLinksFolder() {
    return SettingsFolder(false) + QStringLiteral("ports");
}
