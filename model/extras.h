#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class QDateTime;

// Settings of a terminal beyond its record (its view, its send line, ...) live in a companion
// file beside the settings file, so that the settings file stays exactly as it always was.
// The file holds one entry per terminal whose extras are not all at their defaults:
//   {"terminals": [{"record": 2, "kind": "SERIAL", "name": "Modem", "view": "hex", ...}]}
// "record" is the record's place in the settings file; an entry whose kind or name does not
// match that record (the settings file was edited, or rewritten by a program that knows no
// extras) is dropped rather than given to another terminal.

// The companion file beside the settings file `iniPath` ("varnel-extras.json").
QString ExtrasPath(const QString& iniPath);

// Why a companion file could not be read whole, and where in it when that is known.
struct ExtrasDamage {
    QString reason; // empty when the file was read whole or is not there
    int line = 0;   // counted from 1; 0 when the reason has no place in the file
    int column = 0; // characters, counted from 1

    bool isDamaged() const { return !reason.isEmpty(); }
};

// The extras of each record of `records` (in their order) as the file at `path` holds them; an
// empty object for a record without an entry. A missing file gives no extras; so does a
// damaged one (not JSON, not an object, unreadable, too big), and `damage` says why.
QList<QJsonObject> LoadExtras(const QString& path, const QStringList& records,
                              ExtrasDamage* damage = nullptr);
// The same for the file's content.
QList<QJsonObject> ReadExtras(const QByteArray& content, const QStringList& records,
                              ExtrasDamage* damage = nullptr);
// What SaveExtras writes for these extras.
QByteArray ExtrasContent(const QStringList& records, const QList<QJsonObject>& extras);

// Where byte `offset` of `text` (UTF-8) lies: line and column (characters), both from 1.
void LineAndColumn(const QByteArray& text, qsizetype offset, int* line, int* column);

// Moves a damaged companion file aside, beside itself as "<name>.damaged-<yyyyMMdd-HHmmss>"
// (the time `now`), never over an existing file: "-2", "-3", ... are added until the name is
// free. The kept file's path; empty, with the reason, when it could not be moved.
QString KeepDamagedFile(const QString& path, const QDateTime& now, QString* reason = nullptr);

// What the user is told about a damaged companion file at `path` that was kept as `kept`.
QString DamagedExtrasText(const QString& path, const ExtrasDamage& damage, const QString& kept);
// ... and when it could not be moved aside (`reason`): it stays and is not rewritten.
QString UnmovableExtrasText(const QString& path, const ExtrasDamage& damage, const QString& reason);

// Writes the extras of `records` (extras[i] belongs to records[i]; empty objects write no
// entry) to `path` in one step. Nothing is written when there are no entries and no file yet.
// False, with the system's reason, when the file could not be written.
bool SaveExtras(const QString& path, const QStringList& records, const QList<QJsonObject>& extras,
                QString* reason = nullptr);
