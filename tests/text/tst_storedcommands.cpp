// Stored commands without a window: the bytes a command sends, why one cannot be kept, the
// companion file's JSON (tolerant) and the shared commands file (all or nothing).

#include "common/storedcommandmaker.h"
#include "terminal/consoleextras.h"
#include "text/storedcommands.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Short names for the two send modes used throughout the rows.
constexpr SendLineMode kText = SendLineMode::Text;
constexpr SendLineMode kHex = SendLineMode::Hex;

// Collects names in order, so a test can see which entries survived reading.
QList<QString> Names(const QList<StoredCommand>& commands) {
    QList<QString> names;
    for (const StoredCommand& command : commands)
        names.append(command.name);
    return names;
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name.
class StoredCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void bytesOfACommand_data();
    void bytesOfACommand();
    void problemsOfACommand_data();
    void problemsOfACommand();
    void companionJsonKeepsOnlyWhatIsUsed();
    void badEntriesAreDroppedOneByOne();
    void commandsFileRoundTrip();
    void badCommandsFilesAreRefusedWhole_data();
    void badCommandsFilesAreRefusedWhole();
    void commandsFileOnDisk();
};

// Each row gives a command, the terminal's transmit line end, the expected bytes and whether
// building the bytes succeeds.
void StoredCommandsTest::bytesOfACommand_data() {
    QTest::addColumn<StoredCommand>("command");
    QTest::addColumn<QByteArray>("txLineEnd");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    // The text escapes decode to '+', a tab and one backslash, and the CR line end is then
    // appended.
    QTest::newRow("text with escapes, CR") << Command("a", kText, "AT\\x2B\\t\\\\")
                                           << QByteArray("\r") << QByteArray("AT+\t\\\r") << true;
    QTest::newRow("text, CR LF") << Command("a", kText, "status") << QByteArray("\r\n")
                                 << QByteArray("status\r\n") << true;
    // With the line-end flag off, the CR is not added, though the escaped \n is still sent.
    QTest::newRow("text, line end off")
        << Command("a", kText, "go\\n", false) << QByteArray("\r") << QByteArray("go\n") << true;
    // An empty transmit line end adds nothing, even with the flag on.
    QTest::newRow("text, no TX mode chosen")
        << Command("a", kText, "x") << QByteArray() << QByteArray("x") << true;
    QTest::newRow("only the line end")
        << Command("a", kText, "") << QByteArray("\n") << QByteArray("\n") << true;
    // Hex commands never receive the line end, even with the flag set to true.
    QTest::newRow("hex never gets the line end")
        << Command("a", kHex, "01 03 000A", true) << QByteArray("\r\n")
        << QByteArray("\x01\x03\x00\x0A", 4) << true;
    // A failed parse gives empty bytes and ok() false.
    QTest::newRow("bad hex sends nothing")
        << Command("a", kHex, "01 0G") << QByteArray("\r") << QByteArray() << false;
    QTest::newRow("bad escape sends nothing")
        << Command("a", kText, "a\\q") << QByteArray("\r") << QByteArray() << false;
}

void StoredCommandsTest::bytesOfACommand() {
    QFETCH(StoredCommand, command);
    QFETCH(QByteArray, txLineEnd);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    const SendLineResult result = CommandBytes(command, txLineEnd);
    QCOMPARE(result.ok(), ok);
    QCOMPARE(result.bytes, bytes);
}

void StoredCommandsTest::problemsOfACommand_data() {
    // Note parts are matched case-insensitively inside the problem text.
    QTest::addColumn<StoredCommand>("command");
    // Parts the note must hold; none for a command that can be kept.
    QTest::addColumn<QStringList>("note");
    QTest::newRow("good text") << Command("status", kText, "STATUS?") << QStringList();
    QTest::newRow("good hex") << Command("read", kHex, "01 03 00 00 00 0A C5 CD") << QStringList();
    // A 10 ms interval is accepted, so it is the shortest one allowed.
    QTest::newRow("shortest interval") << Command("fast", kText, "x", true, 10) << QStringList();
    // A name made only of spaces counts as no name.
    QTest::newRow("no name") << Command("  ", kText, "x") << QStringList{"needs a name"};
    // In "01 0G 02", 'G' is the fifth character counting from 1, which is what the note must name.
    QTest::newRow("bad hex digit")
        << Command("read", kHex, "01 0G 02")
        << QStringList{"hex bytes", "not a hex digit", "character 5", "\"G\""};
    QTest::newRow("odd hex group")
        << Command("read", kHex, "01 030") << QStringList{"hex bytes", "\"030\""};
    QTest::newRow("unknown escape")
        << Command("t", kText, "ab\\q") << QStringList{"as text", "unknown escape", "\"\\q\""};
    // Hex text of only a space gives no bytes, and the command then sends nothing.
    QTest::newRow("hex sends nothing") << Command("h", kHex, " ") << QStringList{"sends nothing"};
    // Empty text is refused only when the line end is off. With it on, the command sends the line
    // end, as the bytes rows show.
    QTest::newRow("text without line end sends nothing")
        << Command("t", kText, "", false) << QStringList{"sends nothing"};
    // 9 and 3600001 lie just outside the allowed 10 to 3600000 ms.
    QTest::newRow("interval too short")
        << Command("t", kText, "x", true, 9) << QStringList{"10 to 3600000 ms"};
    QTest::newRow("interval too long")
        << Command("t", kText, "x", true, 3600001) << QStringList{"10 to 3600000 ms"};
}

void StoredCommandsTest::problemsOfACommand() {
    QFETCH(StoredCommand, command);
    QFETCH(QStringList, note);
    const QString problem = CommandProblem(command);
    // The problem is empty exactly when no note parts are expected.
    QCOMPARE(problem.isEmpty(), note.isEmpty());
    for (const QString& part : note)
        QVERIFY2(problem.contains(part, Qt::CaseInsensitive), qPrintable(problem));
}

void StoredCommandsTest::companionJsonKeepsOnlyWhatIsUsed() {
    // A terminal without commands writes nothing new.
    QVERIFY(ExtrasToJson(ConsoleExtrasSettings()).isEmpty());

    // The list mixes a text command with an interval, a hex command with '&' in its name and an
    // empty text command.
    ConsoleExtrasSettings settings;
    settings.commands = {Command("status", kText, "STATUS?\\r", false, 250),
                         Command("read & check", kHex, "01 03 00 0A"), Command("enter", kText, "")};
    settings.commandBarShown = true;
    // Through the file's text, as a restart reads it.
    const QByteArray written = QJsonDocument(ExtrasToJson(settings)).toJson();
    const ConsoleExtrasSettings read = ExtrasFromJson(QJsonDocument::fromJson(written).object());
    QCOMPARE(read.commands, settings.commands);
    QVERIFY(read.commandBarShown);
}

void StoredCommandsTest::badEntriesAreDroppedOneByOne() {
    // Only "first" and "last" are valid. Each other entry fails for one reason: not an object,
    // missing or non-string name, missing text, unknown mode, non-boolean line end, a fractional
    // interval, an interval under 10 ms, or hex that does not parse.
    const QByteArray array = R"([
        {"name": "first", "text": "a"},
        "not an object",
        {"text": "no name"},
        {"name": 7, "text": "name of the wrong kind"},
        {"name": "no text"},
        {"name": "bad mode", "mode": "octal", "text": "1"},
        {"name": "bad line end", "text": "a", "lineEnd": "yes"},
        {"name": "fraction", "text": "a", "repeatMs": 2.5},
        {"name": "too fast", "text": "a", "repeatMs": 5},
        {"name": "bad hex", "mode": "hex", "text": "0G"},
        {"name": "last", "mode": "hex", "text": "FF", "lineEnd": false, "repeatMs": 20,
         "unknown": "ignored"}
    ])";
    const QList<StoredCommand> commands = CommandsFromJson(QJsonDocument::fromJson(array).array());
    // Bad entries are dropped one at a time, and the good ones keep their order.
    QCOMPARE(Names(commands), (QList<QString>{"first", "last"}));
    // An entry with only a name and text reads the same as a Command built with its defaults.
    QCOMPARE(commands.at(0), Command("first", kText, "a"));
    // The unknown key on the last entry is ignored, and its other fields are all read.
    QCOMPARE(commands.at(1), Command("last", kHex, "FF", false, 20));
    // Anything but a list gives none.
    QVERIFY(CommandsFromJson(QJsonValue(QStringLiteral("x"))).isEmpty());
}

// Content written by CommandsFileContent must read back as the same list.
void StoredCommandsTest::commandsFileRoundTrip() {
    const QList<StoredCommand> commands{Command("status", kText, "STATUS?"),
                                        Command("read", kHex, "01 03 00 0A", false, 500)};
    const CommandsFileResult read = ReadCommandsFile(CommandsFileContent(commands));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.commands, commands);
    // An empty list is a file too.
    const CommandsFileResult empty = ReadCommandsFile(CommandsFileContent({}));
    // An empty list still makes a valid file.
    QVERIFY(empty.ok());
    QVERIFY(empty.commands.isEmpty());
}

void StoredCommandsTest::badCommandsFilesAreRefusedWhole_data() {
    // Each row gives file content and a part that the error message must contain.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "not JSON";
    QTest::newRow("empty") << QByteArray() << "not JSON";
    // A top-level array, a different format name and a non-array commands value are all refused as
    // not being this program's commands.
    QTest::newRow("a list") << QByteArray("[]") << "no Varnel commands";
    QTest::newRow("another format")
        << QByteArray(R"({"format": "other", "version": 1, "commands": []})")
        << "no Varnel commands";
    QTest::newRow("no list")
        << QByteArray(R"({"format": "varnel-commands", "version": 1, "commands": {}})")
        << "no Varnel commands";
    QTest::newRow("no version") << QByteArray(R"({"format": "varnel-commands", "commands": []})")
                                << "version";
    QTest::newRow("newer version")
        << QByteArray(R"({"format": "varnel-commands", "version": 2, "commands": []})")
        << "newer Varnel (format version 2)";
    // One bad command refuses the whole file. Commands are counted from 1, so the second entry is
    // "Command 2".
    QTest::newRow("one bad command among good ones")
        << QByteArray(R"({"format": "varnel-commands", "version": 1, "commands": [
               {"name": "good", "text": "a"},
               {"name": "poll", "mode": "hex", "text": "01 XY"},
               {"name": "also good", "text": "b"}]})")
        << "Command 2 \"poll\" cannot be taken: The text cannot be read as hex bytes";
}

void StoredCommandsTest::badCommandsFilesAreRefusedWhole() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const CommandsFileResult read = ReadCommandsFile(content);
    // A refused file yields no commands at all, never a partial list.
    QVERIFY(!read.ok());
    QVERIFY2(read.error.contains(error), qPrintable(read.error));
    QVERIFY(read.commands.isEmpty());
}

void StoredCommandsTest::commandsFileOnDisk() {
    // The temporary folder and its files are removed when it goes out of scope.
    QTemporaryDir folder;
    const QString path = folder.filePath("team.json");
    const QList<StoredCommand> commands{Command("reset", kText, "RESET")};
    QCOMPARE(SaveCommandsFile(path, commands), QString());
    const CommandsFileResult read = LoadCommandsFile(path);
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.commands, commands);

    // Saving into a subfolder that does not exist fails with a non-empty error.
    QVERIFY(!SaveCommandsFile(folder.filePath("missing/team.json"), commands).isEmpty());
    const CommandsFileResult missing = LoadCommandsFile(folder.filePath("none.json"));
    // The error for a missing file names that file.
    QVERIFY(missing.error.contains("none.json"));
    QVERIFY(missing.commands.isEmpty());
}

QTEST_GUILESS_MAIN(StoredCommandsTest)
#include "tst_storedcommands.moc"
