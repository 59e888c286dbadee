// The rules dialog: editing rules and their actions, the problem line, the counts, and the
// window's Options > Rules... command that opens it.

#include "channels/serialportservice.h"
#include "terminal/rulesdialog.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/terminalrules.h"

#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// Builds a rule with only the pattern and actions set, so every other field keeps the default of
// Rule; the tests compare whole rules against these, so a changed default in Rule changes what the
// dialog is expected to hand back.
Rule MakeRule(const QString& pattern, const QList<RuleAction>& actions) {
    Rule rule;
    rule.pattern = pattern;
    rule.actions = actions;
    return rule;
}

// Leaves the action kind at its default; the dialog summarizes such an action as Send "…", which
// is the kind these tests rely on.
RuleAction Send(const QString& text) {
    RuleAction action;
    action.text = text;
    return action;
}

QString Cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QStringLiteral("<none>");
}

// Null when the cell holds no widget or one that is not a combo box, so a missing list stops the
// test at its first use rather than letting it pass.
QComboBox* Combo(const QTableWidget* table, int row, int column) {
    return qobject_cast<QComboBox*>(table->cellWidget(row, column));
}

// QVERIFY here returns only from this helper, so a missing button is recorded as a failure while
// the calling test goes on.
void Click(QDialog& dialog, const char* name) {
    auto* button = dialog.findChild<QPushButton*>(QLatin1String(name));
    QVERIFY(button);
    button->click();
}

// Reads the label only when it would be shown with the dialog, so a hidden label that still holds
// old text counts as no problem; isVisibleTo works even though the dialog itself is never shown.
QString Problem(const RulesDialog& dialog) {
    return dialog.problem()->isVisibleTo(&dialog) ? dialog.problem()->text() : QString();
}

} // namespace

class RulesDialogTest : public QObject {
    Q_OBJECT
private slots:
    void editsRulesAndActions();
    void problemLine_data();
    void problemLine();
    void optionsCommandShowsTheCounts();
};

void RulesDialogTest::editsRulesAndActions() {
    const QList<Rule> given{MakeRule(QStringLiteral("login:"), {Send(QStringLiteral("root\r"))}),
                            MakeRule(QStringLiteral("Password:"), {Send(QStringLiteral("pw\r"))})};
    // The counts go by position: 7 fired for the first rule, 0 for the second.
    RulesDialog dialog(given, {7, 0});
    QTableWidget* table = dialog.table();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(Cell(table, 0, RulesDialog::kFired), QStringLiteral("7"));
    QCOMPARE(Cell(table, 0, RulesDialog::kActions), QStringLiteral("Send \"root\r\""));
    QCOMPARE(Problem(dialog), QString());
    // With nothing edited, the dialog must hand back exactly the rules it was given.
    QCOMPARE(dialog.rules(), given);

    // Down moves the rule with its count; the actions shown are the selected rule's.
    table->setCurrentCell(0, RulesDialog::kName);
    // After Down the first rule stands second and its count goes with it, so row 1 shows 7; the
    // selection follows to row 1, so the action table shows login:'s single action.
    Click(dialog, "btnRuleDown");
    QCOMPARE(Cell(table, 1, RulesDialog::kFired), QStringLiteral("7"));
    QCOMPARE(dialog.rules().at(1).pattern, QStringLiteral("login:"));
    QCOMPARE(table->currentRow(), 1);
    QCOMPARE(dialog.actionTable()->rowCount(), 1);
    QCOMPARE(Cell(dialog.actionTable(), 0, RulesDialog::kText), QStringLiteral("root\r"));

    // Each cell edits its part of the rule.
    table->item(1, RulesDialog::kName)->setText(QStringLiteral("log in"));
    table->item(1, RulesDialog::kOnce)->setCheckState(Qt::Checked);
    table->item(1, RulesDialog::kInterval)->setText(QStringLiteral("500"));
    table->item(1, RulesDialog::kOn)->setCheckState(Qt::Unchecked);
    Combo(table, 1, RulesDialog::kMatch)->setCurrentIndex(int(RuleMatchKind::RegularExpression));
    Click(dialog, "btnAddRuleAction");
    QCOMPARE(dialog.actionTable()->rowCount(), 2);
    Combo(dialog.actionTable(), 1, RulesDialog::kKind)->setCurrentIndex(int(RuleActionKind::Mark));
    dialog.actionTable()->item(1, RulesDialog::kText)->setText(QStringLiteral("logged in"));
    // The target's leading and trailing spaces are trimmed, so the expected target is "Other".
    dialog.actionTable()->item(0, RulesDialog::kTarget)->setText(QStringLiteral(" Other "));

    // The edited rule started as given.at(0), which now stands second, so rules() is expected as
    // {given.at(1), expected}.
    Rule expected = given.at(0);
    expected.name = QStringLiteral("log in");
    expected.once = true;
    expected.minIntervalMs = 500;
    expected.enabled = false;
    expected.match = RuleMatchKind::RegularExpression;
    expected.actions[0].target = QStringLiteral("Other");
    RuleAction mark;
    mark.kind = RuleActionKind::Mark;
    mark.text = QStringLiteral("logged in");
    expected.actions.append(mark);
    QCOMPARE(dialog.rules(), (QList<Rule>{given.at(1), expected}));
    // The summary joins actions with ", "; a send with a target adds " to Other", and a mark reads
    // Mark line "…".
    QCOMPARE(Cell(table, 1, RulesDialog::kActions),
             QStringLiteral("Send \"root\r\" to Other, Mark line \"logged in\""));

    // Remove action, remove rule, add a rule.
    dialog.actionTable()->setCurrentCell(0, RulesDialog::kText);
    // Removing action 0, the send, leaves only the mark; removing rule 0, the Password: rule, then
    // leaves the renamed rule first, and a rule added after it starts at a count of 0.
    Click(dialog, "btnRemoveRuleAction");
    QCOMPARE(dialog.rules().at(1).actions, QList<RuleAction>{mark});
    table->setCurrentCell(0, RulesDialog::kName);
    Click(dialog, "btnRemoveRule");
    QCOMPARE(dialog.rules().size(), 1);
    QCOMPARE(dialog.rules().at(0).name, QStringLiteral("log in"));
    Click(dialog, "btnAddRule");
    QCOMPARE(dialog.rules().size(), 2);
    QCOMPARE(Cell(table, 1, RulesDialog::kFired), QStringLiteral("0"));
}

void RulesDialogTest::problemLine_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("match");
    QTest::addColumn<QString>("problem"); // of rule 2; empty when none

    QTest::newRow("fine") << QStringLiteral("ok") << int(RuleMatchKind::Text) << QString();
    QTest::newRow("regex that does not compile")
        << QStringLiteral("a([") << int(RuleMatchKind::RegularExpression)
        << QStringLiteral("Rule 2: The regular expression does not compile");
    QTest::newRow("no hex") << QStringLiteral("0x1") << int(RuleMatchKind::Hex)
                            << QStringLiteral("Rule 2: The pattern is no hex bytes.");
    QTest::newRow("nothing to find") << QString() << int(RuleMatchKind::Text)
                                     << QStringLiteral("Rule 2: The rule has nothing to find.");
}

void RulesDialogTest::problemLine() {
    QFETCH(QString, pattern);
    QFETCH(int, match);
    QFETCH(QString, problem);
    // Both rules start valid with one action each, and the counts list is empty; each row changes
    // only rule 2.
    RulesDialog dialog({MakeRule(QStringLiteral("a"), {Send(QStringLiteral("b"))}),
                        MakeRule(QStringLiteral("c"), {Send(QStringLiteral("d"))})},
                       {});
    dialog.table()->item(1, RulesDialog::kPattern)->setText(pattern);
    Combo(dialog.table(), 1, RulesDialog::kMatch)->setCurrentIndex(match);
    // startsWith lets a problem text go on past the part that is checked, while the isEmpty
    // comparison makes the fine row fail if any problem shows at all.
    QVERIFY2(Problem(dialog).startsWith(problem) && Problem(dialog).isEmpty() == problem.isEmpty(),
             qPrintable(Problem(dialog)));
    // An action that the rule lacks is a problem as well.
    dialog.table()->setCurrentCell(0, RulesDialog::kName);
    dialog.actionTable()->setCurrentCell(0, RulesDialog::kText);
    Click(dialog, "btnRemoveRuleAction");
    QVERIFY2(Problem(dialog).startsWith(QStringLiteral("Rule 1: The rule has no action.")),
             qPrintable(Problem(dialog)));
}

// Options > Rules... on a terminal whose rule fired: the dialog shows the count and follows it
// while open, and OK puts the edited rules to work.
void RulesDialogTest::optionsCommandShowsTheCounts() {
    TerminalFixture f;
    SocatPty pty;
    // The window's record names COM41, which the sandbox links to the pty's port end.
    QVERIFY(pty.start() && f.sandbox.linkPort(41, pty.portEnd()));
    auto* window = f.open<SerialTerminalWindow>(QStringLiteral(
        "SERIAL|Rules|COM41|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0"));
    QVERIFY(window);
    QTRY_VERIFY(window->serialPort()->isOpen());
    window->terminalRules()->setRules({MakeRule(QStringLiteral("ping"), {Send("ack")})}, false);
    // Two matches in one write give two sends, so the far end reads ackack and the rule's count is
    // 2 before the dialog opens.
    QVERIFY(pty.writeFar("ping ping"));
    QCOMPARE(pty.readFar(6), QByteArray("ackack"));

    QAction* command = nullptr;
    // Finds the command by object name among the window's extra actions; the text check then
    // guards its label.
    for (QAction* action : window->extraActions()) {
        if (action->objectName() == QLatin1String("actRules"))
            command = action;
    }
    QVERIFY(command);
    QCOMPARE(command->text(), QStringLiteral("Rules..."));
    QString fired;
    QString firedLater;
    // Runs once the dialog's own event loop is running, because trigger does not return until the
    // dialog closes; if no RulesDialog is the active modal widget, fired stays empty and the
    // comparison below fails.
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<RulesDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        fired = Cell(dialog->table(), 0, RulesDialog::kFired);
        // One more match while the dialog is open; the wait only watches for the count cell to
        // change, so a count stuck at 2 leaves firedLater at 2 and the comparison with 3 fails.
        if (pty.writeFar("ping") && pty.readFar(3) == "ack") {
            (void)QTest::qWaitFor(
                [&] { return Cell(dialog->table(), 0, RulesDialog::kFired) != fired; }, 3000);
            firedLater = Cell(dialog->table(), 0, RulesDialog::kFired);
        }
        // The pattern is edited and OK is taken; the edited rules must then replace the running
        // ones.
        dialog->table()->item(0, RulesDialog::kPattern)->setText(QStringLiteral("hello"));
        dialog->accept();
    });
    command->trigger();
    QCOMPARE(fired, QStringLiteral("2"));
    QCOMPARE(firedLater, QStringLiteral("3"));
    QCOMPARE(window->terminalRules()->rules().at(0).pattern, QStringLiteral("hello"));
    // "ping hello" now yields one ack, from hello alone; the empty drain shows that ping no longer
    // triggers a send.
    QVERIFY(pty.writeFar("ping hello"));
    QCOMPARE(pty.readFar(3), QByteArray("ack"));
    QCOMPARE(pty.drainFar(200), QByteArray());
}

QTEST_MAIN(RulesDialogTest)
#include "tst_rulesdialog.moc"
