// The console's find bar (Ctrl+Shift+F) over everything the console keeps, and its highlight
// rules as they colour the view and as the rules dialog edits them: a serial terminal on a real
// pty, in a real main window.

#include "commands/buffercommands.h"
#include "common/answermodal.h"
#include "terminal/findbar.h"
#include "terminal/highlightrulesdialog.h"
#include "text/highlightrules.h"

#include "terminal/ptyconsolerig.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTableWidget>
#include <QtTest>

#include <functional>

namespace {

// Count of lines SendMarkedLines writes; with a marker every 500 lines the sent lines hold six
// matches, at offsets 0, 500, 1000, 1500, 2000 and 2500, which texts such as "1 of 6" below depend
// on.
constexpr int kLines = 3000;

// The lines the find tests send: numbered, with "Marker" in every 500th.
QByteArray MarkedLine(int number) {
    // Only numbers divisible by 500 are changed, and the replacement puts six characters over six,
    // so a marked line keeps its length and the start that the regular-expression row anchors on.
    QByteArray line = NumberedLine(number);
    if (number % 500 == 0)
        line.replace(11, 6, "Marker");
    return line;
}

bool SendMarkedLines(PtyConsoleRig& rig) {
    QByteArray bytes;
    for (int n = 0; n < kLines; ++n)
        bytes += MarkedLine(n) + "\r\n";
    // All lines go in a single write, and the last line's text is handed to send with them, so a
    // true result is taken as every line having arrived.
    return rig.send(bytes, QString::fromLatin1(MarkedLine(kLines - 1)));
}

// The lines of the rows the view shows, top to bottom.
QList<qint64> RowLines(ConsoleView* view) {
    QList<qint64> lines;
    // One cell's height is the row pitch; each probe aims at the vertical middle of a row so it
    // never lands on a boundary between two rows.
    const int height = view->cellRect(0, 0).height();
    for (int row = 0; row < view->visibleRows(); ++row) {
        // x = 1 keeps the probe inside the first cell of the row.
        const qint64 line = view->positionAtPoint(QPoint(1, row * height + height / 2)).line;
        // Points below the last drawn row resolve to the same line again, so a repeat ends the
        // walk; with only-matching on and six matches, the list has six entries rather than
        // visibleRows().
        if (!lines.isEmpty() && lines.last() == line)
            break; // past the last row
        lines.append(line);
    }
    return lines;
}

// How many pixels of the character cell are exactly `colour`.
int PixelsOf(const QImage& image, const QRect& cell, const QColor& colour) {
    int count = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        for (int x = cell.left(); x <= cell.right(); ++x) {
            // Points outside the image are skipped, so a cell cut off by the viewport edge counts
            // only its drawn part, and only exact colour equality counts, not blended edge pixels.
            if (image.rect().contains(x, y) && QColor(image.pixel(x, y)) == colour)
                ++count;
        }
    }
    return count;
}

// The bar's widgets, found by object name; any that is missing stays null.
struct FindControls {
    FindBar* bar;
    QLineEdit* box;
    QComboBox* mode;
    QCheckBox* matchCase;
    QCheckBox* onlyMatching;
    QLabel* count;

    explicit FindControls(ConsoleWindow* window)
        : bar(window->findBar()), box(bar->findChild<QLineEdit*>("txtFind")),
          mode(bar->findChild<QComboBox*>("cmbFindMode")),
          matchCase(bar->findChild<QCheckBox*>("chkFindCase")),
          onlyMatching(bar->findChild<QCheckBox*>("chkFindOnlyMatching")),
          count(bar->findChild<QLabel*>("lblFindCount")) {}
    // True only if every looked-up child was found, so a renamed widget fails the test here
    // instead of crashing a later step.
    bool complete() const { return box && mode && matchCase && onlyMatching && count; }
};

} // namespace

// Each slot builds its own rig, so no state passes from one test to the next.
class FindBarTest : public QObject {
    Q_OBJECT
private slots:
    void ctrlShiftFOpensTheBar();
    void findsOverTheWholeScrollback_data();
    void findsOverTheWholeScrollback();
    void badRegularExpressionSaysWhy();
    void onlyMatchingLinesAreShown();
    void clearLeavesNothingToFind();
    void countFollowsDroppedLines();
    void rulesAndMatchesAreDrawn_data();
    void rulesAndMatchesAreDrawn();
    void dialogGivesTheRulesTyped_data();
    void dialogGivesTheRulesTyped();
    void dialogReportsABadRule();
};

void FindBarTest::ctrlShiftFOpensTheBar() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    FindControls find(rig.window);
    QVERIFY(find.complete());
    QVERIFY(!find.bar->isOpen());
    // Window shortcuts reach only an active window, so the window is activated and the test waits
    // for it before the key is sent to the view.
    rig.f.main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.f.main.get()));
    rig.window->view()->setFocus();
    QTest::keyClick(rig.window->view(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(find.bar->isOpen());
    QVERIFY(find.bar->isVisibleTo(rig.window));
    // Opening moves focus into the search box, so typing goes into the needle.
    QCOMPARE(QApplication::focusWidget(), find.box);
    // The bar sits under the console, which gives way.
    QVERIFY(rig.window->view()->geometry().bottom() < find.bar->geometry().top());
    // The key went to the command, not to the device.
    QCOMPARE(rig.pty.drainFar(200), QByteArray());
    // Esc closes it and gives the console the keys again.
    QTest::keyClick(find.box, Qt::Key_Escape);
    QVERIFY(!find.bar->isOpen());
    // The bar holds no matcher while closed.
    QVERIFY(find.bar->matcher() == nullptr);
    QCOMPARE(QApplication::focusWidget(), rig.window->view());
}

void FindBarTest::findsOverTheWholeScrollback_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QList<int>>("matchLines");
    // Offsets from the first kept line, not absolute line numbers; the test adds firstLine() to
    // each.
    const QList<int> markers = {0, 500, 1000, 1500, 2000, 2500};
    QTest::newRow("text") << int(FindMode::Text) << "marker" << false << markers;
    // With case matching on, lower-case "marker" matches none of the "Marker" lines, so this row
    // expects no matches at all.
    QTest::newRow("text, case") << int(FindMode::Text) << "marker" << true << QList<int>();
    // Anchored at the line start, the thousands digit must be 0, 1 or 2, so of the marked lines
    // only 0, 1000 and 2000 match.
    QTest::newRow("regular expression") << int(FindMode::RegularExpression) << "^line 0[0-2]000 "
                                        << false << QList<int>{0, 1000, 2000};
    // The hex needle is expected to find the same six lines as the text row.
    QTest::newRow("hex") << int(FindMode::Hex) << "4D 61 72 6B 65 72" << false << markers;
}

void FindBarTest::findsOverTheWholeScrollback() {
    QFETCH(int, mode);
    QFETCH(QString, needle);
    QFETCH(bool, matchCase);
    QFETCH(QList<int>, matchLines);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    // 10000 lines of scrollback keep all 3000 sent lines, so no match is dropped during the test.
    rig.window->setScrollbackLines(10000);
    QVERIFY(SendMarkedLines(rig));
    QVERIFY(rig.window->lines().historyLineCount() > kLines / 2); // most left the buffer
    FindControls find(rig.window);
    rig.action("actFind")->trigger();
    // The combo's index is taken to be the FindMode value.
    find.mode->setCurrentIndex(mode);
    find.matchCase->setChecked(matchCase);
    QTest::keyClicks(find.box, needle);

    const int total = int(matchLines.size());
    // With no match there is nothing to step through; the count text alone is checked.
    if (total == 0) {
        QCOMPARE(find.count->text(), QStringLiteral("No matches"));
        return;
    }
    const qint64 first = rig.window->lines().firstLine();
    ConsoleView* view = rig.window->view();
    // From the end of the console the search wraps round to the first match, far back.
    const auto at = [&](int index) {
        const QString expected = QStringLiteral("%1 of %2").arg(index).arg(total);
        // For example, in the text row index 2 expects line first + 500.
        const qint64 line = first + matchLines.at(index - 1);
        if (find.count->text() != expected || !find.bar->current() ||
            find.bar->current()->line != line) {
            qWarning() << find.count->text() << "expected" << expected;
            return false;
        }
        // The match is in view.
        return view->topLine() <= line && line < view->topLine() + view->visibleRows();
    };
    QVERIFY(at(1));
    QTest::keyClick(find.box, Qt::Key_Return);
    QVERIFY(at(2));
    // Shift+Return steps back: from match 1 the next step back wraps to the last match, total.
    QTest::keyClick(find.box, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(at(1));
    QTest::keyClick(find.box, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(at(total)); // wrapped backwards
    QTest::keyClick(find.box, Qt::Key_Return);
    QVERIFY(at(1)); // and forwards
    // The buttons do the same.
    QTest::mouseClick(find.bar->findChild<QWidget*>("btnFindNext"), Qt::LeftButton);
    QVERIFY(at(2));
    QTest::mouseClick(find.bar->findChild<QWidget*>("btnFindPrevious"), Qt::LeftButton);
    QVERIFY(at(1));
    // Lines that come later are counted too.
    QVERIFY(rig.send(MarkedLine(3000) + "\r\n", QString::fromLatin1(MarkedLine(3000))));
    matchLines.append(3000);
    if (needle.contains(QLatin1String("0[0-2]")))
        matchLines.removeLast(); // 3000 is no match there
    // The current match stays at 1 while the total grows; the count is polled because the new line
    // is searched after it arrives.
    QTRY_COMPARE_WITH_TIMEOUT(find.count->text(), QStringLiteral("1 of %1").arg(matchLines.size()),
                              3000);
}

void FindBarTest::badRegularExpressionSaysWhy() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.sendLines(0, 3));
    FindControls find(rig.window);
    rig.action("actFind")->trigger();
    find.mode->setCurrentIndex(int(FindMode::RegularExpression));
    // The needle has an unclosed group, so it does not compile.
    QTest::keyClicks(find.box, QStringLiteral("line (0"));
    // The expected reason comes from QRegularExpression itself, so the test does not depend on its
    // exact wording.
    const QString why = QRegularExpression(QStringLiteral("line (0")).errorString();
    QVERIFY2(find.count->text().contains(why), qPrintable(find.count->text()));
    QVERIFY(!find.bar->current());
    // Mended, it finds again.
    QTest::keyClicks(find.box, QStringLiteral(")"));
    QCOMPARE(find.count->text(), QStringLiteral("1 of 3"));
}

void FindBarTest::onlyMatchingLinesAreShown() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(SendMarkedLines(rig));
    FindControls find(rig.window);
    ConsoleView* view = rig.window->view();
    const qint64 first = rig.window->lines().firstLine();
    rig.action("actFind")->trigger();
    QTest::keyClicks(find.box, QStringLiteral("Marker"));
    // Checked after the needle is typed, so the filter applies to an existing search.
    find.onlyMatching->setChecked(true);
    QList<qint64> expected;
    // Expected rows are the six marked lines, one per row, with no unmatched lines between them.
    for (int n = 0; n < kLines; n += 500)
        expected.append(first + n);
    QCOMPARE(RowLines(view), expected);
    // A matching line that comes later joins them.
    QVERIFY(rig.send(MarkedLine(3000) + "\r\n", QString::fromLatin1(MarkedLine(3000))));
    expected.append(first + 3000);
    QTRY_COMPARE_WITH_TIMEOUT(RowLines(view), expected, 3000);
    // Closed, the bar shows every line again.
    QTest::mouseClick(find.bar->findChild<QWidget*>("btnFindClose"), Qt::LeftButton);
    QVERIFY(!find.bar->isOpen());
    const QList<qint64> rows = RowLines(view);
    // Closed, the bar shows the view full again, and its rows are consecutive lines.
    QCOMPARE(rows.size(), view->visibleRows());
    for (int i = 1; i < rows.size(); ++i)
        QCOMPARE(rows.at(i), rows.at(0) + i);
}

void FindBarTest::clearLeavesNothingToFind() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(SendMarkedLines(rig));
    FindControls find(rig.window);
    rig.action("actFind")->trigger();
    QTest::keyClicks(find.box, QStringLiteral("Marker"));
    find.onlyMatching->setChecked(true);
    QCOMPARE(find.count->text(), QStringLiteral("1 of 6"));
    // ClearActiveBuffers acts on the active sub-window, so the rig's window is made active first.
    rig.f.main->mdiArea()->setActiveSubWindow(SubWindowOf(rig.window));
    ClearActiveBuffers(rig.f.main->commandContext());
    QTRY_COMPARE_WITH_TIMEOUT(find.count->text(), QStringLiteral("No matches"), 3000);
    QVERIFY(!find.bar->current());                    // the match shown went with its line
    QCOMPARE(RowLines(rig.window->view()).size(), 1); // the one empty line
    // Return with nothing to find leaves the count as it is.
    QTest::keyClick(find.box, Qt::Key_Return);
    QCOMPARE(find.count->text(), QStringLiteral("No matches"));
    // What comes next is found, and only that.
    QVERIFY(rig.send(MarkedLine(500) + "\r\n", QString::fromLatin1(MarkedLine(500))));
    // Before any step the count shows only a total, "1 matches"; the first Return makes it "1 of
    // 1".
    QTRY_COMPARE_WITH_TIMEOUT(find.count->text(), QStringLiteral("1 matches"), 3000);
    QTest::keyClick(find.box, Qt::Key_Return);
    QCOMPARE(find.count->text(), QStringLiteral("1 of 1"));
    // The sent line's CRLF opens an empty last line, so the match sits at endLine() - 2.
    QCOMPARE(find.bar->current()->line, rig.window->lines().endLine() - 2);
}

void FindBarTest::countFollowsDroppedLines() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(SendMarkedLines(rig));
    FindControls find(rig.window);
    rig.action("actFind")->trigger();
    QTest::keyClicks(find.box, QStringLiteral("Marker"));
    // Three steps forward from match 1 reach match 4, the marker at offset 1500.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(find.box, Qt::Key_Return);
    QCOMPARE(find.count->text(), QStringLiteral("4 of 6"));
    const qint64 shown = find.bar->current()->line; // line 1500
    // Lines without a match push the oldest out, with the first three matches.
    QVERIFY(rig.sendLines(kLines, 12000));
    QVERIFY(rig.window->lines().firstLine() > 1000);
    QVERIFY(rig.window->lines().firstLine() <= shown);
    // The current match keeps its line but is renumbered: 4 of 6 becomes 1 of 3.
    QTRY_COMPARE_WITH_TIMEOUT(find.count->text(), QStringLiteral("1 of 3"), 3000);
    QTest::keyClick(find.box, Qt::Key_Return);
    QCOMPARE(find.count->text(), QStringLiteral("2 of 3"));
}

void FindBarTest::rulesAndMatchesAreDrawn_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("regularExpression");
    QTest::addColumn<bool>("wholeLine");
    QTest::addColumn<bool>("find");
    // Column indices in that text: "ERROR" spans 7 to 11, "42" spans 13 to 14, "here" spans 16 to
    // 19.
    QTest::addColumn<QList<int>>("coloured"); // columns of "all ok ERROR 42 here"
    QTest::addColumn<QList<int>>("plain");
    // Lower-case "error" colours upper-case "ERROR", so this rule matches regardless of case;
    // columns 6 and 12 are the spaces on either side.
    QTest::newRow("text") << "error" << false << false << false << QList<int>{7, 11}
                          << QList<int>{0, 5, 6, 12, 16};
    QTest::newRow("regular expression")
        << "\\d+" << true << false << false << QList<int>{13, 14} << QList<int>{0, 11, 12, 16};
    // A whole-line rule colours the cells from column 0 to the last character, 19, not just the
    // match.
    QTest::newRow("whole line") << "ERROR" << false << true << false << QList<int>{0, 5, 7, 16, 19}
                                << QList<int>{};
    // The find mark colours "here" only, leaving the space before it at column 15 plain.
    QTest::newRow("find marks") << "here" << false << false << true << QList<int>{16, 19}
                                << QList<int>{0, 7, 15};
}

void FindBarTest::rulesAndMatchesAreDrawn() {
    QFETCH(QString, pattern);
    QFETCH(bool, regularExpression);
    QFETCH(bool, wholeLine);
    QFETCH(bool, find);
    QFETCH(QList<int>, coloured);
    QFETCH(QList<int>, plain);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.send("first line\r\nall ok ERROR 42 here\r\nlast\r\n", QStringLiteral("last")));
    // Lines are "first line", the tested line, "last" and the empty line the final CRLF opens, so
    // the tested line is endLine() - 3.
    const qint64 line = rig.window->lines().endLine() - 3;
    QCOMPARE(rig.window->lines().lineText(line), QStringLiteral("all ok ERROR 42 here"));
    QColor colour(0xC0, 0x10, 0x20);
    if (find) {
        FindControls controls(rig.window);
        rig.action("actFind")->trigger();
        QTest::keyClicks(controls.box, pattern);
        // The find mark colour replaces the rule colour as the colour to look for.
        colour = QColor(255, 165, 80);
        rig.window->view()->clearSelection(); // the current match is selected; look at the mark
    } else {
        // A single rule; its third field is false in every row.
        rig.window->setHighlightRules({{pattern, regularExpression, false, colour, wholeLine}});
    }
    ConsoleView* view = rig.window->view();
    // The viewport is grabbed to an image, so only what was actually painted is checked.
    const QImage image = view->viewport()->grab().toImage();
    // One pixel of the colour in a cell is enough, whether it comes from the background or the
    // glyph.
    for (const int column : coloured) {
        QVERIFY2(PixelsOf(image, view->cellRect(line, column), colour) > 0,
                 qPrintable(QStringLiteral("column %1 is not coloured").arg(column)));
    }
    for (const int column : plain) {
        QVERIFY2(PixelsOf(image, view->cellRect(line, column), colour) == 0,
                 qPrintable(QStringLiteral("column %1 is coloured").arg(column)));
    }
    // The lines around are left alone.
    for (const qint64 other : {line - 1, line + 1})
        QCOMPARE(PixelsOf(image, view->cellRect(other, 0), colour), 0);
}

void FindBarTest::dialogGivesTheRulesTyped_data() {
    QTest::addColumn<bool>("accept");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

void FindBarTest::dialogGivesTheRulesTyped() {
    QFETCH(bool, accept);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    // One existing rule, so the dialog opens with a single row to check against.
    const HighlightRule kept{QStringLiteral("kept"), false, true, QColor(0x11, 0x22, 0x33), false};
    rig.window->setHighlightRules({kept});
    bool answered = false;
    // The callback receives the modal the action opens and runs before the trigger below returns,
    // which is why answered can be checked straight after it.
    AnswerModal([&](QWidget* modal) {
        // Closed whatever happens, so that a failure here cannot leave the test waiting.
        const auto closer = qScopeGuard([modal] {
            if (auto* open = qobject_cast<QDialog*>(modal); open && open->isVisible())
                open->reject();
        });
        auto* dialog = qobject_cast<HighlightRulesDialog*>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("dlgHighlightRules"));
        QTableWidget* table = dialog->findChild<QTableWidget*>("tblHighlightRules");
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("kept"));
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnAddRule"), Qt::LeftButton);
        QCOMPARE(table->rowCount(), 2);
        // Add puts the user into the new row's pattern.
        auto* editor = table->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(table->currentRow(), 1);
        QTest::keyClicks(editor, QStringLiteral("ERR\\d+"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Polled because the edited text reaches the item only after the editor commits.
        QTRY_COMPARE(table->item(1, 0)->text(), QStringLiteral("ERR\\d+"));
        // Enter ends the cell's edit, not the dialog.
        QVERIFY(dialog->isVisible());
        // Table columns as the rule fields are read back: 0 pattern, 1 regular expression, 3
        // colour, 4 whole line.
        table->item(1, 1)->setCheckState(Qt::Checked); // regular expression
        table->item(1, 4)->setCheckState(Qt::Checked); // whole line
        table->item(1, 3)->setText(QStringLiteral("#00ff00"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QTest::mouseClick(buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                          Qt::LeftButton);
        answered = true;
    });
    rig.action("actHighlightRules")->trigger();
    QVERIFY(answered);
    // The new row's third field is expected false, as left untouched; "#00ff00" becomes QColor(0,
    // 0xFF, 0).
    const HighlightRule added{QStringLiteral("ERR\\d+"), true, false, QColor(0, 0xFF, 0), true};
    const QList<HighlightRule> expected =
        accept ? QList<HighlightRule>{kept, added} : QList<HighlightRule>{kept};
    // Cancel leaves the window's rules as they were before the dialog opened.
    QCOMPARE(rig.window->highlightRules(), expected);
}

void FindBarTest::dialogReportsABadRule() {
    HighlightRule bad{QStringLiteral("ERR(\\d"), true, false, QColor(Qt::red), false};
    const HighlightRule good{QStringLiteral("ok"), false, false, QColor(Qt::green), false};
    // Built directly with no window; the bad rule is second, so the problem names it "Rule 2",
    // counting from 1.
    HighlightRulesDialog dialog({good, bad});
    dialog.show();
    auto* problem = dialog.findChild<QLabel*>("lblRuleProblem");
    QVERIFY(problem);
    QVERIFY(problem->isVisible());
    QVERIFY2(problem->text().startsWith(QStringLiteral("Rule 2: ")), qPrintable(problem->text()));
    // The reason is the one QRegularExpression gives for the same pattern.
    QVERIFY(problem->text().contains(QRegularExpression(bad.pattern).errorString()));
    // Mended in the table, the problem goes.
    dialog.table()->item(1, 0)->setText(QStringLiteral("ERR(\\d)"));
    QVERIFY(!problem->isVisible());
}

QTEST_MAIN(FindBarTest)
#include "tst_findbar.moc"
