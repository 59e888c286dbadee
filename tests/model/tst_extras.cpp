// The companion file of the terminals' extras.

#include "model/extras.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both records are in the pipe-separated form whose first two fields the extras entries match as
// "kind" and "name". Tests list kModem twice, so an entry has to be tied to a record's position as
// well as to its name.
const QString kModem =
    QStringLiteral("SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0");
const QString kPlc =
    QStringLiteral("ETHERNET|PLC|TCP|127.0.0.1|502|ASCII <CR>|ASCII <CR>|0|-1|-1|-1|-1|0");

// The smallest extras object that is not the default, so it always makes an entry and is easy to
// recognise when read back.
QJsonObject Hex() {
    return QJsonObject{{"view", "hex"}};
}

// QVERIFY returns only from this helper, so a failed open is recorded as a failure but the calling
// test goes on and fails at its own comparisons.
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class ExtrasTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void entriesThatNoLongerMatchAreDropped_data();
    void entriesThatNoLongerMatchAreDropped();
    void nothingWrittenForDefaults();
    void pathBesideTheSettingsFile();
    void damagedFilesAreReported_data();
    void damagedFilesAreReported();
    void damagedFileIsKeptBesideUnderAFreeName();
    void fileIsTheOwnersAlone();
};

// Saves three records and loads them back, then reads the raw JSON to check which entries were
// written and which fields each one holds.
void ExtrasTest::roundTrip() {
    QTemporaryDir dir;
    const QString path = dir.filePath("varnel-extras.json");
    const QJsonObject plc{{"view", "utf8"}, {"sendHistory", QJsonArray{"AT", "ATI"}}};
    // Records 0 and 2 are the same modem but only record 0 has extras. The load must keep record 2
    // empty, which shows the match uses the position and not just the kind and name.
    QVERIFY(SaveExtras(path, {kModem, kPlc, kModem}, {Hex(), plc, QJsonObject()}));
    const QList<QJsonObject> read = LoadExtras(path, {kModem, kPlc, kModem});
    QCOMPARE(read, (QList<QJsonObject>{Hex(), plc, QJsonObject()}));
    // Only terminals with extras have an entry, each naming its record.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll())["terminals"].toArray();
    QCOMPARE(entries.size(), 2);
    // Entry 1 belongs to record 1: record 0's entry comes first and record 2, whose extras are
    // default, has none.
    QCOMPARE(entries.at(1).toObject().value("record").toInt(), 1);
    QCOMPARE(entries.at(1).toObject().value("kind").toString(), QStringLiteral("ETHERNET"));
    QCOMPARE(entries.at(1).toObject().value("name").toString(), QStringLiteral("PLC"));
}

// Each row gives the file's bytes and the extras expected for the records {kModem, kPlc}. An entry
// counts only when its "record" lies inside that list and the kind and name at that position agree
// with it. Every other case gives a default object.
void ExtrasTest::entriesThatNoLongerMatchAreDropped_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QJsonObject>>("expected"); // for {kModem, kPlc}
    const QList<QJsonObject> none{QJsonObject(), QJsonObject()};
    QTest::newRow("matching") << QByteArray(R"({"terminals":[{"record":1,"kind":"ETHERNET",)"
                                            R"("name":"PLC","view":"hex"}]})")
                              << QList<QJsonObject>{QJsonObject(), Hex()};
    QTest::newRow("another name at that place")
        << QByteArray(R"({"terminals":[{"record":1,"kind":"ETHERNET","name":"Pump","view":"hex"}]})")
        << none;
    // Record 0 is SERIAL, so an ETHERNET entry is rejected even though its name, Modem, matches.
    QTest::newRow("another kind at that place")
        << QByteArray(R"({"terminals":[{"record":0,"kind":"ETHERNET","name":"Modem","view":"hex"}]})")
        << none;
    // Record 2 is past the end of the two records, so the entry is ignored even though its kind
    // and name would match kModem.
    QTest::newRow("beyond the records")
        << QByteArray(R"({"terminals":[{"record":2,"kind":"SERIAL","name":"Modem","view":"hex"}]})")
        << none;
    QTest::newRow("no record number")
        << QByteArray(R"({"terminals":[{"kind":"SERIAL","name":"Modem","view":"hex"}]})") << none;
    // When two entries name the same record, the first one is taken and the second is ignored.
    QTest::newRow("the first of two for one record")
        << QByteArray(R"({"terminals":[{"record":0,"kind":"SERIAL","name":"Modem","view":"hex"},)"
                      R"({"record":0,"kind":"SERIAL","name":"Modem","view":"utf8"}]})")
        << QList<QJsonObject>{Hex(), QJsonObject()};
    // A file that cannot be read still yields one default object per record instead of a shorter
    // list.
    QTest::newRow("not JSON") << QByteArray("{\"terminals\": [") << none;
    QTest::newRow("no list") << QByteArray(R"({"terminals":5})") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void ExtrasTest::entriesThatNoLongerMatchAreDropped() {
    QFETCH(QByteArray, file);
    QFETCH(QList<QJsonObject>, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("varnel-extras.json");
    Write(path, file);
    QCOMPARE(LoadExtras(path, {kModem, kPlc}), expected);
}

// When every record has default extras, the save succeeds without creating a file, and loading
// with no file gives defaults.
void ExtrasTest::nothingWrittenForDefaults() {
    QTemporaryDir dir;
    const QString path = dir.filePath("varnel-extras.json");
    QVERIFY(SaveExtras(path, {kModem, kPlc}, {QJsonObject(), QJsonObject()}));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(LoadExtras(path, {kModem}), QList<QJsonObject>{QJsonObject()});
    // A file that exists is brought up to date, down to no entries.
    QVERIFY(SaveExtras(path, {kModem}, {Hex()}));
    QVERIFY(SaveExtras(path, {kModem}, {QJsonObject()}));
    QCOMPARE(LoadExtras(path, {kModem}), QList<QJsonObject>{QJsonObject()});
}

// The extras file takes the settings file's folder, with the settings file's name replaced by
// varnel-extras.json.
void ExtrasTest::pathBesideTheSettingsFile() {
    QCOMPARE(ExtrasPath("/home/a/.config/Varnel/varnel.ini"),
             QStringLiteral("/home/a/.config/Varnel/varnel-extras.json"));
}

// An empty reason means the file was read without damage. Line and column stay 0 whenever the
// problem has no position in the text.
void ExtrasTest::damagedFilesAreReported_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason"); // empty: read whole
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    const QByteArray good = R"({"terminals":[{"record":0,"kind":"SERIAL","name":"Modem"}]})";
    QTest::newRow("whole") << good << QString() << 0 << 0;
    QTest::newRow("empty") << QByteArray() << QString() << 0 << 0;
    QTest::newRow("no terminals") << QByteArray("{}") << QString() << 0 << 0;
    // The place is the character where reading stopped, counted in characters: "é" and "€"
    // are two and three bytes.
    QTest::newRow("missing comma on line 3")
        << QByteArray("{\n  \"terminals\": [\n    {\"view\": \"\xc3\xa9\xe2\x82\xac\"} {}\n]}")
        << QStringLiteral("missing value separator") << 3 << 20;
    QTest::newRow("cut short") << QByteArray("{\"terminals\": [")
                               << QStringLiteral("unterminated array") << 1 << 15;
    // Valid JSON whose top level is an array still counts as damaged.
    QTest::newRow("an array") << QByteArray("[1, 2]") << QStringLiteral("it holds no JSON object")
                              << 0 << 0;
    QTest::newRow("terminals not a list")
        << QByteArray(R"({"terminals":5})") << QStringLiteral("its \"terminals\" is not a list")
        << 0 << 0;
    // Trailing spaces keep the JSON valid, so the size is the only reason this file is rejected.
    QTest::newRow("too large") << good + QByteArray(16 * 1024 * 1024, ' ')
                               << QStringLiteral("it is larger than 16 MiB") << 0 << 0;
}

// Each row writes the file and loads it for one record, then checks the reason, line and column
// reported through ExtrasDamage.
void ExtrasTest::damagedFilesAreReported() {
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QFETCH(int, line);
    QFETCH(int, column);
    QTemporaryDir dir;
    const QString path = dir.filePath("varnel-extras.json");
    Write(path, file);
    ExtrasDamage damage;
    // The reason is filled in beforehand, so a load that leaves the field untouched fails the rows
    // that expect an empty reason.
    damage.reason = QStringLiteral("left over");
    const QList<QJsonObject> read = LoadExtras(path, {kModem}, &damage);
    QCOMPARE(damage.reason, reason);
    QCOMPARE(damage.line, line);
    QCOMPARE(damage.column, column);
    // A damaged file still gives one default object for each record.
    if (damage.isDamaged())
        QCOMPARE(read, QList<QJsonObject>{QJsonObject()});
}

// The damaged file is renamed to base, then base-2, base-3 and so on, taking the first name not
// already in use. Here base holds a file and base-2 is a link to nothing, so base-3 is the first
// free name.
void ExtrasTest::damagedFileIsKeptBesideUnderAFreeName() {
    QTemporaryDir dir;
    const QString path = dir.filePath("varnel-extras.json");
    // A fixed time keeps the suffix in base predictable.
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString base = path + QStringLiteral(".damaged-20260304-050607");
    Write(path, "{ broken");
    Write(base, "older");
    // The link's target does not exist, yet the name still has to count as taken.
    QVERIFY(QFile::link(dir.filePath("gone"), base + "-2")); // a link to nothing takes its name
    QString reason;
    QCOMPARE(KeepDamagedFile(path, now, &reason), base + "-3");
    QVERIFY(!QFileInfo::exists(path));
    for (const auto& [name, bytes] :
         {std::pair{base, QByteArray("older")}, std::pair{base + "-3", QByteArray("{ broken")}}) {
        QFile kept(name);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
    }
    // A folder in the way goes aside too.
    QVERIFY(QDir().mkpath(path));
    QCOMPARE(KeepDamagedFile(path, now, &reason), base + "-4");
    QVERIFY(QFileInfo(base + "-4").isDir());
    // Nothing to move: no name, and why.
    QVERIFY(KeepDamagedFile(path, now, &reason).isEmpty());
    QVERIFY(!reason.isEmpty());
    // No room for the longer name: the file stays where it is.
    const QString longName = dir.filePath(QString(240, u'x'));
    Write(longName, "{ broken");
    reason.clear();
    QVERIFY(KeepDamagedFile(longName, now, &reason).isEmpty());
    QVERIFY(!reason.isEmpty());
    QVERIFY(QFileInfo(longName).isFile());
}

// SaveExtras must leave the file readable and writable by its owner only, and it must take away
// wider permissions from a file it rewrites. The mask includes ExeOwner, so an execute bit would
// also fail the comparison.
void ExtrasTest::fileIsTheOwnersAlone() {
    // The send lines' history may hold a password typed at a prompt.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("varnel-extras.json"));
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(SaveExtras(path, {kModem}, {Hex()}));
    QCOMPARE(QFileInfo(path).permissions() & (owner | others | QFile::ExeOwner), owner);
    // A file that others could read is made private when it is written again.
    QVERIFY(QFile::setPermissions(path, owner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(SaveExtras(path, {kModem}, {Hex()}));
    QCOMPARE(QFileInfo(path).permissions() & (owner | others | QFile::ExeOwner), owner);
    // Tightening the permissions must not lose the content that was written.
    QCOMPARE(LoadExtras(path, {kModem}), QList<QJsonObject>{Hex()});
}

QTEST_GUILESS_MAIN(ExtrasTest)
#include "tst_extras.moc"
