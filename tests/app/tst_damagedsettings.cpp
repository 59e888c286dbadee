// Start-up and exit with a settings file that is damaged or in the way: the main window still
// comes up, every valid record that can be read reaches the navigator, nothing lies outside
// the record table, and the exit leaves a settings file that the next start reads back.
// A companion file of terminal extras that cannot be read is kept aside, never overwritten.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "model/extras.h"
#include "model/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

const QByteArray kA = "SERIAL|A|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0";
const QByteArray kB = "ETHERNET|B|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0";
const QByteArray kC = "SERIAL|C|COM2|19200|7|2|EVEN|RTS/CTS|ASCII <LF>|ASCII <CR>|0|15|30|7200|7600|2";

// Bytes that are no settings at all, the same on every run.
QByteArray Garbage(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QByteArray Terminals(const QByteArray& count, const QList<QPair<int, QByteArray>>& records) {
    QByteArray text = "[Terminals]\r\nCount=" + count + "\r\n";
    for (const auto& [index, record] : records)
        text += "Terminal" + QByteArray::number(index) + "=" + record + "\r\n";
    return text;
}

// What the next start reads from the file now at `path`.
AppSettings ReadBack(const QString& path) {
    AppSettings settings;
    settings.iniPath = path;
    LoadSettings(settings);
    return settings;
}

} // namespace

class DamagedSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void startAndExit_data();
    void startAndExit();
    void unreadableFile();
    void directoryInTheWay_data();
    void directoryInTheWay();
    void pipeInTheWay_data();
    void pipeInTheWay();
    void damagedExtrasAreKept_data();
    void damagedExtrasAreKept();
    void extrasFileThatCouldNotBeMovedIsNotRewritten();
};

void DamagedSettingsTest::startAndExit_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("records"); // what the navigator must hold, in order

    const QString a = QString::fromLatin1(kA);
    const QString b = QString::fromLatin1(kB);
    const QString c = QString::fromLatin1(kC);

    // Count far beyond the table: the records present within the table are kept, the one past
    // its end is not, and nothing is read or written outside it.
    QTest::newRow("Count=99999")
        << Terminals("99999", {{0, kA}, {1, "SERIAL|short"}, {2, kB}, {500, kC}, {1001, kA}})
        << QStringList{a, b, c};
    QTest::newRow("Count=-7") << Terminals("-7", {{0, kA}}) << QStringList{};
    QTest::newRow("Count=1e300") << Terminals("1e300", {{0, kA}, {1000, kB}})
                                 << QStringList{a, b};

    // 50 MB of random bytes around the sections.
    QByteArray garbage = Garbage(25 << 20, 7) + "\r\n[MainWindow]\r\nTop=100\r\n" +
                         Terminals("3", {{0, kA}, {1, kB}, {2, kC}}) + Garbage(25 << 20, 8);
    QTest::newRow("50 MB of garbage") << garbage << QStringList{a, b, c};

    // A last line of 20 MB without a line end.
    QTest::newRow("endless last line")
        << Terminals("3", {{0, kA}, {1, kB}}) + "Terminal2=" + QByteArray(20 << 20, 'x')
        << QStringList{a, b};

    // Geometry far outside any screen, and text where numbers belong.
    QTest::newRow("absurd main window values")
        << "[MainWindow]\r\nTop=-3e38\r\nLeft=3e38\r\nWidth=1e30\r\nHeight=nan\r\nState=99999\r\n" +
               Terminals("1", {{0, kB}})
        << QStringList{b};

    // NUL bytes and lone CRs inside the lines.
    QTest::newRow("NUL and CR inside lines")
        << QByteArray("[Terminals]\r\nCount=3\r\nTerminal0=") + kA + "\r\nTerminal1=" +
               QByteArray("SERIAL\0|x", 9) + "\r\r\nTerminal2=" + kB + "\r\n"
        << QStringList{a, b};
}

void DamagedSettingsTest::startAndExit() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, records);
    SettingsSandbox sandbox;
    sandbox.writeIni(file);
    file.clear(); // the large rows need not stay in memory twice

    RecordingPrompts prompts;
    MainWindow window;
    StartUp(window);
    QVERIFY(window.isVisible());
    QVERIFY(window.settings().terminalRecords.count() <= TerminalRecordTable::kRecordTableSize);
    QCOMPARE(window.navigator()->terminalRecords(), records);
    QVERIFY(prompts.shown.isEmpty());

    QVERIFY(window.close());
    QVERIFY(window.isUnloaded());
    // The file is whole again: the next start reads exactly these records.
    const QByteArray written = sandbox.readIni();
    QVERIFY(written.startsWith("[MainWindow]\r\nTop="));
    QVERIFY(written.size() < 64 * 1024);
    const AppSettings next = ReadBack(sandbox.iniPath());
    QCOMPARE(next.terminalRecords.records(), records);
    QVERIFY(next.mainState >= 0 && next.mainState <= 2);
}

void DamagedSettingsTest::unreadableFile() {
    // A file that cannot be opened (a link that leads to itself): the program starts with no
    // records and the exit puts a valid file in its place.
    SettingsSandbox sandbox;
    const QString path = sandbox.iniPath();
    QVERIFY(QFile::link(path, path));
    QVERIFY(!QFile(path).open(QIODevice::ReadOnly));

    MainWindow window;
    StartUp(window);
    QVERIFY(window.isVisible());
    QVERIFY(window.navigator()->terminalRecords().isEmpty());
    QCOMPARE(window.navigator()->addTerminal(QString::fromLatin1(kA)), QStringLiteral("S1"));
    QVERIFY(window.close());
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(ReadBack(path).terminalRecords.records(), QStringList{QString::fromLatin1(kA)});
}

void DamagedSettingsTest::directoryInTheWay_data() {
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty folder") << true;
    QTest::newRow("folder with a file") << false;
}

void DamagedSettingsTest::directoryInTheWay() {
    // A folder where the settings file belongs: start-up reads nothing from it. The exit
    // replaces an empty folder with the file and leaves a folder that holds anything alone.
    QFETCH(bool, empty);
    SettingsSandbox sandbox;
    const QString path = sandbox.iniPath();
    QVERIFY(QDir().mkpath(path));
    const QString inside = path + QStringLiteral("/inside");
    if (!empty) {
        QFile file(inside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
    }

    RecordingPrompts prompts;
    MainWindow window;
    StartUp(window);
    QVERIFY(window.isVisible());
    QVERIFY(window.navigator()->terminalRecords().isEmpty());
    QCOMPARE(window.navigator()->addTerminal(QString::fromLatin1(kB)), QStringLiteral("E1"));
    QVERIFY(window.close());
    QVERIFY(window.isUnloaded());
    if (empty) {
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(ReadBack(path).terminalRecords.records(), QStringList{QString::fromLatin1(kB)});
    } else {
        // Nothing could be saved, and the user is told where and why.
        QCOMPARE(prompts.shown.size(), 1);
        QVERIFY2(prompts.shown.first().text.startsWith(
                     QStringLiteral("The settings could not be saved to ") + path),
                 qPrintable(prompts.shown.first().text));
        QFile file(inside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
}

void DamagedSettingsTest::pipeInTheWay_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("named pipe") << false;
    QTest::newRow("link to a named pipe") << true;
}

void DamagedSettingsTest::pipeInTheWay() {
    // A named pipe where the settings file belongs would block a reader until some other
    // program writes to it: start-up must not wait for that, and the exit puts a file in its
    // place (a link goes, its target stays).
    QFETCH(bool, throughLink);
    SettingsSandbox sandbox;
    const QString path = sandbox.iniPath();
    const QString pipe = throughLink ? sandbox.appData() + QStringLiteral("/pipe") : path;
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    if (throughLink)
        QVERIFY(QFile::link(pipe, path));

    MainWindow window;
    StartUp(window);
    QVERIFY(window.isVisible());
    QVERIFY(window.navigator()->terminalRecords().isEmpty());
    QCOMPARE(window.navigator()->addTerminal(QString::fromLatin1(kA)), QStringLiteral("S1"));
    QVERIFY(window.close());
    QVERIFY(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
    QCOMPARE(ReadBack(path).terminalRecords.records(), QStringList{QString::fromLatin1(kA)});
    if (throughLink)
        QVERIFY(QFileInfo::exists(pipe) && !QFileInfo(pipe).isFile());
}

void DamagedSettingsTest::damagedExtrasAreKept_data() {
    QTest::addColumn<QByteArray>("extras");
    QTest::addColumn<QString>("damage"); // as the message says it
    QTest::newRow("syntax error") << QByteArray("{\n  \"terminals\": [\n    {\"record\": 0, "
                                                "\"kind\": \"SERIAL\" \"name\": \"A\"}\n  ]\n}\n")
                                  << QStringLiteral("unterminated object, line 3, column 36");
    QTest::newRow("not an object")
        << QByteArray("[\"SERIAL\", \"A\"]") << QStringLiteral("it holds no JSON object");
    QTest::newRow("folder in the way")
        << QByteArray() << QStringLiteral("it is not a regular file");
}

void DamagedSettingsTest::damagedExtrasAreKept() {
    QFETCH(QByteArray, extras);
    QFETCH(QString, damage);
    SettingsSandbox sandbox;
    sandbox.writeIni(Terminals("1", {{0, kA}}));
    const QString path = ExtrasPath(sandbox.iniPath());
    if (extras.isEmpty()) {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(extras);
    }

    RecordingPrompts prompts;
    {
        MainWindow window;
        StartUp(window);
        QVERIFY(window.isVisible());
        QCOMPARE(window.navigator()->terminalRecords(), QStringList{QString::fromLatin1(kA)});
        QCOMPARE(window.terminalExtras("S1"), QJsonObject());
        // Something of this session to save.
        window.storeTerminalExtras("S1", QJsonObject{{"view", "hex"}});
        QVERIFY(window.close());
        QVERIFY(window.isUnloaded());
    }

    // The original is beside the new file, whole, under a name of its time.
    const QStringList kept = QDir(sandbox.settingsFolder())
                                 .entryList({"varnel-extras.json.damaged-*"},
                                            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression("^varnel-extras\\.json\\.damaged-\\d{8}-\\d{6}$")
                 .match(kept.first())
                 .hasMatch(),
             qPrintable(kept.first()));
    const QString keptPath = sandbox.settingsFolder() + kept.first();
    if (extras.isEmpty()) {
        QVERIFY(QFileInfo(keptPath + "/inside").isDir());
    } else {
        QFile file(keptPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), extras);
    }

    // Told once, at start-up.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.first().text,
             QStringLiteral("The terminal extras in %1 could not be read (%2); the file was kept "
                            "as %3.")
                 .arg(QDir::toNativeSeparators(path), damage, kept.first()));

    // The new file holds this session's extras, and the next start reads them.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    QJsonDocument::fromJson(file.readAll(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    ExtrasDamage next;
    QCOMPARE(LoadExtras(path, {QString::fromLatin1(kA)}, &next),
             QList<QJsonObject>{QJsonObject({{"view", "hex"}})});
    QVERIFY(!next.isDamaged());
}

void DamagedSettingsTest::extrasFileThatCouldNotBeMovedIsNotRewritten() {
    SettingsSandbox sandbox;
    sandbox.writeIni(Terminals("1", {{0, kA}}));
    const QString path = ExtrasPath(sandbox.iniPath());
    RecordingPrompts prompts;
    MainWindow window;
    StartUp(window);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{ broken");
    }
    window.keepExtrasFile(); // as start-up does when a damaged file cannot be moved aside
    window.storeTerminalExtras("S1", QJsonObject{{"view", "hex"}});
    QVERIFY(window.close());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{ broken"));
    // The settings file is written all the same.
    QVERIFY(sandbox.readIni().startsWith("[MainWindow]"));
}

QTEST_MAIN(DamagedSettingsTest)
#include "tst_damagedsettings.moc"
