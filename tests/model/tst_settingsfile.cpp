/*
 * Tests the settings file layer: composing the INI text from an AppSettings and a WindowPlacement,
 * loading it back with LoadSettings, reading and writing single keys by profile rules, and saving
 * so that a failed save leaves the old file as it was. Most tests write a file into a
 * SettingsSandbox, load it through Loaded, and compare the bytes ComposeSettings would write at
 * exit against an exact CRLF-joined expectation. FileSizeLimit and folder permissions make saves
 * fail on purpose. Environment variables are swapped and restored to check where SettingsFilePath
 * points and which folders a save creates.
 */
#include "common/filesizelimit.h"
#include "common/settingssandbox.h"
#include "model/inifile.h"
#include "model/inipath.h"
#include "model/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Two records in the table's pipe-separated form. They are written verbatim after "TerminalN=".
const QByteArray kSerialA =
    "SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|0|0|7100|7500|0";
const QByteArray kEthernetB =
    "ETHERNET|PLC|TCP|192.168.0.10|23|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0";

// Every line, the last one included, ends in CR LF, the way the composer writes them.
QByteArray Crlf(const QByteArrayList& lines) {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + "\r\n";
    return text;
}

// iniPath has to be set before LoadSettings, which reads from that path.
AppSettings Loaded(const SettingsSandbox& sandbox) {
    AppSettings settings;
    settings.iniPath = sandbox.iniPath();
    LoadSettings(settings);
    return settings;
}

// Load, then write back unchanged as an exit with the window in `state` at a fixed place.
QByteArray RoundTrip(const SettingsSandbox& sandbox, qint16 state = 0) {
    // These window values differ from every value the tests store, so the expected text shows
    // whether the live window or the stored values were written.
    const AppSettings settings = Loaded(sandbox);
    WindowPlacement window{1440, 2880, 13000, 10000, state};
    return ComposeSettings(settings, window);
}

} // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT
private slots:
    void exampleLayoutIsWrittenExactly();
    void exitStateRules_data();
    void exitStateRules();
    void longRecordIsReadWholeAndKept();
    void missingFileGivesDefaults();
    void unknownAndLeftoverKeysAreDropped();
    void numbersThatHoldText_data();
    void numbersThatHoldText();
    void countThatHoldsTextKeepsTheRecords();
    void tableHoldsAtMost1001Records();
    void readerFollowsTheProfileRules_data();
    void readerFollowsTheProfileRules();
    void highBytesComeBackUnchanged();
    void writeIniStringEditsInPlace();
    void appendFileLine();
    void failedRewriteKeepsTheOldFile();
    void unwritableFolderKeepsTheOldFile();
    void iniPath_data();
    void iniPath();
    void settingsFolderIsCreatedFromNothing_data();
    void settingsFolderIsCreatedFromNothing();
    void failedSaveGivesTheReason();
};

// The layout is five MainWindow keys, a blank line, then Terminals with Count and the records in
// index order.
void SettingsFileTest::exampleLayoutIsWrittenExactly() {
    AppSettings settings;
    settings.terminalRecords.append(QString::fromLatin1(kSerialA));
    settings.terminalRecords.append(QString::fromLatin1(kEthernetB));
    const QByteArray expected =
        Crlf({"[MainWindow]", "Top=1440", "Left=2880", "Width=13000", "Height=10000", "State=0", "",
              "[Terminals]", "Count=2", "Terminal0=" + kSerialA, "Terminal1=" + kEthernetB});
    QCOMPARE(ComposeSettings(settings, {1440, 2880, 13000, 10000, 0}), expected);

    // And it goes to disk as exactly those bytes, creating the file on a first run.
    SettingsSandbox sandbox;
    settings.iniPath = sandbox.iniPath();
    QVERIFY(!QFileInfo::exists(settings.iniPath));
    // On a first run the file does not exist, and SaveSettings must create it.
    QVERIFY(SaveSettings(settings, {1440, 2880, 13000, 10000, 0}));
    QCOMPARE(sandbox.readIni(), expected);
}

// In the normal state the live window is written. Maximised writes the values read at start-up
// with state 2, and minimised writes them with state 0. On a first run with nothing stored, a
// maximised exit writes -1 for each value. The stored 100/200 differ from RoundTrip's 1440/2880,
// so each row shows which source was used.
void SettingsFileTest::exitStateRules_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("written");
    const QByteArray stored =
        Crlf({"[MainWindow]", "Top=100", "Left=200", "Width=14000", "Height=11000", "State=0"});
    QTest::newRow("normal: the window itself")
        << stored << 0 << QByteArray("Top=1440|Left=2880|Width=13000|Height=10000|State=0");
    QTest::newRow("maximised: the values read at start-up, state 2")
        << stored << 2 << QByteArray("Top=100|Left=200|Width=14000|Height=11000|State=2");
    QTest::newRow("minimised: the values read at start-up, state 0")
        << stored << 1 << QByteArray("Top=100|Left=200|Width=14000|Height=11000|State=0");
    QTest::newRow("maximised on a first run")
        << QByteArray() << 2 << QByteArray("Top=-1|Left=-1|Width=-1|Height=-1|State=2");
}

void SettingsFileTest::exitStateRules() {
    QFETCH(QByteArray, stored);
    QFETCH(int, state);
    QFETCH(QByteArray, written);
    SettingsSandbox sandbox;
    if (!stored.isEmpty())
        sandbox.writeIni(stored);
    // The terminal part is always an empty table, Count=0, after a blank line.
    const QByteArray expected = Crlf(QByteArrayList{"[MainWindow]"} + written.split('|') +
                                     QByteArrayList{"", "[Terminals]", "Count=0"});
    QCOMPARE(RoundTrip(sandbox, qint16(state)), expected);
}

void SettingsFileTest::longRecordIsReadWholeAndKept() {
    SettingsSandbox sandbox;
    // Replacing "Modem" (5 bytes) in the 79-byte kSerialA with 300 - 79 + 5 = 226 bytes of 'n'
    // makes the record exactly 79 - 5 + 226 = 300 bytes.
    const QByteArray name(300 - kSerialA.size() + 5, 'n');
    QByteArray record = kSerialA;
    record.replace("Modem", name);
    QCOMPARE(record.size(), 300);
    sandbox.writeIni(Crlf({"[Terminals]", "Count=1", "Terminal0=" + record}));

    // Both the single-key reader and the rewrite at exit have to keep all 300 bytes.
    QCOMPARE(ReadIniString(sandbox.iniPath(), "Terminals", "Terminal0", QString()).toLatin1(),
             record);
    const QByteArray written = RoundTrip(sandbox);
    QVERIFY2(written.endsWith("Terminal0=" + record + "\r\n"), written.constData());
}

// With no file, each window value is -1, the state is 0 and the table is empty, and loading must
// not create the file.
void SettingsFileTest::missingFileGivesDefaults() {
    SettingsSandbox sandbox;
    QCOMPARE(ReadIniString(sandbox.iniPath(), "MainWindow", "Top", "-1"), QString("-1"));
    const AppSettings settings = Loaded(sandbox);
    QCOMPARE(settings.mainTop, -1.0);
    QCOMPARE(settings.mainLeft, -1.0);
    QCOMPARE(settings.mainWidth, -1.0);
    QCOMPARE(settings.mainHeight, -1.0);
    QCOMPARE(settings.mainState, qint16(0));
    QCOMPARE(settings.terminalRecords.count(), 0);
    QVERIFY(!QFileInfo::exists(sandbox.iniPath())); // reading creates nothing
}

// Only known keys survive a round trip: the comment, Colour and the whole [Extra] section are
// dropped. Of the Terminal keys, only indices below Count=3 are kept, so Terminal5 is lost.
void SettingsFileTest::unknownAndLeftoverKeysAreDropped() {
    SettingsSandbox sandbox;
    sandbox.writeIni(
        Crlf({"; written by hand", "[MainWindow]", "Top=10", "Colour=blue", "State=0", "[Extra]",
              "Key=1", "[Terminals]", "Count=3", "Terminal0=" + kSerialA, "Terminal1=" + kEthernetB,
              "Terminal2=" + kSerialA, "Terminal5=" + kEthernetB}));
    const QByteArray expected =
        Crlf({"[MainWindow]", "Top=1440", "Left=2880", "Width=13000", "Height=10000", "State=0", "",
              "[Terminals]", "Count=3", "Terminal0=" + kSerialA, "Terminal1=" + kEthernetB,
              "Terminal2=" + kSerialA});
    QCOMPARE(RoundTrip(sandbox), expected);
}

// A value counts as a number only if all of it, blanks trimmed, parses. Otherwise the default -1
// is used. 1e400 overflows a double and is refused. A state such as 7 outside the accepted values
// falls back to 0, while 2.0 reads as 2.
void SettingsFileTest::numbersThatHoldText_data() {
    QTest::addColumn<QByteArray>("mainWindow");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("state");
    QTest::newRow("text") << QByteArray("Top=abc|Width=wide|State=max") << -1.0 << -1.0 << 0;
    QTest::newRow("empty") << QByteArray("Top=|Width=|State=") << -1.0 << -1.0 << 0;
    QTest::newRow("numbers") << QByteArray("Top=1440|Width=13500|State=2") << 1440.0 << 13500.0
                             << 2;
    QTest::newRow("fraction and blanks")
        << QByteArray("Top = 7.5 |Width=-20|State=2.0") << 7.5 << -20.0 << 2;
    QTest::newRow("state out of range") << QByteArray("Top=0|Width=0|State=7") << 0.0 << 0.0 << 0;
    QTest::newRow("number followed by text")
        << QByteArray("Top=12px|Width=1e400|State=1x") << -1.0 << -1.0 << 0;
}

void SettingsFileTest::numbersThatHoldText() {
    QFETCH(QByteArray, mainWindow);
    QFETCH(double, top);
    QFETCH(double, width);
    QFETCH(int, state);
    SettingsSandbox sandbox;
    sandbox.writeIni(Crlf(QByteArrayList{"[MainWindow]"} + mainWindow.split('|') +
                          QByteArrayList{"[Terminals]", "Count=1", "Terminal0=" + kSerialA}));
    const AppSettings settings = Loaded(sandbox);
    QCOMPARE(settings.mainTop, top);
    QCOMPARE(settings.mainWidth, width);
    QCOMPARE(int(settings.mainState), state);
    // Bad window values must not disturb the terminal section that follows them.
    QCOMPARE(settings.terminalRecords.records(), QStringList{QString::fromLatin1(kSerialA)});
}

void SettingsFileTest::countThatHoldsTextKeepsTheRecords() {
    // A damaged count would otherwise make every record vanish at the next exit.
    SettingsSandbox sandbox;
    // With an unreadable count, Terminal0 and Terminal1 are kept. Terminal3, past the missing
    // Terminal2, is not read.
    sandbox.writeIni(Crlf({"[Terminals]", "Count=two", "Terminal0=" + kSerialA,
                           "Terminal1=" + kEthernetB, "Terminal3=" + kSerialA}));
    QCOMPARE(Loaded(sandbox).terminalRecords.records(),
             (QStringList{QString::fromLatin1(kSerialA), QString::fromLatin1(kEthernetB)}));

    // A negative count gives an empty table; it does not fall back to reading the keys.
    sandbox.writeIni(Crlf({"[Terminals]", "Count=-3", "Terminal0=" + kSerialA}));
    QCOMPARE(Loaded(sandbox).terminalRecords.count(), 0);

    // A missing key inside the count reads as an empty record.
    sandbox.writeIni(Crlf({"[Terminals]", "Count=2", "Terminal1=" + kSerialA}));
    QCOMPARE(Loaded(sandbox).terminalRecords.records(),
             (QStringList{QString(), QString::fromLatin1(kSerialA)}));
}

// The file holds 1200 records but the table keeps 1001. append on a full table returns false.
// assign returns how many it dropped: 1003 - 1001 = 2.
void SettingsFileTest::tableHoldsAtMost1001Records() {
    SettingsSandbox sandbox;
    QByteArrayList lines{"[Terminals]", "Count=1200"};
    for (int i = 0; i < 1200; ++i)
        lines.append("Terminal" + QByteArray::number(i) + "=" + kSerialA);
    sandbox.writeIni(Crlf(lines));
    const AppSettings settings = Loaded(sandbox);
    QCOMPARE(settings.terminalRecords.count(), 1001);

    TerminalRecordTable table = settings.terminalRecords;
    QVERIFY(table.isFull());
    QVERIFY(!table.append(QStringLiteral("more")));
    QCOMPARE(table.count(), 1001);
    QCOMPARE(table.assign(QStringList(1003, QStringLiteral("x"))), 2);
    QCOMPARE(table.count(), 1001);
}

// Rows cover ReadIniString's rules: section and key names ignore case, LF and CRLF both end lines,
// the last line needs no end, and blanks around names and values are trimmed. The first of two
// equal keys wins, and a key belongs only to its own section. A key before any section is ignored,
// an empty value is returned rather than the default, and the value is split only at the first
// '='.
void SettingsFileTest::readerFollowsTheProfileRules_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("names ignore case") << QByteArray("[mainwindow]\r\nTOP=5\r\n") << "MainWindow"
                                       << "Top"
                                       << "5";
    QTest::newRow("LF line ends") << QByteArray("[A]\nx=1\n[B]\nx=2\n") << "B"
                                  << "x"
                                  << "2";
    QTest::newRow("no line end at the end") << QByteArray("[A]\r\nx=1") << "A"
                                            << "x"
                                            << "1";
    QTest::newRow("blanks around") << QByteArray("  [ A ]  \r\n  x  =  a b  \r\n") << "A"
                                   << "x"
                                   << "a b";
    QTest::newRow("first of two keys") << QByteArray("[A]\r\nx=1\r\nx=2\r\n") << "A"
                                       << "x"
                                       << "1";
    QTest::newRow("key of another section") << QByteArray("[A]\r\nx=1\r\n[B]\r\n") << "B"
                                            << "x"
                                            << "default";
    QTest::newRow("key before any section") << QByteArray("x=1\r\n[A]\r\n") << "A"
                                            << "x"
                                            << "default";
    QTest::newRow("empty value is a value") << QByteArray("[A]\r\nx=\r\n") << "A"
                                            << "x"
                                            << "";
    QTest::newRow("value holding = and |") << QByteArray("[A]\r\nx=a=b|c\r\n") << "A"
                                           << "x"
                                           << "a=b|c";
}

void SettingsFileTest::readerFollowsTheProfileRules() {
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    SettingsSandbox sandbox;
    sandbox.writeIni(file);
    QCOMPARE(ReadIniString(sandbox.iniPath(), section, key, "default"), value);
}

// Bytes above 0x7F in a record must come back from load and compose byte for byte, with no
// re-encoding.
void SettingsFileTest::highBytesComeBackUnchanged() {
    SettingsSandbox sandbox;
    QByteArray record = kSerialA;
    record.replace("Modem", QByteArray("Mo\xe9\x95\x80\x81 \xff", 9));
    sandbox.writeIni(Crlf({"[Terminals]", "Count=1", "Terminal0=" + record}));
    QVERIFY(RoundTrip(sandbox).endsWith("Terminal0=" + record + "\r\n"));
}

void SettingsFileTest::writeIniStringEditsInPlace() {
    SettingsSandbox sandbox;
    const QString path = sandbox.iniPath();
    // Each call returns 1. The first call creates the file and the section, and later calls add
    // keys to the section they name.
    QCOMPARE(WriteIniString(path, "MainWindow", "Top", "1"), qint16(1));
    QCOMPARE(WriteIniString(path, "MainWindow", "Left", "2"), qint16(1));
    QCOMPARE(WriteIniString(path, "Terminals", "Count", "0"), qint16(1));
    // The section and key are found regardless of case and only the value changes, so the line
    // keeps the spelling "Top".
    QCOMPARE(WriteIniString(path, "mainwindow", "top", "3"), qint16(1));
    QCOMPARE(sandbox.readIni(),
             Crlf({"[MainWindow]", "Top=3", "Left=2", "[Terminals]", "Count=0"}));

    // Lines it does not touch stay as they were.
    sandbox.writeIni("; note\n[A]\n x = 1 \nfree text\n");
    QCOMPARE(WriteIniString(path, "A", "y", "2"), qint16(1));
    QCOMPARE(sandbox.readIni(), Crlf({"; note", "[A]", " x = 1 ", "free text", "y=2"}));
}

void SettingsFileTest::appendFileLine() {
    SettingsSandbox sandbox;
    const QString path = sandbox.iniPath();
    // An empty line still writes a bare CRLF, and the first call creates the file.
    AppendFileLine(path, QString());
    AppendFileLine(path, "[X]");
    QCOMPARE(sandbox.readIni(), QByteArray("\r\n[X]\r\n"));
    // A path that cannot be opened is ignored.
    AppendFileLine(sandbox.appData() + "/missing/folder/file.ini", "x");
    QVERIFY(!QFileInfo::exists(sandbox.appData() + "/missing"));
}

void SettingsFileTest::failedRewriteKeepsTheOldFile() {
    SettingsSandbox sandbox;
    const QByteArray old =
        Crlf({"[MainWindow]", "Top=1", "[Terminals]", "Count=1", "Terminal0=" + kSerialA});
    sandbox.writeIni(old);
    AppSettings settings = Loaded(sandbox);
    // Fifty more records make the new text longer than the 64-byte limit.
    for (int i = 0; i < 50; ++i)
        settings.terminalRecords.append(QString::fromLatin1(kEthernetB));
    bool saved = true;
    {
        // The disk "fills up" after a few bytes of the new file.
        FileSizeLimit limit(64);
        saved = SaveSettings(settings, {0, 0, 13000, 10000, 0});
    }
    QVERIFY(!saved);
    // The old file is byte-for-byte the same, and no partial or temporary file is left in the
    // folder.
    QCOMPARE(sandbox.readIni(), old);
    QCOMPARE(QDir(sandbox.settingsFolder()).entryList(QDir::Files),
             QStringList{QFileInfo(sandbox.iniPath()).fileName()});
}

void SettingsFileTest::unwritableFolderKeepsTheOldFile() {
    // The superuser is not stopped by folder permissions, so the save would succeed and the check
    // would mean nothing.
    if (::geteuid() == 0)
        QSKIP("permissions do not stop the superuser");
    SettingsSandbox sandbox;
    const QByteArray old = Crlf({"[Terminals]", "Count=1", "Terminal0=" + kSerialA});
    sandbox.writeIni(old);
    AppSettings settings = Loaded(sandbox);
    settings.terminalRecords.clear();
    // Only the folder is made read-only, while the file itself stays writable. The save still
    // fails, which shows it has to create a new file in the folder.
    QFile::setPermissions(sandbox.settingsFolder(), QFile::ReadOwner | QFile::ExeOwner);
    const bool saved = SaveSettings(settings, {0, 0, 13000, 10000, 0});
    // Write access is restored before any check can end the test, so the temporary folder can
    // still be removed.
    QFile::setPermissions(sandbox.settingsFolder(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saved);
    QCOMPARE(sandbox.readIni(), old);
}

void SettingsFileTest::iniPath_data() {
    QTest::addColumn<QString>("appDataSuffix");
    // With or without a trailing separator on APPDATA, the path must be appData/Varnel/ followed
    // by the name, with no doubled separator.
    QTest::newRow("without separator") << "";
    QTest::newRow("with separator") << "/";
}

void SettingsFileTest::iniPath() {
    QFETCH(QString, appDataSuffix);
    QTemporaryDir appData;
    const QByteArray saved = qgetenv("APPDATA");
    qputenv("APPDATA", (appData.path() + appDataSuffix).toLocal8Bit());
    const QString path = SettingsFilePath();
    // APPDATA is restored before the comparisons, which return early on failure.
    qputenv("APPDATA", saved);

    const QString folder = appData.path() + "/Varnel/";
    // The file name is the executable's complete base name followed by ".ini".
    QCOMPARE(path, folder + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() +
                       ".ini");
    QVERIFY(QFileInfo(folder).isDir()); // created at start-up
    QVERIFY(!QFileInfo::exists(path));  // the file only at exit
}

void SettingsFileTest::settingsFolderIsCreatedFromNothing_data() {
    // With APPDATA unset, the folder is taken from XDG_CONFIG_HOME if it is set, and from
    // HOME/.config otherwise. Both are paths inside the temporary HOME.
    QTest::addColumn<QString>("xdgConfigHome");  // empty: unset
    QTest::addColumn<QString>("expectedFolder"); // inside HOME
    QTest::newRow("XDG_CONFIG_HOME several levels deep") << "/a/b/config"
                                                         << "/a/b/config/Varnel";
    QTest::newRow("a new account without ~/.config") << ""
                                                     << "/.config/Varnel";
}

void SettingsFileTest::settingsFolderIsCreatedFromNothing() {
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, expectedFolder);
    QTemporaryDir home;
    const QByteArray saved[] = {qgetenv("APPDATA"), qgetenv("XDG_CONFIG_HOME"), qgetenv("HOME")};
    // Whether each variable was set is remembered separately, so one that was unset is unset again
    // rather than set to an empty value.
    const bool had[] = {qEnvironmentVariableIsSet("APPDATA"),
                        qEnvironmentVariableIsSet("XDG_CONFIG_HOME"),
                        qEnvironmentVariableIsSet("HOME")};
    qunsetenv("APPDATA");
    if (xdgConfigHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", (home.path() + xdgConfigHome).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());

    // Nothing exists below HOME yet, so the save itself has to create every missing level of the
    // folder.
    const QString path = SettingsFilePath();
    AppSettings settings;
    settings.iniPath = path;
    settings.terminalRecords.append(QString::fromLatin1(kSerialA));
    QString reason;
    const bool saved_ = SaveSettings(settings, {0, 0, 13000, 10000, 0}, &reason);

    const char* names[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
    QCOMPARE(QFileInfo(path).absolutePath(), home.path() + expectedFolder);
    QVERIFY2(saved_, qPrintable(reason));
    // Every level made here is private to the user; the folder that was there is untouched.
    const QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner |
                                             QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser |
                                             QFile::ExeUser;
    // Walks from the settings folder up to HOME. Each level the save created must be private:
    // Varnel and .config in the second row, and a, b, config and Varnel in the first.
    for (QString level = home.path() + expectedFolder; level != home.path();
         level = QFileInfo(level).path())
        QCOMPARE(QFileInfo(level).permissions(), privateFolder);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().endsWith("Terminal0=" + kSerialA + "\r\n"));
}

void SettingsFileTest::failedSaveGivesTheReason() {
    SettingsSandbox sandbox;
    AppSettings settings = Loaded(sandbox);
    for (int i = 0; i < 50; ++i)
        settings.terminalRecords.append(QString::fromLatin1(kEthernetB));
    QString reason;
    {
        FileSizeLimit limit(64);
        // The 64-byte limit makes the save fail, and the reason it gives has to name the size.
        QVERIFY(!SaveSettings(settings, {0, 0, 13000, 10000, 0}, &reason));
    }
    QVERIFY2(reason.contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(reason));
}

QTEST_GUILESS_MAIN(SettingsFileTest)
#include "tst_settingsfile.moc"
