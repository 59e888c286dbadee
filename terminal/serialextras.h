#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QWidget;

// A serial terminal's settings beyond its record: whether the input lines are shown, and how
// long a break lasts.
struct SerialExtrasSettings {
    static constexpr int kDefaultBreakMs = 250;
    bool linesShown = false;
    int breakMs = kDefaultBreakMs;
};

// Written into the terminal's companion-file entry beside the console's keys: only what
// differs from the defaults. Bad values are ignored.
void AddSerialExtras(const SerialExtrasSettings& settings, QJsonObject& json);
SerialExtrasSettings SerialExtrasFromJson(const QJsonObject& json);

// The break lengths offered, milliseconds, ascending.
const QList<int>& BreakLengths();

// The input lines for the status bar: "CTS● DSR○ DCD○ RI○" (filled: on), "no control lines"
// for -1. `lines` mixes SerialPortService::InputLine bits.
QString DescribeInputLines(int lines);
// The same in words, for screen readers and the tooltip: "CTS on, DSR off, DCD off, RI off".
QString SpeakInputLines(int lines);

// The serial terminal's line commands as actions, for the Options menu and the console's
// context menu: DTR and RTS toggles, "Send break", the break length and the line indicators.
class SerialLineActions : public QObject {
    Q_OBJECT
public:
    explicit SerialLineActions(QWidget* window);

    QList<QAction*> actions() const { return actions_; }
    QAction* dtr() const { return dtr_; }
    QAction* rts() const { return rts_; }
    QAction* sendBreak() const { return sendBreak_; }
    QAction* linesShown() const { return linesShown_; }

    int breakMs() const { return breakMs_; }
    // Shows the settings in the checks without raising any signal.
    void showSettings(const SerialExtrasSettings& settings);

signals:
    void breakLengthChosen(int milliseconds);

private:
    QList<QAction*> actions_;
    QList<QAction*> lengths_;
    QAction* dtr_ = nullptr;
    QAction* rts_ = nullptr;
    QAction* sendBreak_ = nullptr;
    QAction* linesShown_ = nullptr;
    int breakMs_ = SerialExtrasSettings::kDefaultBreakMs;
};
