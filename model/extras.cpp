/*
 * Reads, checks, writes and sets aside the JSON companion file of terminal extras. LoadExtras
 * checks what is on disk and its size, then passes the bytes to ReadExtras. ReadExtras matches
 * each entry to a record by index, kind and name and strips those three keys. ExtrasContent adds
 * the keys back, and SaveExtras writes the result through ReplaceFile. On damage, KeepDamagedFile
 * renames the file beside itself without overwriting anything, and the two text functions build
 * the message, with a line and column from LineAndColumn when the parser gave a place.
 */
#include "model/extras.h"

#include "model/inifile.h"
#include "model/terminalrecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <fcntl.h> // AT_FDCWD
#include <stdio.h> // renameat2
#endif

namespace {

const QString kTerminals = QStringLiteral("terminals");
const QString kRecord = QStringLiteral("record");
const QString kKind = QStringLiteral("kind");
const QString kName = QStringLiteral("name");

// A damaged or hand-edited file must never cost start-up much: beyond this it is not read.
constexpr qint64 kLargestFile = 16 * 1024 * 1024;

// Gives the file (or whatever is) at `from` the name `to`, in one step and only while nothing
// has that name: never over a file made under it meanwhile (rename(2) would replace it), and
// never by copying (QFile::rename may copy, and a named pipe would block it).
bool MoveAside(const QString& from, const QString& to, QString* reason) {
#ifdef Q_OS_LINUX
    // With RENAME_NOREPLACE the call fails instead of replacing a file. A name taken after
    // KeepDamagedFile checked it is therefore left intact, and errno is read at once for the
    // reason.
    if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                    QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (reason)
        *reason = qt_error_string(errno);
    return false;
#else
    // QFile::rename returns false when a file named `to` already exists, so here too nothing is
    // overwritten.
    QFile file(from);
    if (file.rename(to))
        return true;
    if (reason)
        *reason = file.errorString();
    return false;
#endif
}

} // namespace

QString ExtrasPath(const QString& iniPath) {
    return QFileInfo(iniPath).absolutePath() + QStringLiteral("/varnel-extras.json");
}

QList<QJsonObject> LoadExtras(const QString& path, const QStringList& records,
                              ExtrasDamage* damage) {
    ExtrasDamage found;
    QByteArray content;
    const QFileInfo info(path); // a link is judged by what it points to
    if (info.exists()) {
        const QString tooLarge =
            QStringLiteral("it is larger than %1 MiB").arg(kLargestFile / (1024 * 1024));
        QFile file(path);
        if (!info.isFile())
            found.reason = QStringLiteral("it is not a regular file");
        else if (info.size() > kLargestFile)
            found.reason = tooLarge;
        else if (!file.open(QIODevice::ReadOnly))
            found.reason = QStringLiteral("it cannot be opened: %1").arg(file.errorString());
        else if (content = file.read(kLargestFile + 1); file.error() != QFileDevice::NoError)
            found.reason = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        else if (content.size() > kLargestFile)
            found.reason = tooLarge;
    }
    QList<QJsonObject> extras(records.size());
    // A missing or empty file gives one empty object per record and no damage, without parsing.
    // fromJson would otherwise report an empty file as an error.
    if (!found.isDamaged() && !content.isEmpty())
        extras = ReadExtras(content, records, &found);
    if (damage)
        *damage = found;
    return extras;
}

QList<QJsonObject> ReadExtras(const QByteArray& content, const QStringList& records,
                              ExtrasDamage* damage) {
    QList<QJsonObject> extras(records.size());
    ExtrasDamage found;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        found.reason = error.errorString();
        // The parser stops just past the character it could not take.
        LineAndColumn(content, error.offset - 1, &found.line, &found.column);
    } else if (!document.isObject()) {
        found.reason = QStringLiteral("it holds no JSON object");
    } else if (const QJsonValue list = document.object().value(kTerminals);
               !list.isUndefined() && !list.isArray()) {
        found.reason = QStringLiteral("its \"%1\" is not a list").arg(kTerminals);
    }
    if (damage)
        *damage = found;
    if (found.isDamaged())
        return extras;
    const QJsonArray entries = document.object().value(kTerminals).toArray();
    for (const QJsonValue& value : entries) {
        QJsonObject entry = value.toObject();
        const int index = entry.value(kRecord).toInt(-1);
        // toInt(-1) yields -1 when "record" is absent or not a whole number. An entry for a record
        // whose slot already holds a non-empty object is skipped, so the first such entry wins.
        if (index < 0 || index >= records.size() || !extras.at(index).isEmpty())
            continue;
        const QStringList fields = SplitRecord(records.at(index));
        // The record's first two fields must equal the entry's kind and name. Otherwise the
        // records were reordered or edited, and the entry is dropped.
        if (fields.size() < 2 || entry.value(kKind).toString() != fields.at(0) ||
            entry.value(kName).toString() != fields.at(1))
            continue;
        entry.remove(kRecord);
        entry.remove(kKind);
        entry.remove(kName);
        extras[index] = entry;
    }
    return extras;
}

void LineAndColumn(const QByteArray& text, qsizetype offset, int* line, int* column) {
    const QByteArrayView before =
        QByteArrayView(text).first(std::clamp<qsizetype>(offset, 0, text.size()));
    const qsizetype lineStart = before.lastIndexOf('\n') + 1;
    *line = int(before.count('\n')) + 1;
    // UTF-8 continuation bytes do not start a character.
    int characters = 0;
    for (const char byte : before.sliced(lineStart))
        characters += (uchar(byte) & 0xC0) != 0x80;
    *column = characters + 1;
}

QString KeepDamagedFile(const QString& path, const QDateTime& now, QString* reason) {
    const QString base =
        path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString kept = base;
    // QFileInfo::exists follows links and is false for a dangling one, so isSymLink keeps such a
    // link's name from being taken. If base is taken, base-2 is tried, then base-3, and so on.
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = base + u'-' + QString::number(n);
    if (!MoveAside(path, kept, reason))
        return QString();
    return kept;
}

namespace {

// A line of 0 means the parser gave no place, so only the reason is shown.
QString DamageInBrackets(const ExtrasDamage& damage) {
    if (damage.line <= 0)
        return damage.reason;
    return QStringLiteral("%1, line %2, column %3")
        .arg(damage.reason)
        .arg(damage.line)
        .arg(damage.column);
}

} // namespace

QString DamagedExtrasText(const QString& path, const ExtrasDamage& damage, const QString& kept) {
    return QStringLiteral("The terminal extras in %1 could not be read (%2); the file was kept "
                          "as %3.")
        .arg(QDir::toNativeSeparators(path), DamageInBrackets(damage), QFileInfo(kept).fileName());
}

QString UnmovableExtrasText(const QString& path, const ExtrasDamage& damage,
                            const QString& reason) {
    return QStringLiteral("The terminal extras in %1 could not be read (%2); the file could not "
                          "be kept aside (%3), so it stays as it is and the terminal extras of "
                          "this session will not be saved.")
        .arg(QDir::toNativeSeparators(path), DamageInBrackets(damage), reason);
}

QByteArray ExtrasContent(const QStringList& records, const QList<QJsonObject>& extras) {
    QJsonArray entries;
    // Stops at the shorter of the two lists; unpaired extras are not written.
    for (int i = 0; i < records.size() && i < extras.size(); ++i) {
        if (extras.at(i).isEmpty())
            continue;
        const QStringList fields = SplitRecord(records.at(i));
        QJsonObject entry = extras.at(i);
        entry.insert(kRecord, i);
        // value() gives an empty string when the record has fewer than two fields.
        entry.insert(kKind, fields.value(0));
        entry.insert(kName, fields.value(1));
        entries.append(entry);
    }
    return QJsonDocument(QJsonObject{{kTerminals, entries}}).toJson(QJsonDocument::Indented);
}

bool SaveExtras(const QString& path, const QStringList& records, const QList<QJsonObject>& extras,
                QString* reason) {
    // Only extras paired with a record count toward deciding whether to write.
    const bool anyEntry =
        std::any_of(extras.cbegin(), extras.cbegin() + std::min(extras.size(), records.size()),
                    [](const QJsonObject& entry) { return !entry.isEmpty(); });
    // An existing file is rewritten even when every entry is empty, so stale entries are cleared.
    if (!anyEntry && !QFileInfo::exists(path))
        return true;
    // The send lines' history may hold what was typed at a password prompt: owner only.
    return ReplaceFile(path, ExtrasContent(records, extras), reason, true);
}
