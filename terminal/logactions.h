#pragma once

#include "terminal/terminallog.h"

#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QWidget;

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
