#pragma once

#include <QString>

// The application title: window captions, message box titles, the settings folder name.
inline const QString kApplicationTitle = QStringLiteral("Varnel");

// The settings folder: APPDATA (when set and not empty) + "Varnel"; else, on platforms other
// than Windows, XDG_CONFIG_HOME (or $HOME/.config) + "Varnel"; else the program's folder.
// Ends with the platform's separator. With `create`, every missing level of the folder's path
// is created, private to the user (never for the program's folder).
QString SettingsFolder(bool create = false);

// Creates every missing level of `folder`, top down; the levels made here are private to the
// user (0700), as the XDG base-directory rules ask of configuration folders. True when the
// folder exists afterwards.
bool CreateFolderPath(const QString& folder);

// The settings file: the settings folder + the program's base name + ".ini".
// Creates the settings folder when it is missing, unless `create` is false.
QString SettingsFilePath(bool create = true);

// The folder of COMn links inside the settings folder ("ports").
QString PortLinksFolder();
