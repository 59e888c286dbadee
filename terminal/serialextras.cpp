/*
 * Keeps a serial terminal's extra settings in its JSON entry: whether the input-line indicators
 * show, and how long a break lasts. Only values that differ from the defaults are written, and
 * only accepted values are read back. The two line descriptions walk the same table in order,
 * giving symbols for the status bar and words for speech. SerialLineActions builds the DTR, RTS,
 * break and indicator actions, plus a break-length submenu whose checked entry mirrors breakMs_.
 * showSettings sets them from loaded settings with signals blocked.
 */
#include "terminal/serialextras.h"

#include "channels/serialportservice.h"
#include "terminal/consoleextras.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSignalBlocker>
#include <QWidget>

namespace {

const QString kLinesShown = QStringLiteral("controlLines");
const QString kBreakMs = QStringLiteral("breakMs");

struct LineName {
    int bit;
    const char* name;
};
// The order of this table sets the order of the indicators in both descriptions: CTS, DSR, DCD,
// RI.
constexpr LineName kInputLines[] = {{SerialPortService::Cts, "CTS"},
                                    {SerialPortService::Dsr, "DSR"},
                                    {SerialPortService::Dcd, "DCD"},
                                    {SerialPortService::Ri, "RI"}};

const QString kNoLines = QStringLiteral("no control lines");

} // namespace

void AddSerialExtras(const SerialExtrasSettings& settings, QJsonObject& json) {
    // A false flag is left out, so an entry with no key reads back as false.
    if (settings.linesShown)
        json.insert(kLinesShown, true);
    if (settings.breakMs != SerialExtrasSettings::kDefaultBreakMs)
        json.insert(kBreakMs, settings.breakMs);
}

SerialExtrasSettings SerialExtrasFromJson(const QJsonObject& json) {
    SerialExtrasSettings settings;
    settings.linesShown = json.value(kLinesShown).toBool(false);
    // A missing or non-numeric value becomes 0, which is not offered, so the default 250 stays. An
    // unoffered length such as 300 is dropped the same way, while 500 is taken.
    const int breakMs = json.value(kBreakMs).toInt(0);
    if (BreakLengths().contains(breakMs))
        settings.breakMs = breakMs;
    return settings;
}

const QList<int>& BreakLengths() {
    static const QList<int> lengths{100, 250, 500, 1000, 2000};
    return lengths;
}

QString DescribeInputLines(int lines) {
    // Any negative value, not only -1, gives the no-lines text.
    if (lines < 0)
        return kNoLines;
    QStringList parts;
    for (const LineName& line : kInputLines)
        parts.append(QLatin1String(line.name) + ((lines & line.bit) ? u'\u25CF' : u'\u25CB'));
    return parts.join(u' ');
}

QString SpeakInputLines(int lines) {
    if (lines < 0)
        return kNoLines;
    QStringList parts;
    for (const LineName& line : kInputLines)
        parts.append(QLatin1String(line.name) +
                     ((lines & line.bit) ? QStringLiteral(" on") : QStringLiteral(" off")));
    return parts.join(QStringLiteral(", "));
}

SerialLineActions::SerialLineActions(QWidget* window) : QObject(window) {
    dtr_ = NewWindowAction(window, "actDtr", QStringLiteral("&DTR"), true);
    dtr_->setChecked(true);
    rts_ = NewWindowAction(window, "actRts", QStringLiteral("&RTS"), true);
    rts_->setChecked(true);
    sendBreak_ = NewWindowAction(window, "actSendBreak", QStringLiteral("Send &break"), false);

    auto* lengthMenu = new QMenu(QStringLiteral("Break &length"), window);
    lengthMenu->setObjectName(QStringLiteral("mnuBreakLength"));
    auto* lengthGroup = new QActionGroup(this);
    for (const int ms : BreakLengths()) {
        QAction* length = lengthMenu->addAction(QStringLiteral("%1 ms").arg(ms));
        length->setObjectName(QStringLiteral("actBreak%1").arg(ms));
        length->setCheckable(true);
        // Only the entry equal to breakMs_ (250 at construction) starts checked. The group is
        // exclusive, so at most one stays checked afterwards.
        length->setChecked(ms == breakMs_);
        length->setData(ms);
        lengthGroup->addAction(length);
        lengths_.append(length);
        // Runs only on a user's trigger. breakMs_ is stored before the signal, so a listener
        // reading breakMs() sees the new length.
        connect(length, &QAction::triggered, this, [this, ms] {
            breakMs_ = ms;
            emit breakLengthChosen(ms);
        });
    }
    // The submenu's own action stands in the actions list, so a menu that adds actions() shows the
    // lengths as a submenu.
    QAction* lengthEntry = lengthMenu->menuAction();
    lengthEntry->setObjectName(QStringLiteral("actBreakLength"));

    linesShown_ =
        NewWindowAction(window, "actControlLines", QStringLiteral("Show &control lines"), true);

    actions_ = {dtr_, rts_, sendBreak_, lengthEntry, linesShown_};
}

void SerialLineActions::showSettings(const SerialExtrasSettings& settings) {
    // With toggled blocked, loading settings runs no handler for the indicator check; the caller
    // must act on the new value itself.
    const QSignalBlocker blockLines(linesShown_);
    linesShown_->setChecked(settings.linesShown);
    breakMs_ = settings.breakMs;
    for (QAction* length : std::as_const(lengths_)) {
        const QSignalBlocker block(length);
        length->setChecked(length->data().toInt() == breakMs_);
    }
}
