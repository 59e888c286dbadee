/*
 * Runs a terminal's rule list. Received bytes reach fire() through received(), which feeds a
 * RuleMatcher built from the list with the milliseconds since construction and runs every action
 * of each rule that fired. Actions reach the terminal only through the Terminal callbacks, and
 * each failure becomes a note line that names the rule and the reason. Bytes a rule sends are
 * announced to the receiving terminal's matcher so their echo fires nothing. setRules and setOff
 * keep the status panel in step and emit changed, and the panel's event filter toggles the off
 * state.
 */
#include "terminal/terminalrules.h"

#include "terminal/consoleextras.h"
#include "terminal/consolewindow.h"
#include "terminal/rulesdialog.h"
#include "transfer/transferfiles.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>

namespace {

// Names a rule by its name, or by its pattern when it has no name: a rule with pattern OK and no
// name gives Rule "OK".
QString RuleTitle(const Rule& rule) {
    return rule.name.isEmpty() ? QStringLiteral("Rule \"%1\"").arg(rule.pattern)
                               : QStringLiteral("Rule \"%1\"").arg(rule.name);
}

} // namespace

TerminalRules::TerminalRules(Terminal terminal, QLabel* panel, QWidget* window)
    : QObject(window), terminal_(std::move(terminal)), panel_(panel), window_(window) {
    action_ = NewWindowAction(window, "actRules", QStringLiteral("Rules..."), false);
    connect(action_, &QAction::triggered, this, &TerminalRules::edit);
    panel_->setObjectName(QStringLiteral("sbrTerminalRules"));
    panel_->setCursor(Qt::PointingHandCursor);
    panel_->setFocusPolicy(Qt::TabFocus);
    // The filter catches the panel's mouse releases and key presses so that the label acts as a
    // toggle; see eventFilter.
    panel_->installEventFilter(this);
    // Started once here; fire() hands its elapsed milliseconds to the matcher, so rule times count
    // from the construction of this object.
    clock_.start();
    // With the list still empty, this hides the panel.
    showState();
}

TerminalRules::~TerminalRules() = default;

void TerminalRules::setRules(const QList<Rule>& rules, bool off) {
    rules_ = rules;
    off_ = off;
    // An empty list leaves no matcher, so received() skips fire() after one test. A new matcher
    // also starts every count again at zero.
    matcher_ = rules_.isEmpty() ? nullptr : std::make_unique<RuleMatcher>(rules_);
    showState();
    emit changed();
}

void TerminalRules::setOff(bool off) {
    // An unchanged state returns early, so there is no panel refresh and no changed signal.
    if (off == off_)
        return;
    off_ = off;
    showState();
    emit changed();
}

qint64 TerminalRules::count(int index) const {
    // Without a matcher (an empty list) every count is 0.
    return matcher_ ? matcher_->count(index) : 0;
}

void TerminalRules::edit() {
    // The starting counts go to the dialog by position, one per rule; followCounts then lets it
    // ask for fresh counts while it is open.
    QList<qint64> counts;
    for (int i = 0; i < rules_.size(); ++i)
        counts.append(count(i));
    RulesDialog dialog(rules_, counts, window_);
    dialog.followCounts([this](int index) { return count(index); });
    // An accepted dialog with an unchanged list is ignored, so OK without edits keeps the counts
    // and emits nothing. The off state carries over.
    if (dialog.exec() == QDialog::Accepted && dialog.rules() != rules_)
        setRules(dialog.rules(), off_);
}

bool TerminalRules::sendAnnounced(const QByteArray& bytes, QString* why) {
    // The echo is announced only after the send succeeded; a refused send leaves the matcher
    // expecting nothing.
    if (!terminal_.send(bytes, why))
        return false;
    // Switched off, the matcher takes no bytes: an announced echo would only pile up.
    if (matcher_ && !off_)
        matcher_->expectEcho(bytes);
    return true;
}

void TerminalRules::fire(const QByteArray& bytes) {
    // Reached only with a matcher present, because received() checks first. Each firing names its
    // rule by index into the list the matcher was built from.
    const QList<RuleFiring> firings = matcher_->feed(bytes, clock_.elapsed());
    if (firings.isEmpty())
        return;
    // The actions may change the list (a note, a log); they act on a copy of the rules.
    const QList<Rule> rules = rules_;
    for (const RuleFiring& firing : firings) {
        // Indexing the copy keeps `rule` valid while an action replaces rules_.
        const Rule& rule = rules.at(firing.rule);
        for (const RuleAction& action : rule.actions)
            run(rule, action);
    }
}

void TerminalRules::run(const Rule& rule, const RuleAction& action) {
    QString why;
    switch (action.kind) {
    case RuleActionKind::Send: {
        // An empty target means this terminal. Otherwise the target names another open terminal,
        // whose own rules are told of the bytes so that their echo fires nothing there.
        const QByteArray bytes = RuleActionBytes(action);
        if (action.target.isEmpty()) {
            if (!sendAnnounced(bytes, &why))
                terminal_.note(QStringLiteral("%1: not sent: %2").arg(RuleTitle(rule), why));
            return;
        }
        ConsoleWindow* other = terminal_.other(action.target, &why);
        // A null terminal leaves the reason that other() gave in `why`, and a refused send
        // replaces it with the send's reason; either way one note names the target.
        if (other && other->terminalRules()->sendAnnounced(bytes, &why))
            return;
        terminal_.note(
            QStringLiteral("%1: not sent to %2: %3").arg(RuleTitle(rule), action.target, why));
        return;
    }
    case RuleActionKind::Mark:
        terminal_.note(action.text.isEmpty() ? RuleTitle(rule) : action.text);
        return;
    case RuleActionKind::Beep:
        QApplication::beep();
        return;
    case RuleActionKind::StartLog: {
        // Only the first listed file is the log path; an empty list gives an empty path.
        const QString path = action.files.value(0);
        if (path.isEmpty())
            why = QStringLiteral("no log file is named.");
        // `why` is filled in before this test so that the note has a reason when no path is named;
        // startLog is not called then.
        if (path.isEmpty() || !terminal_.startLog(path, &why))
            terminal_.note(QStringLiteral("%1: no log: %2").arg(RuleTitle(rule), why));
        return;
    }
    case RuleActionKind::StopLog:
        terminal_.stopLog();
        return;
    case RuleActionKind::StartTransfer: {
        // Zmodem is only a starting value: ProtocolByName overwrites it, or the action fails.
        // Files to send win over a receive target, so an action with both sends.
        TransferProtocol protocol = TransferProtocol::Zmodem;
        bool started = false;
        if (!ProtocolByName(action.protocol, &protocol))
            why = QStringLiteral("no protocol is named \"%1\".").arg(action.protocol);
        else if (!action.files.isEmpty())
            started = terminal_.sendFiles(protocol, action.files, &why);
        else if (action.target.isEmpty())
            why = QStringLiteral("there is neither a file to send nor a place to receive into.");
        else
            started = terminal_.receiveFiles(protocol, action.target, &why);
        // Every branch that started nothing has left its reason in `why` for this note.
        if (!started)
            terminal_.note(QStringLiteral("%1: no transfer: %2").arg(RuleTitle(rule), why));
        return;
    }
    case RuleActionKind::StopRepeat:
        terminal_.stopRepeats();
        return;
    }
}

void TerminalRules::showState() {
    panel_->setVisible(!rules_.isEmpty());
    if (rules_.isEmpty())
        return;
    // Counts the rules that are enabled and that RuleProblem has nothing against: three rules, one
    // of them disabled and one of them objected to, show "Rules on: 1".
    int live = 0;
    for (const Rule& rule : std::as_const(rules_)) {
        if (rule.enabled && RuleProblem(rule).isEmpty())
            ++live;
    }
    const QString text =
        off_ ? QStringLiteral("Rules off") : QStringLiteral("Rules on: %1").arg(live);
    panel_->setText(text);
    panel_->setAccessibleName(text);
    panel_->setToolTip(off_ ? QStringLiteral("Click or press Space to switch the rules on")
                            : QStringLiteral("Click or press Space to switch the rules off"));
}

bool TerminalRules::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_) {
        // A mouse release on the panel toggles. A key press toggles only for Space, Return or
        // Enter, and any other key passes on.
        bool toggle = event->type() == QEvent::MouseButtonRelease;
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
        }
        if (toggle) {
            setOff(!off_);
            // Returning true swallows the toggling event, so the label does nothing more with it.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
