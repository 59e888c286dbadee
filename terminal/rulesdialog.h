#pragma once

#include "automation/rules.h"

#include <QDialog>

#include <functional>

class QLabel;
class QTableWidget;

// Edits a terminal's rules: one row per rule (on, name, what it matches, the pattern, match
// case, only once, the least time between two firings, its actions in short and how often it
// fired), and under it the actions of the selected rule (what, the text or hex bytes, the
// terminal to send to or the folder to receive into, files, protocol). The problem line names
// every rule that cannot fire and why.
class RulesDialog : public QDialog {
    Q_OBJECT
public:
    enum RuleColumn {
        kOn,
        kName,
        kMatch,
        kPattern,
        kCase,
        kOnce,
        kInterval,
        kActions,
        kFired,
        kRuleColumns
    };
    enum ActionColumn { kKind, kText, kHex, kTarget, kFiles, kProtocol, kActionColumns };

    // `counts`: how often each rule fired, shown beside it.
    RulesDialog(const QList<Rule>& rules, const QList<qint64>& counts, QWidget* parent = nullptr);

    QList<Rule> rules() const { return rules_; }
    // Keeps the counts current while the dialog is open: `count(i)` is how often rule i of the
    // list the dialog was opened with has fired by now. Rules added in the dialog show 0.
    void followCounts(std::function<qint64(int)> count);
    QTableWidget* table() const { return table_; }
    QTableWidget* actionTable() const { return actionTable_; }
    QLabel* problem() const { return problem_; }

private:
    void fillRules();
    void fillRow(int row);
    void readRow(int row);
    void fillActions();
    void readActions();
    void addAction();
    void moveRule(int by);
    void showProblems();
    void refreshCounts();

    QList<Rule> rules_;
    QList<qint64> counts_;
    QList<int> origins_; // each row's index in the list the dialog opened with; -1 when new
    std::function<qint64(int)> count_;
    QTableWidget* table_ = nullptr;
    QTableWidget* actionTable_ = nullptr;
    QLabel* problem_ = nullptr;
    int shownActionsOf_ = -1;
};
