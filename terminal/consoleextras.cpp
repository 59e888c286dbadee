/*
 * Converts a console's extra settings to and from a JSON object and builds the console's view,
 * timestamp, send-line and save actions. ExtrasToJson writes a key only where a value differs from
 * its default; ExtrasFromJson starts from a default ConsoleExtrasSettings and reads each key on
 * its own, so a missing or ill-typed value leaves that default. ConsoleActions keeps its actions,
 * separators included, in one list searched by object name; triggering one emits one of three
 * signals, except while a show method is setting the checks.
 */
#include "terminal/consoleextras.h"

#include "text/scrollback.h"

#include <QAction>
#include <QActionGroup>
#include <QJsonArray>
#include <QWidget>

namespace {

// Both directions use these key names; renaming one leaves a value already stored under the old
// name unread.
const QString kView = QStringLiteral("view");
const QString kControlNames = QStringLiteral("controlNames");
const QString kTimestamps = QStringLiteral("timestamps");
const QString kAnsi = QStringLiteral("ansi");
const QString kSendLine = QStringLiteral("sendLine");
const QString kSendMode = QStringLiteral("sendMode");
const QString kSendLineEnd = QStringLiteral("sendLineEnd");
const QString kSendHistory = QStringLiteral("sendHistory");
const QString kCommands = QStringLiteral("commands");
const QString kCommandBar = QStringLiteral("commandBar");
const QString kScrollback = QStringLiteral("scrollback");
const QString kFont = QStringLiteral("font");
const QString kFontFamily = QStringLiteral("family");
const QString kFontSize = QStringLiteral("size");
const QString kHighlights = QStringLiteral("highlights");
const QString kXmodemOneK = QStringLiteral("xmodem1K");
const QString kOfferZmodem = QStringLiteral("offerZmodem");
const QString kRules = QStringLiteral("rules");
const QString kRulesOff = QStringLiteral("rulesOff");

} // namespace

QJsonObject ExtrasToJson(const ConsoleExtrasSettings& settings) {
    QJsonObject json;
    const ViewOptions& view = settings.view;
    // Modes other than UTF-8 and Hex write no key, and reading an absent or unknown string leaves
    // ViewOptions' own mode; the timestamps work the same way.
    if (view.mode == ViewMode::Utf8)
        json.insert(kView, QStringLiteral("utf8"));
    else if (view.mode == ViewMode::Hex)
        json.insert(kView, QStringLiteral("hex"));
    if (view.controlNames)
        json.insert(kControlNames, true);
    if (view.timestamps == TimestampMode::TimeOfDay)
        json.insert(kTimestamps, QStringLiteral("time"));
    else if (view.timestamps == TimestampMode::SincePrevious)
        json.insert(kTimestamps, QStringLiteral("delta"));
    if (view.ansi)
        json.insert(kAnsi, true);
    if (settings.sendLineShown)
        json.insert(kSendLine, true);
    if (settings.sendMode == SendLineMode::Hex)
        json.insert(kSendMode, QStringLiteral("hex"));
    // The line end is on by default, so only its absence is written; the reader takes a missing
    // key as true.
    if (!settings.sendLineEnd)
        json.insert(kSendLineEnd, false);
    if (!settings.sendHistory.isEmpty())
        json.insert(kSendHistory, QJsonArray::fromStringList(settings.sendHistory));
    if (!settings.commands.isEmpty())
        json.insert(kCommands, CommandsToJson(settings.commands));
    if (settings.commandBarShown)
        json.insert(kCommandBar, true);
    // 0, the console's buffer only, is left out; the reader accepts only a length that
    // ScrollbackCapacities offers.
    if (settings.scrollbackLines > 0)
        json.insert(kScrollback, double(settings.scrollbackLines));
    // A size is kept only inside the font object, so a size without a family is never written, and
    // the reader drops one too.
    if (!settings.fontFamily.isEmpty()) {
        QJsonObject font{{kFontFamily, settings.fontFamily}};
        if (settings.fontSize > 0)
            font.insert(kFontSize, settings.fontSize);
        json.insert(kFont, font);
    }
    if (!settings.highlightRules.isEmpty())
        json.insert(kHighlights, HighlightRulesToJson(settings.highlightRules));
    if (settings.xmodemOneK)
        json.insert(kXmodemOneK, true);
    if (settings.offerZmodem)
        json.insert(kOfferZmodem, true);
    if (!settings.rules.isEmpty())
        json.insert(kRules, RulesToJson(settings.rules));
    if (settings.rulesOff)
        json.insert(kRulesOff, true);
    return json;
}

ConsoleExtrasSettings ExtrasFromJson(const QJsonObject& json) {
    ConsoleExtrasSettings settings;
    const QString view = json.value(kView).toString();
    if (view == QLatin1String("utf8"))
        settings.view.mode = ViewMode::Utf8;
    else if (view == QLatin1String("hex"))
        settings.view.mode = ViewMode::Hex;
    settings.view.controlNames = json.value(kControlNames).toBool(false);
    const QString timestamps = json.value(kTimestamps).toString();
    if (timestamps == QLatin1String("time"))
        settings.view.timestamps = TimestampMode::TimeOfDay;
    else if (timestamps == QLatin1String("delta"))
        settings.view.timestamps = TimestampMode::SincePrevious;
    settings.view.ansi = json.value(kAnsi).toBool(false);
    settings.sendLineShown = json.value(kSendLine).toBool(false);
    if (json.value(kSendMode).toString() == QLatin1String("hex"))
        settings.sendMode = SendLineMode::Hex;
    settings.sendLineEnd = json.value(kSendLineEnd).toBool(true);
    // Entries that are not strings are skipped one by one; the rest keep their order, oldest
    // first.
    for (const QJsonValue& line : json.value(kSendHistory).toArray()) {
        if (line.isString())
            settings.sendHistory.append(line.toString());
    }
    settings.commands = CommandsFromJson(json.value(kCommands));
    settings.commandBarShown = json.value(kCommandBar).toBool(false);
    // A scrollback length is one of those offered.
    const qint64 lines = json.value(kScrollback).toInteger(0);
    if (ScrollbackCapacities().contains(qsizetype(lines)))
        settings.scrollbackLines = qsizetype(lines);
    const QJsonObject font = json.value(kFont).toObject();
    settings.fontFamily = font.value(kFontFamily).toString();
    // A size outside 4 to 96 points, 3.5 or 200 say, is dropped while the family stays, which then
    // keeps its default size.
    const double size = font.value(kFontSize).toDouble(0);
    if (!settings.fontFamily.isEmpty() && size >= 4 && size <= 96)
        settings.fontSize = size;
    // Highlights, commands and rules each parse their own value, so a bad list in one leaves the
    // others as read.
    settings.highlightRules = HighlightRulesFromJson(json.value(kHighlights));
    settings.xmodemOneK = json.value(kXmodemOneK).toBool(false);
    settings.offerZmodem = json.value(kOfferZmodem).toBool(false);
    settings.rules = RulesFromJson(json.value(kRules));
    settings.rulesOff = json.value(kRulesOff).toBool(false);
    return settings;
}

// The two action groups make the three views and the three timestamp choices exclusive; Text view
// and No timestamps start checked.
ConsoleActions::ConsoleActions(QWidget* window) : QObject(window) {
    auto* views = new QActionGroup(this);
    add(window, "actViewText", QStringLiteral("Text view"), true, views)->setChecked(true);
    add(window, "actViewUtf8", QStringLiteral("UTF-8 view"), true, views);
    add(window, "actViewHex", QStringLiteral("Hex view"), true, views);
    // A separator goes into actions_ only, for the menus built from that list, and is not added to
    // the window.
    separator(window);
    add(window, "actControlNames", QStringLiteral("Control characters by name"), true);
    auto* stamps = new QActionGroup(this);
    add(window, "actNoTimestamps", QStringLiteral("No timestamps"), true, stamps)
        ->setChecked(true);
    add(window, "actTimeOfDay", QStringLiteral("Timestamps: time of day"), true, stamps);
    add(window, "actTimeSincePrevious", QStringLiteral("Timestamps: time since previous line"),
        true, stamps);
    add(window, "actAnsi", QStringLiteral("Interpret ANSI colours"), true);
    separator(window);
    QAction* sendLine = add(window, "actSendLine", QStringLiteral("Send line"), true);
    sendLine->setShortcut(Qt::Key_F9);
    add(window, "actSaveShown", QStringLiteral("Save as shown..."), false);

    // Each action but the separators gets a handler that picks its signal by object name; any view
    // check reports the whole set of options read back through viewOptions(), not just the one
    // changed.
    for (QAction* each : std::as_const(actions_)) {
        if (each->isSeparator())
            continue;
        connect(each, &QAction::triggered, this, [this, each] {
            // Set by the show methods while they set checks, so displaying options never comes
            // back as a change.
            if (showing_)
                return;
            const QString name = each->objectName();
            if (name == QLatin1String("actSendLine"))
                emit sendLineToggled(each->isChecked());
            else if (name == QLatin1String("actSaveShown"))
                emit saveShownRequested();
            else
                emit viewOptionsChanged(viewOptions());
        });
    }
}

// WidgetWithChildrenShortcut limits the shortcut to the window and its children, so F9 in one
// terminal window does not reach another; adding the action to the window is what makes the
// shortcut live there.
QAction* NewWindowAction(QWidget* window, const char* objectName, const QString& text,
                         bool checkable, QActionGroup* group) {
    auto* action = new QAction(text, window);
    action->setObjectName(QLatin1String(objectName));
    action->setCheckable(checkable);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (group)
        group->addAction(action);
    window->addAction(action);
    return action;
}

QAction* ConsoleActions::add(QWidget* window, const char* name, const QString& text,
                             bool checkable, QActionGroup* group) {
    QAction* action = NewWindowAction(window, name, text, checkable, group);
    actions_.append(action);
    return action;
}

void ConsoleActions::separator(QWidget* window) {
    auto* line = new QAction(window);
    line->setSeparator(true);
    actions_.append(line);
}

// A linear search by object name, nullptr when none; the callers below use the result at once, so
// they rely on the names the constructor gives.
QAction* ConsoleActions::action(const QString& objectName) const {
    for (QAction* each : actions_) {
        if (each->objectName() == objectName)
            return each;
    }
    return nullptr;
}

// UTF-8 is checked before Hex; with neither checked the mode stays ViewOptions' default.
ViewOptions ConsoleActions::viewOptions() const {
    ViewOptions options;
    if (action(QStringLiteral("actViewUtf8"))->isChecked())
        options.mode = ViewMode::Utf8;
    else if (action(QStringLiteral("actViewHex"))->isChecked())
        options.mode = ViewMode::Hex;
    options.controlNames = action(QStringLiteral("actControlNames"))->isChecked();
    if (action(QStringLiteral("actTimeOfDay"))->isChecked())
        options.timestamps = TimestampMode::TimeOfDay;
    else if (action(QStringLiteral("actTimeSincePrevious"))->isChecked())
        options.timestamps = TimestampMode::SincePrevious;
    options.ansi = action(QStringLiteral("actAnsi"))->isChecked();
    return options;
}

void ConsoleActions::showViewOptions(const ViewOptions& options) {
    showing_ = true;
    // Checking one action of an exclusive group unchecks the others, so only the chosen mode and
    // timestamp need setting.
    action(options.mode == ViewMode::Hex    ? QStringLiteral("actViewHex")
           : options.mode == ViewMode::Utf8 ? QStringLiteral("actViewUtf8")
                                            : QStringLiteral("actViewText"))
        ->setChecked(true);
    action(QStringLiteral("actControlNames"))->setChecked(options.controlNames);
    action(options.timestamps == TimestampMode::TimeOfDay ? QStringLiteral("actTimeOfDay")
           : options.timestamps == TimestampMode::SincePrevious
               ? QStringLiteral("actTimeSincePrevious")
               : QStringLiteral("actNoTimestamps"))
        ->setChecked(true);
    action(QStringLiteral("actAnsi"))->setChecked(options.ansi);
    showing_ = false;
}

bool ConsoleActions::sendLineShown() const {
    return action(QStringLiteral("actSendLine"))->isChecked();
}

void ConsoleActions::showSendLine(bool shown) {
    // Same guard as showViewOptions: the handler emits no sendLineToggled while the state is set
    // here.
    showing_ = true;
    action(QStringLiteral("actSendLine"))->setChecked(shown);
    showing_ = false;
}
