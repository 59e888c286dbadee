#pragma once

#include "text/viewformat.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// A message a terminal keeps to send again and again: named, written as a send line is (text
// with the escapes \r \n \t \\ \xNN, or hex bytes "01 03 0A"), with the terminal's TX line end
// after text unless switched off, and the interval at which it repeats when the user lets it.
struct StoredCommand {
    static constexpr int kDefaultRepeatMs = 1000;
    static constexpr int kShortestRepeatMs = 10;
    static constexpr int kLongestRepeatMs = 3600000; // an hour

    QString name;
    SendLineMode mode = SendLineMode::Text;
    QString text;
    bool lineEnd = true; // text only, as on the send line: hex names every byte it sends
    int repeatMs = kDefaultRepeatMs;

    bool operator==(const StoredCommand& other) const;
    bool operator!=(const StoredCommand& other) const { return !(*this == other); }
};

// The bytes `command` sends: its text read in its mode, then `txLineEnd` when the command is
// text with its line end on. On error, where the text is wrong and why (nothing to send).
SendLineResult CommandBytes(const StoredCommand& command, const QByteArray& txLineEnd);

// Why `command` cannot be kept as it is (no name, text that its mode cannot read, nothing to
// send, an interval out of range), as a sentence; empty when it can.
QString CommandProblem(const StoredCommand& command);

// One command as JSON: {"name", "mode": "text" | "hex", "text", "lineEnd", "repeatMs"}.
QJsonObject CommandToJson(const StoredCommand& command);
// The command `value` holds; false, with the reason in `problem` when given, when it is no
// object, misses its name or text, has a value of the wrong kind or fails CommandProblem.
bool CommandFromJson(const QJsonValue& value, StoredCommand* command, QString* problem = nullptr);

QJsonArray CommandsToJson(const QList<StoredCommand>& commands);
// The commands of a JSON array in order, every entry that CommandFromJson refuses left out;
// anything but an array gives none.
QList<StoredCommand> CommandsFromJson(const QJsonValue& value);

// The file a set of commands is shared in: a JSON object
// {"format": "varnel-commands", "version": 1, "commands": [...]}.
QByteArray CommandsFileContent(const QList<StoredCommand>& commands);

struct CommandsFileResult {
    QList<StoredCommand> commands;
    QString error; // why the file cannot be taken; empty when it can

    bool ok() const { return error.isEmpty(); }
};

// Reads a commands file. A file is taken whole or not at all: anything that is no such file,
// a newer format version or any entry that CommandFromJson refuses gives an error and no
// commands.
CommandsFileResult ReadCommandsFile(const QByteArray& content);

// Writes `commands` to the file at `path` in one step (the old file stays whole on failure);
// the reason on failure, empty on success.
QString SaveCommandsFile(const QString& path, const QList<StoredCommand>& commands);
// Reads the file at `path` (ReadCommandsFile, and why the file cannot be read).
CommandsFileResult LoadCommandsFile(const QString& path);
