#include "model/extras.h"

#include "model/inifile.h"
#include "model/terminalrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kTerminals = QStringLiteral("terminals");
const QString kRecord = QStringLiteral("record");
const QString kKind = QStringLiteral("kind");
const QString kName = QStringLiteral("name");

// A damaged or hand-edited file must never cost start-up much: beyond this it is not read.
constexpr qint64 kLargestFile = 16 * 1024 * 1024;

} // namespace

QString ExtrasPath(const QString& iniPath) {
    return QFileInfo(iniPath).absolutePath() + QStringLiteral("/varnel-extras.json");
}

QList<QJsonObject> LoadExtras(const QString& path, const QStringList& records) {
    QList<QJsonObject> extras(records.size());
    QFile file(path);
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() > kLargestFile ||
        !file.open(QIODevice::ReadOnly))
        return extras;
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object().value(kTerminals).toArray();
    for (const QJsonValue& value : entries) {
        QJsonObject entry = value.toObject();
        const int index = entry.value(kRecord).toInt(-1);
        if (index < 0 || index >= records.size() || !extras.at(index).isEmpty())
            continue;
        const QStringList fields = SplitRecord(records.at(index));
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

bool SaveExtras(const QString& path, const QStringList& records, const QList<QJsonObject>& extras,
                QString* reason) {
    QJsonArray entries;
    for (int i = 0; i < records.size() && i < extras.size(); ++i) {
        if (extras.at(i).isEmpty())
            continue;
        const QStringList fields = SplitRecord(records.at(i));
        QJsonObject entry = extras.at(i);
        entry.insert(kRecord, i);
        entry.insert(kKind, fields.value(0));
        entry.insert(kName, fields.value(1));
        entries.append(entry);
    }
    if (entries.isEmpty() && !QFileInfo::exists(path))
        return true;
    // The send lines' history may hold what was typed at a password prompt: owner only.
    return ReplaceFile(
        path, QJsonDocument(QJsonObject{{kTerminals, entries}}).toJson(QJsonDocument::Indented),
        reason, true);
}
