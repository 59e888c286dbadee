#pragma once

#include "logs/terminallog.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QWidget;

// Whether a log file the user chose opens to append (true) or emptied (false): a file that is
// there is appended to when `append` (the "Append to the log file" check) is on; otherwise the
// user is asked to replace it, append to it or cancel (no value: no log starts).
std::optional<bool> AppendToChosenLog(QWidget* parent, const QString& path, bool append);

// The log commands of a console, for the Options menu and the context menu.
class LogActions : public QObject {
    Q_OBJECT
public:
    explicit LogActions(QWidget* window);

    QList<QAction*> actions() const { return actions_; }
    QAction* start() const { return start_; }
    QAction* stop() const { return stop_; }
    LogSettings settings() const;
    // Shows `settings` in the checks without raising changed().
    void showSettings(const LogSettings& settings);
    void showRunning(bool running);
    void setLastPath(const QString& path) { lastPath_ = path; }

signals:
    void changed();

private:
    QList<QAction*> actions_;
    QAction* start_ = nullptr;
    QAction* stop_ = nullptr;
    QAction* raw_ = nullptr;
    QAction* text_ = nullptr;
    QAction* append_ = nullptr;
    QAction* startOnOpen_ = nullptr;
    QString lastPath_;
};
