#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Settings of a terminal beyond its record (its view, its send line, ...) live in a companion
// file beside the settings file, so that the settings file stays exactly as it always was.
// The file holds one entry per terminal whose extras are not all at their defaults:
//   {"terminals": [{"record": 2, "kind": "SERIAL", "name": "Modem", "view": "hex", ...}]}
// "record" is the record's place in the settings file; an entry whose kind or name does not
// match that record (the settings file was edited, or rewritten by a program that knows no
// extras) is dropped rather than given to another terminal.

// The companion file beside the settings file `iniPath` ("varnel-extras.json").
QString ExtrasPath(const QString& iniPath);

// The extras of each record of `records` (in their order) as the file at `path` holds them; an
// empty object for a record without an entry. A missing or damaged file gives no extras.
QList<QJsonObject> LoadExtras(const QString& path, const QStringList& records);

// Writes the extras of `records` (extras[i] belongs to records[i]; empty objects write no
// entry) to `path` in one step. Nothing is written when there are no entries and no file yet.
// False, with the system's reason, when the file could not be written.
bool SaveExtras(const QString& path, const QStringList& records, const QList<QJsonObject>& extras,
                QString* reason = nullptr);
