/*
 * Builds a console window's log commands and keeps their checks in step with a LogSettings value.
 * settings() reads the checks, showSettings() writes them, and showRunning() enables only the
 * commands that suit a running or a stopped log. When the user changes the format, append or
 * start-on-open setting, changed() is raised. This class connects nothing to start and stop.
 * AppendToChosenLog settles, before a log starts, whether an existing file is appended to or
 * replaced.
 */
#include "terminal/logactions.h"

#include "terminal/consoleextras.h"
#include "widgets/userprompts.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

LogActions::LogActions(QWidget* window) : QObject(window) {
    start_ = NewWindowAction(window, "actLogStart", QStringLiteral("Start &log..."), false);
    stop_ = NewWindowAction(window, "actLogStop", QStringLiteral("Stop l&og"), false);
    stop_->setEnabled(false);
    // The group makes raw and text exclusive, so once raw is checked below, exactly one format is
    // checked at any time.
    auto* formats = new QActionGroup(this);
    raw_ = NewWindowAction(window, "actLogRaw", QStringLiteral("Log raw bytes"), true, formats);
    text_ =
        NewWindowAction(window, "actLogText", QStringLiteral("Log text as shown"), true, formats);
    raw_->setChecked(true);
    append_ =
        NewWindowAction(window, "actLogAppend", QStringLiteral("Append to the log file"), true);
    startOnOpen_ = NewWindowAction(window, "actLogOnOpen",
                                   QStringLiteral("Log whenever the terminal opens"), true);
    actions_ = {start_, stop_, raw_, text_, append_, startOnOpen_};
    // Only triggered is connected, not toggled, so the setChecked calls in showSettings change the
    // checks without raising changed().
    for (QAction* setting : {raw_, text_, append_, startOnOpen_})
        connect(setting, &QAction::triggered, this, &LogActions::changed);
}

LogSettings LogActions::settings() const {
    LogSettings settings;
    // Any state but text checked reads as Raw, matching the group's default.
    settings.format = text_->isChecked() ? LogFormat::Text : LogFormat::Raw;
    settings.append = append_->isChecked();
    settings.startOnOpen = startOnOpen_->isChecked();
    settings.lastPath = lastPath_;
    return settings;
}

void LogActions::showSettings(const LogSettings& settings) {
    (settings.format == LogFormat::Text ? text_ : raw_)->setChecked(true);
    append_->setChecked(settings.append);
    startOnOpen_->setChecked(settings.startOnOpen);
    lastPath_ = settings.lastPath;
}

void LogActions::showRunning(bool running) {
    start_->setEnabled(!running);
    stop_->setEnabled(running);
    // The format of a running log stays what it was started with.
    raw_->setEnabled(!running);
    text_->setEnabled(!running);
    // startOnOpen_ is left enabled in both states.
    append_->setEnabled(!running);
}

std::optional<bool> AppendToChosenLog(QWidget* parent, const QString& path, bool append) {
    // With append on, the file is appended to whether or not it exists. Without it, a path that is
    // not an existing regular file opens emptied with no question asked.
    if (append || !QFileInfo(path).isFile())
        return append;
    const QString text = QStringLiteral("The log file %1 already exists.\nReplace it, or append "
                                        "the new log to it?")
                             .arg(QDir::toNativeSeparators(path));
    switch (Prompts().askReplaceOrAppend(parent, text, QStringLiteral("Log"))) {
    case UserPrompts::ExistingFile::Replace:
        return false;
    case UserPrompts::ExistingFile::Append:
        return true;
    case UserPrompts::ExistingFile::Cancel:
        break;
    }
    // Cancel gives no value, and the caller starts no log.
    return std::nullopt;
}
