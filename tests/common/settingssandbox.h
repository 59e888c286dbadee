#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary APPDATA for one test: the settings folder (APPDATA/Varnel/) and its ports
// folder live inside it, never in the user's real configuration. Restores APPDATA on
// destruction.
class SettingsSandbox {
public:
    SettingsSandbox();
    ~SettingsSandbox();

    QString appData() const { return dir_.path(); }
    QString settingsFolder() const; // with a trailing separator
    QString iniPath() const;        // what SettingsFilePath() returns now

    void writeIni(const QByteArray& content) const;
    QByteArray readIni() const;

    // Points COMn at `device` through the ports folder.
    bool linkPort(int commPort, const QString& device) const;

private:
    QTemporaryDir dir_;
    QByteArray savedAppData_;
    bool hadAppData_ = false;
};
