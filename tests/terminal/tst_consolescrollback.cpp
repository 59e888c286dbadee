// What a console keeps beyond its buffer (Scrollback), saves (Save scrollback), clears and
// remembers, and how its view holds its place while lines come: a serial terminal on a real
// pty, in a real main window.

#include "app/startup.h"
#include "channels/lineend.h"
#include "commands/buffercommands.h"
#include "common/answermodal.h"
#include "common/terminalrig.h"
#include "model/extras.h"
#include "text/highlightrules.h"

#include "terminal/ptyconsolerig.h"

#include <QApplication>
#include <QFile>
#include <QFontDialog>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// A file that cannot be opened reads as an empty array, so a missing file fails at the comparison
// that follows rather than here, and checks that expect no content also pass.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes the hex view's rows show, in order; false when a row's offset is not the one
// after the row before it.
bool HexRowBytes(const QString& shown, QByteArray* bytes) {
    // Rows must run at offsets 0, 16, 32 and so on, so a view that starts anywhere but byte zero,
    // or skips a row, is rejected.
    quint64 expected = 0;
    for (const QString& row : shown.split(u'\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        // The first space-separated field is the row's offset in hex; a field that does not parse
        // fails through `ok` even if its value happened to match.
        if (row.section(u' ', 0, 0).toULongLong(&ok, 16) != expected || !ok)
            return false;
        // Every cell is placed by the width of the offset field. With an 8-digit offset, slot 0
        // starts at column 10 and slot 7 at 31. Slot 8 starts at 35, one column further for the
        // gap between the two groups of eight.
        const int digits = int(row.indexOf(u' '));
        for (int slot = 0; slot < 16; ++slot) {
            const QString cell = row.mid(digits + 2 + 3 * slot + (slot >= 8 ? 1 : 0), 2);
            // A blank cell marks where a short last row ends, so no later slot in that row is
            // read.
            if (cell == QLatin1String("  "))
                break;
            *bytes += char(cell.toInt(&ok, 16));
            if (!ok)
                return false;
        }
        expected += 16;
    }
    return true;
}

// The chosen family is whichever of the two named ones the default font does not use, so picking
// it is always a change that must be saved.
QString OtherFamily() {
    const QString dejaVu = QStringLiteral("DejaVu Sans Mono");
    return ConsoleView::DefaultFont().family() == dejaVu ? QStringLiteral("Liberation Mono")
                                                         : dejaVu;
}

} // namespace

// Each slot builds its own rig and window, so no state carries from one test to the next.
class ConsoleScrollbackTest : public QObject {
    Q_OBJECT
private slots:
    void classicKeepsOnlyTheBuffer();
    void everyLineIsKept_data();
    void everyLineIsKept();
    void aBurstBetweenRefreshesKeepsEveryLine();
    void theLengthBoundsWhatIsKept();
    void clearEmptiesTheScrollback();
    void saveWritesEveryLine();
    void saveAsksBeforeReplacing_data();
    void saveAsksBeforeReplacing();
    void saveFailureIsReported_data();
    void saveFailureIsReported();
    void choicesComeBackAfterARestart();
    void heldViewCountsNewLines_data();
    void heldViewCountsNewLines();
    void clearFollowsAgain();
};

void ConsoleScrollbackTest::classicKeepsOnlyTheBuffer() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    // Classic is the checked choice when nothing is set, and it means a scrollback length of zero.
    QVERIFY(rig.action("actScrollbackClassic")->isChecked());
    QCOMPARE(rig.window->scrollbackLines(), qsizetype(0));
    QVERIFY(rig.sendLines(0, 3000));
    // After 3000 lines the buffer holds fewer than 1000 of them. With no history kept, the view
    // must show exactly the buffer's text.
    QVERIFY(rig.window->displayBuffer().count('\n') < 1000);
    QCOMPARE(rig.window->lines().historyLineCount(), qsizetype(0));
    QCOMPARE(ViewText(rig.window), ConsoleViewText(rig.window->displayBuffer()));
}

void ConsoleScrollbackTest::everyLineIsKept_data() {
    QTest::addColumn<ViewMode>("mode");
    QTest::newRow("text") << ViewMode::Text;
    QTest::newRow("UTF-8") << ViewMode::Utf8;
    QTest::newRow("hex") << ViewMode::Hex;
}

// Runs once per view mode from the data table above, so all three views must keep the full
// history.
void ConsoleScrollbackTest::everyLineIsKept() {
    QFETCH(ViewMode, mode);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    ViewOptions options;
    options.mode = mode;
    rig.window->setViewOptions(options);
    rig.action("actScrollback10000")->trigger();
    QCOMPARE(rig.window->scrollbackLines(), qsizetype(10000));
    QVERIFY(rig.action("actScrollback10000")->isChecked());

    // The hex view's rows are its lines: 16 bytes each, so that 3000 shorter lines fit.
    const int width = mode == ViewMode::Hex ? 44 : 80;
    QByteArray sent;
    for (int n = 0; n < 3000; ++n)
        sent += NumberedLine(n, width) + "\r\n";
    // Each text line is 82 bytes, so 246,000 bytes in all; each hex line is 46 bytes, so 138,000.
    // Either total must be over twice the hard bound, or nothing would be dropped and the test
    // would prove nothing.
    QVERIFY(sent.size() > 2 * kConsoleHardBound);
    if (mode == ViewMode::Hex) {
        // In hex the wait is on bytes, not text: the raw log's first kept offset plus the bytes it
        // still holds must reach the total sent. That shows every byte arrived even though the
        // early ones were cut.
        QVERIFY(rig.pty.writeFar(sent));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return rig.window->rawLog().firstOffset() +
                           quint64(rig.window->rawLog().bytes().size()) >=
                       quint64(sent.size());
            },
            20000));
        QVERIFY(WaitForRefresh(rig.window));
    } else {
        // In the text views the send waits until the last numbered line appears in the view.
        QVERIFY(rig.send(sent, QString::fromLatin1(NumberedLine(2999, width))));
    }
    // The buffer and the raw bytes dropped most of it; the view still has every line, in order.
    QVERIFY(rig.window->displayBuffer().size() <= kConsoleHardBound);
    QVERIFY(rig.window->rawLog().bytes().size() <= kConsoleHardBound);
    if (mode == ViewMode::Hex) {
        QByteArray shown;
        // Because the rows must start at offset zero and run unbroken, bytes that equal `sent`
        // show the hex view kept every row from the very first byte.
        QVERIFY(HexRowBytes(ViewText(rig.window), &shown));
        QCOMPARE(shown, sent);
    } else {
        QCOMPARE(ViewText(rig.window), NumberedText(0, 3000));
    }
}

// A burst many times the buffer's size between two refreshes, after a line half drawn: the
// lines the cut takes before they were ever drawn are kept all the same, with the CRs, LFs
// and other bytes the receive path turns into something else.
void ConsoleScrollbackTest::aBurstBetweenRefreshesKeepsEveryLine() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    // The second line has no end, so the burst's first bytes must finish a line that is already
    // drawn.
    QByteArray sent = "first\r\nhalf a line ";
    QVERIFY(rig.pty.writeFar(sent));
    // The half line is first seen in the buffer and then drawn by a refresh, so it is on screen
    // before the burst begins.
    QVERIFY(QTest::qWaitFor([&] { return rig.window->displayBuffer().endsWith("line "); }, 5000));
    QVERIFY(WaitForRefresh(rig.window));
    QByteArray burst = "and its end\r\n";
    for (int n = 0; n < 3000; ++n) {
        QByteArray line = NumberedLine(n);
        if (n % 7 == 0)
            line.insert(5, '\r');
        if (n % 11 == 0)
            line.insert(9, '\n');
        if (n % 13 == 0)
            line.insert(3, "\xe9\x95\x01");
        burst += line + "\r\n";
    }
    burst += "LAST\r\n";
    // Over three times the bound, the buffer must drop most of the burst before any refresh can
    // draw it.
    QVERIFY(burst.size() > 3 * kConsoleHardBound);
    {
        // No refresh until the whole burst is in the buffer.
        const QSignalBlocker noRefresh(rig.window->refreshTimer());
        QVERIFY(rig.pty.writeFar(burst));
        QVERIFY(QTest::qWaitFor([&] { return rig.window->displayBuffer().endsWith("LAST\r\n"); },
                                20000));
    }
    rig.window->refreshTimer()->start();
    QVERIFY(WaitForRefresh(rig.window));
    sent += burst;
    QByteArray shown;
    // The expected text comes from running the whole stream through the receive step with CR+LF
    // line ends and no previous byte. The check then follows the same transform instead of
    // hand-written text.
    quint8 previousByte = 0;
    ReceiveBytes(sent, previousByte, LineEndMode::CrLf, shown);
    QVERIFY(rig.window->displayBuffer().size() <= kConsoleHardBound);
    QCOMPARE(ViewText(rig.window), ConsoleViewText(shown));
}

void ConsoleScrollbackTest::theLengthBoundsWhatIsKept() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 12000));
    // Twelve thousand lines against a scrollback of 10000 force the oldest history lines out.
    const ConsoleLines& lines = rig.window->lines();
    QCOMPARE(lines.historyLineCount(), qsizetype(10000));
    // The newest lines are kept, the oldest went: one unbroken run up to the last.
    const int kept = int(lines.lineCount()) - 1; // the last line is the one being written
    QVERIFY(kept > 10000 && kept < 12000);
    QCOMPARE(ViewText(rig.window), NumberedText(12000 - kept, 12000));
    // Back to Classic: the view is the buffer again.
    rig.action("actScrollbackClassic")->trigger();
    QCOMPARE(rig.window->scrollbackLines(), qsizetype(0));
    QCOMPARE(ViewText(rig.window), ConsoleViewText(rig.window->displayBuffer()));
}

void ConsoleScrollbackTest::clearEmptiesTheScrollback() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 3000));
    QVERIFY(rig.window->lines().historyLineCount() > 0);
    // Clearing acts on the active subwindow, so this window is made active first.
    rig.f.main->mdiArea()->setActiveSubWindow(SubWindowOf(rig.window));
    ClearActiveBuffers(rig.f.main->commandContext());
    QVERIFY(WaitForRefresh(rig.window));
    QCOMPARE(ViewText(rig.window), QString());
    QCOMPARE(rig.window->lines().historyLineCount(), qsizetype(0));
    // What comes next is all there is; the scrollback length stays.
    QVERIFY(rig.sendLines(5000, 5001));
    QCOMPARE(ViewText(rig.window), NumberedText(5000, 5001));
    QCOMPARE(rig.window->scrollbackLines(), qsizetype(10000));
}

void ConsoleScrollbackTest::saveWritesEveryLine() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    QTemporaryDir files;
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 3000));
    // A character beyond ASCII in the code page, and a last line without its end.
    // Bytes beyond ASCII show as the code page's bullet.
    const bool sent = rig.send("25\xB0"
                               "C\r\n",
                               QString::fromUtf8("25•C"));
    QVERIFY(sent);
    // The prompt has no line end, so it stays as the unfinished last line.
    QVERIFY(rig.pty.writeFar("prompt>"));
    const ConsoleLines& lines = rig.window->lines();
    // The unfinished line is the one just before `endLine()`; waiting on it makes sure the prompt
    // is in before saving.
    QVERIFY(QTest::qWaitFor([&] { return lines.lineText(lines.endLine() - 1) == "prompt>"; }));
    const QString path = files.filePath(QStringLiteral("scrollback.txt"));
    // The queued answer is the path the file dialog returns. An empty `shown` list then means no
    // message was needed on success.
    rig.f.prompts.fileAnswers = {path};
    rig.action("actSaveScrollback")->trigger();
    QCOMPARE(rig.f.prompts.fileDialogs.size(), 1);
    QCOMPARE(rig.f.prompts.fileDialogs.first().title, QStringLiteral("Save scrollback"));
    QVERIFY(rig.f.prompts.shown.isEmpty());
    QString expected = NumberedText(0, 3000) + QString::fromUtf8("25•C\nprompt>\n");
    // The file ends every line with CR LF, the unfinished prompt included, and it is written as
    // UTF-8.
    expected.replace(u'\n', QStringLiteral("\r\n"));
    QCOMPARE(ReadAll(path), expected.toUtf8());
}

void ConsoleScrollbackTest::saveAsksBeforeReplacing_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("replaced") << true;
    QTest::newRow("kept") << false;
}

void ConsoleScrollbackTest::saveAsksBeforeReplacing() {
    QFETCH(bool, replace);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    QTemporaryDir files;
    QVERIFY(rig.sendLines(0, 2));
    // The target already exists and holds "older", so saving must ask before overwriting it. The
    // queued yes or no decides the outcome.
    const QString path = fixture::WriteFile(files, QStringLiteral("old.txt"), "older");
    rig.f.prompts.fileAnswers = {path};
    rig.f.prompts.yesNoAnswers = {replace};
    rig.action("actSaveScrollback")->trigger();
    QCOMPARE(rig.f.prompts.shown.size(), 1);
    QCOMPARE(rig.f.prompts.shown.first().text,
             path + QStringLiteral(" already exists.\nDo you want to replace it?"));
    QCOMPARE(rig.f.prompts.shown.first().title, QStringLiteral("Save scrollback"));
    QString lines = NumberedText(0, 2);
    lines.replace(u'\n', QStringLiteral("\r\n"));
    // Saying no leaves the old content untouched; saying yes replaces it with both lines ending in
    // CR LF.
    QCOMPARE(ReadAll(path), replace ? lines.toUtf8() : QByteArray("older"));
}

void ConsoleScrollbackTest::saveFailureIsReported_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << QStringLiteral("missing folder");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // This kind is used as the path itself; writes to this device fail for lack of space.
    QTest::newRow("full device") << QStringLiteral("/dev/full");
    QTest::newRow("a named pipe") << QStringLiteral("pipe");
}

void ConsoleScrollbackTest::saveFailureIsReported() {
    QFETCH(QString, kind);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    QTemporaryDir files;
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 3000));
    // Every kind except the device is then turned into a real path in the temporary folder.
    QString path = kind;
    if (kind == QLatin1String("missing folder"))
        path = files.filePath(QStringLiteral("no such folder/scrollback.txt"));
    else if (kind == QLatin1String("folder"))
        path = files.path();
    else if (kind == QLatin1String("pipe"))
        path = fixture::MakePipe(files, false);
    rig.f.prompts.fileAnswers = {path};
    rig.action("actSaveScrollback")->trigger();
    QCOMPARE(rig.f.prompts.shown.size(), 1);
    const auto& shown = rig.f.prompts.shown.first();
    // The message starts with the path and CR LF; the check that follows requires more text after
    // it.
    const QString head = QStringLiteral("Error writing file: ") + path + QStringLiteral("\r\n");
    QVERIFY2(shown.text.startsWith(head), qPrintable(shown.text));
    QVERIFY2(shown.text.size() > head.size(), "the message carries the system's description");
    QCOMPARE(shown.title, QStringLiteral("Save scrollback"));
    QCOMPARE(shown.icon, UserPrompts::Icon::Exclamation);
    // A failed save leaves the view's 3000 lines as they were.
    QCOMPARE(ViewText(rig.window), NumberedText(0, 3000)); // nothing lost
}

void ConsoleScrollbackTest::choicesComeBackAfterARestart() {
    PtyConsoleRig rig;
    // Starting up against an empty settings folder gives a baseline settings file to compare
    // against later.
    StartUp(*rig.f.main); // an empty settings folder
    QVERIFY(rig.start());
    const QString extrasPath = ExtrasPath(rig.f.sandbox.iniPath());
    // A missing extras file reads as empty, so it also counts as holding none of the three
    // choices.
    const auto extrasHoldNone = [&] {
        const QByteArray extras = ReadAll(extrasPath);
        return !extras.contains("scrollback") && !extras.contains("font") &&
               !extras.contains("highlights");
    };
    // A terminal that uses none of them writes none.
    rig.f.main->close();
    const QByteArray plainIni = rig.f.sandbox.readIni();
    QVERIFY(extrasHoldNone());

    const QString family = OtherFamily();
    const QList<HighlightRule> rules = {
        {QStringLiteral("ERR\\w*"), true, true, QColor(0xFF, 0x00, 0x00), true},
        {QStringLiteral("ok"), false, false, QColor(0x00, 0x80, 0x00), false}};
    {
        MainWindow second;
        StartUp(second);
        second.openTerminal(rig.key);
        auto* window = qobject_cast<ConsoleWindow*>(second.terminalWindowByTag(rig.key));
        QVERIFY(window);
        // The 100000 entry sits in the Scrollback submenu, so it is found through that action's
        // menu.
        for (QAction* each : window->extraActions()) {
            if (each->objectName() == QLatin1String("actScrollback")) {
                for (QAction* entry : each->menu()->actions()) {
                    if (entry->objectName() == QLatin1String("actScrollback100000"))
                        entry->trigger();
                }
            }
        }
        QCOMPARE(window->scrollbackLines(), qsizetype(100000));
        // Font... as the user answers its dialog.
        AnswerModal([family](QWidget* modal) {
            // If a `QVERIFY` below fails and returns early, the guard rejects the dialog. That
            // keeps an open modal from blocking the test.
            const auto closer = qScopeGuard([modal] {
                if (auto* open = qobject_cast<QDialog*>(modal); open && open->isVisible())
                    open->reject();
            });
            auto* dialog = qobject_cast<QFontDialog*>(modal);
            QVERIFY(dialog);
            QFont font(family);
            font.setPointSizeF(15);
            dialog->setCurrentFont(font);
            dialog->accept();
        });
        // Triggering Font opens the dialog that the callback above answers with the other family
        // at 15 points.
        for (QAction* each : window->extraActions()) {
            if (each->objectName() == QLatin1String("actFont"))
                each->trigger();
        }
        QCOMPARE(window->view()->consoleFont().family(), family);
        window->setHighlightRules(rules);
        second.close();
        // The settings file is the one a Varnel without these choices writes.
        QCOMPARE(rig.f.sandbox.readIni(), plainIni);
        QVERIFY(!extrasHoldNone());
    }
    {
        MainWindow third;
        StartUp(third);
        third.openTerminal(rig.key);
        auto* window = qobject_cast<ConsoleWindow*>(third.terminalWindowByTag(rig.key));
        QVERIFY(window);
        QCOMPARE(window->scrollbackLines(), qsizetype(100000));
        QCOMPARE(window->view()->consoleFont().family(), family);
        QCOMPARE(window->view()->consoleFont().pointSizeF(), 15.0);
        QCOMPARE(window->highlightRules(), rules);
        // All back to their defaults: the extras are as for a terminal that never had them.
        window->setScrollbackLines(0);
        window->setConsoleFont(ConsoleView::DefaultFont());
        window->setHighlightRules({});
        third.close();
        QVERIFY2(extrasHoldNone(), ReadAll(extrasPath).constData());
        QCOMPARE(rig.f.sandbox.readIni(), plainIni);
    }
}

void ConsoleScrollbackTest::heldViewCountsNewLines_data() {
    QTest::addColumn<bool>("byClick");
    QTest::newRow("End key") << false;
    QTest::newRow("click on the panel") << true;
}

void ConsoleScrollbackTest::heldViewCountsNewLines() {
    QFETCH(bool, byClick);
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 3000));
    ConsoleView* view = rig.window->view();
    // This panel shows the count of lines that came while the view was held.
    auto* panel = rig.window->findChild<QLabel*>(QStringLiteral("sbrTerminalNewLines"));
    QVERIFY(panel);
    QVERIFY(view->isFollowing());
    QVERIFY(!panel->isVisibleTo(rig.window));

    // The user scrolls up: the view holds there while lines come, and counts them.
    QTest::keyClick(view, Qt::Key_PageUp);
    QTest::keyClick(view, Qt::Key_PageUp);
    QVERIFY(!view->isFollowing());
    const qint64 top = view->topLine();
    // The top line sits more than a screenful above the last line.
    QVERIFY(top < 3000 - view->visibleRows());
    QVERIFY(rig.sendLines(3000, 3005));
    QCOMPARE(view->topLine(), top);
    QVERIFY(panel->isVisibleTo(rig.window));
    // The panel counts only lines that came while held: five here, so "5 new lines".
    QCOMPARE(panel->text(), QStringLiteral("5 new lines"));
    // A thousand more lines push earlier lines out of the buffer into the history, yet the held
    // top line must not move.
    QVERIFY(rig.sendLines(3005, 4005)); // the buffer drops lines meanwhile
    QCOMPARE(view->topLine(), top);
    // The count adds up to 5 + 1000 = 1005 and is shown with a thousands separator.
    QCOMPARE(panel->text(), QStringLiteral("1,005 new lines"));

    // Either Return to the end, pressing End or clicking the panel, must resume following and hide
    // the count.
    if (byClick)
        QTest::mouseClick(panel, Qt::LeftButton);
    else
        QTest::keyClick(view, Qt::Key_End);
    QVERIFY(view->isFollowing());
    QVERIFY(!panel->isVisibleTo(rig.window));
    // Following means the view's last visible row is the last line, so the top is `endLine()`
    // minus the visible rows.
    QCOMPARE(view->topLine(), rig.window->lines().endLine() - view->visibleRows());
    QVERIFY(rig.sendLines(4005, 4010));
    QCOMPARE(view->topLine(), rig.window->lines().endLine() - view->visibleRows());
    QVERIFY(!panel->isVisibleTo(rig.window));
}

void ConsoleScrollbackTest::clearFollowsAgain() {
    PtyConsoleRig rig;
    QVERIFY(rig.start());
    rig.window->setScrollbackLines(10000);
    QVERIFY(rig.sendLines(0, 3000));
    ConsoleView* view = rig.window->view();
    auto* panel = rig.window->findChild<QLabel*>(QStringLiteral("sbrTerminalNewLines"));
    // One page up is enough to hold the view, and five new lines then show the panel.
    QTest::keyClick(view, Qt::Key_PageUp);
    QVERIFY(rig.sendLines(3000, 3005));
    QVERIFY(panel->isVisibleTo(rig.window));
    // Cleared, there is nothing to hold on to: no count, and the view follows what comes.
    rig.f.main->mdiArea()->setActiveSubWindow(SubWindowOf(rig.window));
    ClearActiveBuffers(rig.f.main->commandContext());
    QVERIFY(WaitForRefresh(rig.window));
    // A clear ends the hold: the count disappears and the view follows again without any key
    // press.
    QVERIFY(!panel->isVisibleTo(rig.window));
    QVERIFY(view->isFollowing());
    // A hundred lines after the clear must keep the view at the end.
    QVERIFY(rig.sendLines(4000, 4100));
    QVERIFY(view->isFollowing());
    QCOMPARE(view->topLine(), rig.window->lines().endLine() - view->visibleRows());
    QVERIFY(!panel->isVisibleTo(rig.window));
}

QTEST_MAIN(ConsoleScrollbackTest)
#include "tst_consolescrollback.moc"
