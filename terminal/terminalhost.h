#pragma once

#include <QJsonObject>
#include <QString>

class ConsoleWindow;
class QMdiSubWindow;
class TerminalWindow;

// What a terminal window needs of the program around it: the navigator record it opens from
// and writes back, and a place among the other terminal windows. The main window provides it.
class TerminalHost {
public:
    // The record of the navigator node `key`; empty when there is none.
    virtual QString terminalRecord(const QString& key) const = 0;
    // Stores `record` as the record of the node `key` and refreshes the node's property lines.
    virtual void storeTerminalRecord(const QString& key, const QString& record) = 0;
    // Takes a new terminal window among the others (the sub-window deletes it on close) and
    // returns the sub-window that frames it.
    virtual QMdiSubWindow* addTerminalWindow(TerminalWindow* window) = 0;
    // The settings of the node's terminal beyond its record (the companion file's entry).
    virtual QJsonObject terminalExtras(const QString& key) const = 0;
    virtual void storeTerminalExtras(const QString& key, const QJsonObject& extras) = 0;
    // The open terminal whose record is named `name`, for a rule that sends to it; null, with
    // the reason in `why`, when there is none or it is not open.
    virtual ConsoleWindow* consoleByName(const QString& name, QString* why) const {
        *why = QStringLiteral("No terminal named %1 is open.").arg(name);
        return nullptr;
    }

protected:
    ~TerminalHost() = default;
};
