/*
 * Checks StoredCommand values, converts them to and from JSON, and reads and writes files of them.
 * CommandProblem sets the rules a command must meet, and CommandFromJson ends with it, so a
 * command read from JSON meets the same rules. A file is an object with a format name, a version
 * and an array of CommandToJson objects. ReadCommandsFile refuses the whole file over one bad
 * entry, while CommandsFromJson just drops bad entries.
 */
#include "text/storedcommands.h"

#include "model/filecheck.h"
#include "model/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// kText is the key of the text field, and kTextMode is the value of the mode field; both are
// "text".
const QString kName = QStringLiteral("name");
const QString kMode = QStringLiteral("mode");
const QString kText = QStringLiteral("text");
const QString kLineEnd = QStringLiteral("lineEnd");
const QString kRepeatMs = QStringLiteral("repeatMs");
const QString kTextMode = QStringLiteral("text");
const QString kHexMode = QStringLiteral("hex");

const QString kFormat = QStringLiteral("format");
const QString kVersion = QStringLiteral("version");
const QString kCommands = QStringLiteral("commands");
const QString kFormatName = QStringLiteral("varnel-commands");
// Files with a higher version are refused; any version from 1 up to this one is read.
constexpr int kFileVersion = 1;
// A commands file is a few kilobytes; anything far larger is some other file.
constexpr qint64 kLargestFile = 4 * 1024 * 1024;

// "Not a hex digit" reads "not a hex digit" inside a sentence.
QString InSentence(const QString& message) {
    // A lowercase second character keeps capitalized abbreviations as they are. So "Not a hex
    // digit" becomes "not a hex digit", but "TX failed" stays.
    if (message.size() > 1 && message.at(0).isUpper() && message.at(1).isLower())
        return message.at(0).toLower() + message.mid(1);
    return message;
}

} // namespace

bool StoredCommand::operator==(const StoredCommand& other) const {
    return name == other.name && mode == other.mode && text == other.text &&
           lineEnd == other.lineEnd && repeatMs == other.repeatMs;
}

SendLineResult CommandBytes(const StoredCommand& command, const QByteArray& txLineEnd) {
    SendLineResult result = ParseSendLine(command.text, command.mode);
    // The line end is added only after a successful parse and only in text mode; hex sends exactly
    // its bytes.
    if (result.ok() && command.mode == SendLineMode::Text && command.lineEnd)
        result.bytes += txLineEnd;
    return result;
}

QString CommandProblem(const StoredCommand& command) {
    // Trimming makes a name of only spaces count as none.
    if (command.name.trimmed().isEmpty())
        return QStringLiteral("A command needs a name.");
    const SendLineResult parsed = ParseSendLine(command.text, command.mode);
    if (!parsed.ok()) {
        // errorStart counts from 0, so an error at index 4 reads "character 5". The quoted part is
        // the stretch of text the parser blamed.
        return QStringLiteral("The text cannot be read as %1: %2 at character %3 (\"%4\").")
            .arg(command.mode == SendLineMode::Hex ? QStringLiteral("hex bytes")
                                                   : QStringLiteral("text"),
                 InSentence(parsed.errorMessage), QString::number(parsed.errorStart + 1),
                 command.text.mid(parsed.errorStart, parsed.errorLength));
    }
    const bool sendsLineEnd = command.mode == SendLineMode::Text && command.lineEnd;
    // Empty text in text mode with the line end on is accepted, because it sends the line end
    // alone.
    if (parsed.bytes.isEmpty() && !sendsLineEnd) {
        return command.mode == SendLineMode::Hex
                   ? QStringLiteral("The command sends nothing: give it some bytes.")
                   : QStringLiteral("The command sends nothing: give it some text or a line "
                                    "end.");
    }
    // Both bounds are inclusive: 10 and 3600000 ms are accepted.
    if (command.repeatMs < StoredCommand::kShortestRepeatMs ||
        command.repeatMs > StoredCommand::kLongestRepeatMs) {
        return QStringLiteral("The repeat interval must be %1 to %2 ms.")
            .arg(StoredCommand::kShortestRepeatMs)
            .arg(StoredCommand::kLongestRepeatMs);
    }
    return QString();
}

QJsonObject CommandToJson(const StoredCommand& command) {
    return QJsonObject{
        {kName, command.name},
        {kMode, command.mode == SendLineMode::Hex ? kHexMode : kTextMode},
        {kText, command.text},
        {kLineEnd, command.lineEnd},
        {kRepeatMs, command.repeatMs},
    };
}

bool CommandFromJson(const QJsonValue& value, StoredCommand* command, QString* problem) {
    // `*command` is written only on success, so a refused value leaves the caller's command
    // untouched.
    const auto refuse = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (!value.isObject())
        return refuse(QStringLiteral("It is no JSON object."));
    const QJsonObject json = value.toObject();
    StoredCommand read;
    if (!json.value(kName).isString())
        return refuse(QStringLiteral("It has no name."));
    read.name = json.value(kName).toString();
    if (!json.value(kText).isString())
        return refuse(QStringLiteral("It has no text."));
    read.text = json.value(kText).toString();
    const QJsonValue mode = json.value(kMode);
    // A missing mode reads as text; any other value that is not "hex" or "text" is refused.
    if (mode == kHexMode)
        read.mode = SendLineMode::Hex;
    else if (!mode.isUndefined() && mode != kTextMode)
        return refuse(QStringLiteral("Its mode is neither \"text\" nor \"hex\"."));
    const QJsonValue lineEnd = json.value(kLineEnd);
    if (lineEnd.isBool())
        read.lineEnd = lineEnd.toBool();
    else if (!lineEnd.isUndefined())
        return refuse(QStringLiteral("Its line end is neither true nor false."));
    const QJsonValue repeat = json.value(kRepeatMs);
    // toInt(-1) gives -1 for a number that is not a whole int, so 12.5 is compared with -1 and
    // refused. A stored -1 passes this test and is refused later by the range check.
    if (repeat.isDouble() && repeat.toDouble() == double(repeat.toInt(-1)))
        read.repeatMs = repeat.toInt();
    else if (!repeat.isUndefined())
        return refuse(QStringLiteral("Its repeat interval is no whole number."));
    // Every field has passed its kind check; this applies the same rules as editing a command.
    const QString why = CommandProblem(read);
    if (!why.isEmpty())
        return refuse(why);
    if (command)
        *command = read;
    return true;
}

QJsonArray CommandsToJson(const QList<StoredCommand>& commands) {
    QJsonArray array;
    for (const StoredCommand& command : commands)
        array.append(CommandToJson(command));
    return array;
}

QList<StoredCommand> CommandsFromJson(const QJsonValue& value) {
    QList<StoredCommand> commands;
    // A value that is not an array gives an empty array here, so no commands.
    for (const QJsonValue& entry : value.toArray()) {
        StoredCommand command;
        if (CommandFromJson(entry, &command))
            commands.append(command);
    }
    return commands;
}

QByteArray CommandsFileContent(const QList<StoredCommand>& commands) {
    const QJsonObject file{
        {kFormat, kFormatName},
        {kVersion, kFileVersion},
        {kCommands, CommandsToJson(commands)},
    };
    return QJsonDocument(file).toJson(QJsonDocument::Indented);
}

CommandsFileResult ReadCommandsFile(const QByteArray& content) {
    CommandsFileResult result;
    // Clearing keeps a file that fails partway from yielding the entries read before the failure.
    const auto fail = [&result](const QString& why) {
        result.commands.clear();
        result.error = why;
        return result;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(QStringLiteral("The file is not JSON: %1 at byte %2.")
                        .arg(parseError.errorString())
                        .arg(parseError.offset));
    }
    // object() of a non-object document is empty, and the same condition refuses it through
    // isObject().
    const QJsonObject file = document.object();
    if (!document.isObject() || file.value(kFormat) != kFormatName ||
        !file.value(kCommands).isArray())
        return fail(QStringLiteral("The file holds no Varnel commands."));
    const QJsonValue version = file.value(kVersion);
    // toInt(0) gives 0 for fractions and out-of-range numbers, so they fail here along with 0 and
    // negatives.
    if (!version.isDouble() || version.toInt(0) < 1)
        return fail(QStringLiteral("The file's format version is missing or wrong."));
    if (version.toInt() > kFileVersion) {
        return fail(QStringLiteral("The file was written by a newer Varnel (format version %1).")
                        .arg(version.toInt()));
    }
    const QJsonArray entries = file.value(kCommands).toArray();
    for (int i = 0; i < entries.size(); ++i) {
        StoredCommand command;
        QString problem;
        if (!CommandFromJson(entries.at(i), &command, &problem)) {
            // The name is read again from the raw entry for the message, and it is left out when
            // missing. So the third entry reads "Command 3 \"Ping\" cannot be taken: …".
            const QString name = entries.at(i).toObject().value(kName).toString();
            return fail(QStringLiteral("Command %1%2 cannot be taken: %3")
                            .arg(i + 1)
                            .arg(name.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(name),
                                 problem));
        }
        result.commands.append(command);
    }
    return result;
}

QString SaveCommandsFile(const QString& path, const QList<StoredCommand>& commands) {
    QString reason;
    if (!ReplaceFile(path, CommandsFileContent(commands), &reason))
        return QStringLiteral("The commands could not be saved to %1: %2").arg(path, reason);
    return QString();
}

CommandsFileResult LoadCommandsFile(const QString& path) {
    CommandsFileResult result;
    const auto fail = [&result, &path](const QString& why) {
        result.error = QStringLiteral("%1 cannot be read: %2").arg(path, why);
        return result;
    };
    // A named pipe would block the window until someone writes to it, and a device such as
    // /dev/zero never ends: neither is opened.
    const QString notRegular = NotRegularFileReason(path);
    if (!notRegular.isEmpty())
        return fail(notRegular);
    // This message names the path itself, so it is set directly rather than through fail, which
    // would prefix the path a second time.
    const QString tooLarge = QStringLiteral("%1 is too large to be a commands file (more than "
                                            "%2 MiB).")
                                 .arg(path)
                                 .arg(kLargestFile / (1024 * 1024));
    // The size is checked before opening, so a large file is refused without reading it.
    if (QFileInfo(path).size() > kLargestFile) {
        result.error = tooLarge;
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    // The file may have grown since: never more than the largest file is read.
    const QByteArray content = file.read(kLargestFile + 1);
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    if (content.size() > kLargestFile) {
        result.error = tooLarge;
        return result;
    }
    return ReadCommandsFile(content);
}
