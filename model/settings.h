#pragma once

#include "model/recordtable.h"

#include <QString>

// Everything the settings file holds, as read at start-up: the file's path, the main
// window's geometry in twips (-1 = not set), its state (0 normal, 1 minimised, 2 maximised)
// and the record table.
struct AppSettings {
    QString iniPath;
    double mainTop = -1;
    double mainLeft = -1;
    double mainWidth = -1;
    double mainHeight = -1;
    qint16 mainState = 0;
    TerminalRecordTable terminalRecords;
};

// The main window as it is at exit: geometry in twips and its state (0, 1 or 2).
struct WindowPlacement {
    double top = 0;
    double left = 0;
    double width = 0;
    double height = 0;
    qint16 state = 0;
};

// Section and key names of the settings file.
namespace IniKey {
inline const QString MainWindow = QStringLiteral("MainWindow");
inline const QString Top = QStringLiteral("Top");
inline const QString Left = QStringLiteral("Left");
inline const QString Width = QStringLiteral("Width");
inline const QString Height = QStringLiteral("Height");
inline const QString State = QStringLiteral("State");
inline const QString Terminals = QStringLiteral("Terminals");
inline const QString Count = QStringLiteral("Count");
inline const QString TerminalPrefix = QStringLiteral("Terminal");
} // namespace IniKey

// Reads the settings file at settings.iniPath into the other members. A missing file,
// section or key gives the defaults; a number that holds text counts as not set. Reads at
// most the table's size of records.
void LoadSettings(AppSettings& settings);

// The complete settings file for `settings` (its record table) and the window at exit.
QByteArray ComposeSettings(const AppSettings& settings, const WindowPlacement& window);

// Rewrites the settings file: the new content is written beside the old file and moved over
// it in one step, so a failure leaves the old file as it was. False when it failed, with the
// system's reason in `reason`.
bool SaveSettings(const AppSettings& settings, const WindowPlacement& window,
                  QString* reason = nullptr);
