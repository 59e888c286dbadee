#pragma once

#include "automation/rules.h"
#include "transfer/transferengine.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QWidget;
class ConsoleWindow;

// A terminal's rules at work: what they look for in the received bytes and what they do when
// they find it (send, mark, beep, log, transfer, stop the repeats). A terminal without rules
// has no matcher and its receive path costs one test. Failures never ask: they become mark
// lines that say why, since rules run unattended. The status panel says whether the rules are
// on; a click, Space or Enter on it switches them all off or on again.
class TerminalRules : public QObject {
    Q_OBJECT
public:
    // What the rules need of their terminal window; each call reports failure in `why`.
    struct Terminal {
        std::function<bool(const QByteArray& bytes, QString* why)> send;
        std::function<void(const QString& text)> note;
        std::function<bool(const QString& path, QString* why)> startLog;
        std::function<void()> stopLog;
        std::function<bool(TransferProtocol, const QStringList& files, QString* why)> sendFiles;
        std::function<bool(TransferProtocol, const QString& target, QString* why)> receiveFiles;
        std::function<void()> stopRepeats;
        // The open terminal named `name`; null, with the reason in `why`, when there is none.
        std::function<ConsoleWindow*(const QString& name, QString* why)> other;
    };

    // `panel` is the status-bar panel; the "Rules..." action belongs to `window`.
    TerminalRules(Terminal terminal, QLabel* panel, QWidget* window);
    ~TerminalRules() override;

    QList<Rule> rules() const { return rules_; }
    bool isOff() const { return off_; }
    // Takes a new list and the off state; the counts start again.
    void setRules(const QList<Rule>& rules, bool off);
    void setOff(bool off);
    // How often rule `index` has fired since the list was set.
    qint64 count(int index) const;

    // Options > Rules...
    QAction* action() const { return action_; }
    // Opens the rules dialog over the window; what it gives on OK becomes the list.
    void edit();

    // The received bytes, as they came, before anything else happens on the terminal.
    void received(const QByteArray& bytes) {
        if (matcher_ && !off_)
            fire(bytes);
    }
    // Sends bytes of a rule to this terminal: they may come back, and then they fire nothing.
    bool sendAnnounced(const QByteArray& bytes, QString* why);

signals:
    // The list or the off state changed: the terminal keeps them.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fire(const QByteArray& bytes);
    void run(const Rule& rule, const RuleAction& action);
    void showState();

    Terminal terminal_;
    QLabel* panel_ = nullptr;
    QWidget* window_ = nullptr;
    QAction* action_ = nullptr;
    QList<Rule> rules_;
    bool off_ = false;
    std::unique_ptr<RuleMatcher> matcher_;
    QElapsedTimer clock_;
};
