#pragma once

#include <QString>

// The application title: window captions, message box titles, the settings folder name.
inline const QString kApplicationTitle = QStringLiteral("Varnel");

// The settings folder: APPDATA (when set and not empty) + "Varnel"; else, on platforms other
// than Windows, XDG_CONFIG_HOME (or $HOME/.config) + "Varnel"; else the program's folder.
// Ends with the platform's separator. With `create`, the folder's last level is created when
// it is missing (never for the program's folder).
QString SettingsFolder(bool create = false);

// The settings file: the settings folder + the program's base name + ".ini".
// Creates the settings folder's last level when it is missing.
QString GetIniPath();

// The folder of COMn links inside the settings folder ("ports").
QString PortLinksFolder();
