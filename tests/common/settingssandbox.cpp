/*
 * Redirects APPDATA to a temporary folder for the sandbox's lifetime, so the program's settings
 * and ports paths resolve inside it, and puts back the previous value afterwards.
 */
#include "common/settingssandbox.h"

#include "model/inipath.h"

#include <QDir>
#include <QFile>

SettingsSandbox::SettingsSandbox() {
    // Recording presence separately lets the destructor unset APPDATA again, instead of leaving it
    // set to an empty value.
    hadAppData_ = qEnvironmentVariableIsSet("APPDATA");
    savedAppData_ = qgetenv("APPDATA");
    qputenv("APPDATA", dir_.path().toLocal8Bit());
    QDir().mkpath(settingsFolder());
}

SettingsSandbox::~SettingsSandbox() {
    if (hadAppData_)
        qputenv("APPDATA", savedAppData_);
    else
        qunsetenv("APPDATA");
}

QString SettingsSandbox::settingsFolder() const {
    return SettingsFolder(false);
}

QString SettingsSandbox::iniPath() const {
    return SettingsFilePath();
}

void SettingsSandbox::writeIni(const QByteArray& content) const {
    QFile file(iniPath());
    // Failure to open is silent; a later readIni() then shows the old or empty content.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

QByteArray SettingsSandbox::readIni() const {
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool SettingsSandbox::linkPort(int commPort, const QString& device) const {
    const QString folder = PortLinksFolder();
    QDir().mkpath(folder);
    const QString link = folder + QDir::separator() + QStringLiteral("COM%1").arg(commPort);
    // QFile::link fails when the link name already exists, so removing it first lets a repeated
    // call for the same COMn point it at a new device.
    QFile::remove(link);
    return QFile::link(device, link);
}
