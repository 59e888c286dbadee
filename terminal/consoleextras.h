#pragma once

#include "automation/rules.h"
#include "text/highlightrules.h"
#include "text/storedcommands.h"
#include "text/viewformat.h"
#include "text/viewrenderer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

class QAction;
class QActionGroup;
class QWidget;

// What a console offers beyond its record: how it shows what it holds, its send line and its
// stored commands.
struct ConsoleExtrasSettings {
    ViewOptions view;
    bool sendLineShown = false;
    SendLineMode sendMode = SendLineMode::Text;
    bool sendLineEnd = true;
    QStringList sendHistory; // oldest first
    QList<StoredCommand> commands;
    bool commandBarShown = false;
    qsizetype scrollbackLines = 0; // 0: the console's buffer only
    QString fontFamily;            // empty: the console's own font
    double fontSize = 0;           // points; 0 with the family's default
    QList<HighlightRule> highlightRules;
    bool xmodemOneK = false;  // XMODEM sends 1K blocks
    bool offerZmodem = false; // a ZMODEM transfer the device starts is offered
    QList<Rule> rules;        // rules that answer what the terminal receives
    bool rulesOff = false;    // all of them switched off from the status bar
};

// An extra command of a terminal window: owned by `window` and added to it, so its shortcut
// works while the window has the focus.
QAction* NewWindowAction(QWidget* window, const char* objectName, const QString& text,
                         bool checkable, QActionGroup* group = nullptr);

// The settings as the companion file keeps them: only what differs from the defaults, so a
// terminal that uses none of them has no entry. Unknown keys and bad values are ignored one by
// one.
QJsonObject ExtrasToJson(const ConsoleExtrasSettings& settings);
ConsoleExtrasSettings ExtrasFromJson(const QJsonObject& json);

// The extra commands of a console as actions, for the main window's Options menu and the
// console's context menu: the view (Text, UTF-8, Hex), control names, timestamps, ANSI
// colours, the send line (F9) and Save as shown.
class ConsoleActions : public QObject {
    Q_OBJECT
public:
    // The actions belong to `window`, so their shortcuts work while it has the focus.
    explicit ConsoleActions(QWidget* window);

    QList<QAction*> actions() const { return actions_; }
    QAction* action(const QString& objectName) const;

    ViewOptions viewOptions() const;
    // Shows `options` in the checks without raising viewOptionsChanged.
    void showViewOptions(const ViewOptions& options);
    bool sendLineShown() const;
    void showSendLine(bool shown);

signals:
    void viewOptionsChanged(const ViewOptions& options);
    void sendLineToggled(bool shown);
    void saveShownRequested();

private:
    QAction* add(QWidget* window, const char* name, const QString& text, bool checkable,
                 QActionGroup* group = nullptr);
    void separator(QWidget* window);

    QList<QAction*> actions_;
    bool showing_ = false;
};
