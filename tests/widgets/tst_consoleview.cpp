// The console's view: selection and copy, typed keys, follow and hold, zoom, drawing only the
// rows in view, and the text screen readers get.

#include "text/consolelines.h"
#include "widgets/consoleview.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

namespace {

// A shown view over lines "line 0", "line 1", ... (or the given text).
struct Rig {
    // The lines are declared before the view, so the view, which is given a pointer to them in
    // setLines, is destroyed first.
    ConsoleLines lines;
    ConsoleView view;

    // The capacity is set before the first insert so the history limit applies from the start;
    // tests that later call retire pass a nonzero one.
    explicit Rig(const QString& text, qsizetype capacity = 0) {
        lines.setHistoryCapacity(capacity);
        lines.insert(text, QTextCharFormat());
        view.setLines(&lines);
        view.resize(480, 320);
        view.show();
        // A failed exposure only warns, so a test that depends on geometry such as visibleRows or
        // cellRect then fails in its own checks.
        if (!QTest::qWaitForWindowExposed(&view))
            qWarning("the view was not exposed");
    }
    static QString Numbered(int count, int from = 0) {
        QStringList text;
        for (int i = from; i < from + count; ++i)
            text << QStringLiteral("line %1").arg(i);
        return text.join(u'\n');
    }
    // More lines at the end, as the console adds them.
    void add(const QString& text) {
        lines.insert(text, QTextCharFormat());
        // The view learns of the new lines only through linesChanged; tests that insert through
        // rig.lines directly call it themselves.
        view.linesChanged();
    }
    // The left edge of a character, in the viewport.
    QPoint at(qint64 line, int column) const {
        // The point is one pixel inside the cell's left edge, so it lands on this character and
        // not on the border with the one before it. Note the argument order: line first, then
        // column.
        const QRect cell = view.cellRect(line, column);
        return QPoint(cell.left() + 1, cell.center().y());
    }
};

// This is the system clipboard, shared by every test, so each copy check seeds or reads it
// explicitly.
QString Clipboard() {
    return QApplication::clipboard()->text();
}

} // namespace

// Each slot builds its own Rig, so no view state carries over between tests; the slots ending in
// _data feed rows to the slot of the same name.
class ConsoleViewTest : public QObject {
    Q_OBJECT
private slots:
    void mouseSelectsAndCtrlInsertCopies_data();
    void mouseSelectsAndCtrlInsertCopies();
    void draggingPastTheEdgesScrolls();
    void selectAllTakesTheHistoryToo();
    void contextMenuOffersCopySelectAllAndExtras();
    void keysAreTypedAsBytes_data();
    void keysAreTypedAsBytes();
    void holdsWhenScrolledUpAndFollowsAtTheEnd_data();
    void holdsWhenScrolledUpAndFollowsAtTheEnd();
    void ctrlWheelZooms();
    void paintsOnlyTheRowsInView();
    void accessibleTextIsTheShownLines();
    void accessibleTextAroundTheRowsInView();
    void documentFollowsTheLinesWithTheirStyles();
    void lineFilterShowsOnlyThoseLines();
};

void ConsoleViewTest::mouseSelectsAndCtrlInsertCopies_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QPoint>("from"); // (column, line)
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("selected");

    QTest::newRow("drag across lines")
        << "drag" << QPoint(2, 0) << QPoint(3, 2) << "llo world\nline two\nthi";
    QTest::newRow("drag backwards")
        << "drag" << QPoint(3, 2) << QPoint(2, 0) << "llo world\nline two\nthi";
    // Columns 5 to 8 of "line two" cover "two".
    QTest::newRow("drag within a line") << "drag" << QPoint(5, 1) << QPoint(8, 1) << "two";
    // Column 40 lies beyond the 11 characters of "hello world", so the selection stops at the
    // line's end without taking its newline.
    QTest::newRow("drag past a line's end") << "drag" << QPoint(6, 0) << QPoint(40, 0) << "world";
    // On the row "a\tb", column 8 lies past the tab drawn after "a", so the selection takes the
    // whole tab but not "b".
    QTest::newRow("drag to a tab's far side") << "drag" << QPoint(0, 3) << QPoint(8, 3) << "a\t";
    QTest::newRow("double-click a word") << "double" << QPoint(8, 0) << QPoint() << "world";
    // Column 4 of "line two" is the space right after "line"; a double-click there still picks the
    // word that ends there.
    QTest::newRow("double-click a word's end") << "double" << QPoint(4, 1) << QPoint() << "line";
    // A triple-click takes the whole line with its newline. The last line has no newline, so the
    // next row expects just "end".
    QTest::newRow("triple-click a line") << "triple" << QPoint(3, 1) << QPoint() << "line two\n";
    QTest::newRow("triple-click the last line") << "triple" << QPoint(1, 4) << QPoint() << "end";
    // A click at another spot right after a double-click counts as a new single click and clears
    // the selection. The copy check that follows then expects the clipboard to keep "before".
    QTest::newRow("a click elsewhere soon after a double-click")
        << "double, elsewhere" << QPoint(8, 0) << QPoint(3, 2) << "";
    QTest::newRow("shift+click extends")
        << "shift" << QPoint(6, 0) << QPoint(4, 1) << "world\nline";
    QTest::newRow("shift+click extends backwards")
        << "shift" << QPoint(4, 1) << QPoint(0, 0) << "hello world\nline";
}

void ConsoleViewTest::mouseSelectsAndCtrlInsertCopies() {
    QFETCH(QString, gesture);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, selected);
    Rig rig(QStringLiteral("hello world\nline two\nthird line\na\tb\nend"));
    QWidget* port = rig.view.viewport();
    const QPoint start = rig.at(from.y(), from.x());
    const QPoint end = rig.at(to.y(), to.x());
    // from and to hold (column, line), hence the swapped y and x passed to at() above.
    if (gesture == u"drag") {
        QTest::mousePress(port, Qt::LeftButton, {}, start);
        // A move halfway between the two points makes the view see an ongoing drag, not a jump
        // from press to release.
        QTest::mouseMove(port, (start + end) / 2);
        QTest::mouseMove(port, end);
        QTest::mouseRelease(port, Qt::LeftButton, {}, end);
    } else if (gesture == u"double") {
        QTest::mouseDClick(port, Qt::LeftButton, {}, start);
    } else if (gesture == u"triple") {
        QTest::mouseDClick(port, Qt::LeftButton, {}, start);
        // This click comes within the double-click interval at the same spot, so it counts as the
        // third click of a triple-click.
        QTest::mouseClick(port, Qt::LeftButton, {}, start);
    } else if (gesture == u"double, elsewhere") {
        QTest::mouseDClick(port, Qt::LeftButton, {}, start);
        QTest::mouseClick(port, Qt::LeftButton, {}, end);
    } else if (gesture == u"shift") {
        QTest::mouseClick(port, Qt::LeftButton, {}, start);
        QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, end);
    }
    QCOMPARE(rig.view.selectedText(), selected);
    // The clipboard is seeded so the empty-selection rows can tell that Ctrl+Insert copied
    // nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy typed(&rig.view, &ConsoleView::keyTyped);
    // Ctrl+Insert is the view's copy key; the spy checks that it is not also passed on to the
    // device as a typed key.
    QTest::keyClick(&rig.view, Qt::Key_Insert, Qt::ControlModifier);
    // Nothing selected, nothing copied.
    QCOMPARE(Clipboard(), selected.isEmpty() ? QStringLiteral("before") : selected);
    QCOMPARE(typed.count(), 0);
}

void ConsoleViewTest::draggingPastTheEdgesScrolls() {
    Rig rig(Rig::Numbered(200));
    ConsoleView& view = rig.view;
    QWidget* port = view.viewport();
    const int rows = view.visibleRows();
    QTest::keyClick(&view, Qt::Key_Home);
    QTest::mousePress(port, Qt::LeftButton, {}, rig.at(0, 0));
    const QPoint below(5, port->height() + 5);
    for (int i = 0; i < 3; ++i)
        QTest::mouseMove(port, below + QPoint(0, i));
    QCOMPARE(view.topLine(), qint64(3));
    // The selection reaches the row under the pointer, below the last row shown.
    QVERIFY(view.selectionEnd().line >= 3 + rows);
    QVERIFY(view.selectedText().startsWith(QStringLiteral("line 0\nline 1\n")));
    // Two moves above the top scroll back two lines, from 3 to 1. The selection end then follows
    // the pointer up to the top row.
    const QPoint above(5, -5);
    for (int i = 0; i < 2; ++i)
        QTest::mouseMove(port, above - QPoint(0, i));
    QTest::mouseRelease(port, Qt::LeftButton, {}, above);
    QCOMPARE(view.topLine(), qint64(1));
    QCOMPARE(view.selectionEnd().line, qint64(1)); // the top row shown
}

void ConsoleViewTest::selectAllTakesTheHistoryToo() {
    Rig rig(Rig::Numbered(50) + u'\n', 100);
    rig.lines.retire(30);
    rig.add(QStringLiteral("last"));
    QCOMPARE(rig.lines.historyLineCount(), qsizetype(30));
    rig.view.selectAll();
    QTest::keyClick(&rig.view, Qt::Key_Insert, Qt::ControlModifier);
    // The clipboard holds all 50 lines and then "last", so selectAll reaches the lines already in
    // the history as well as the current ones.
    QCOMPARE(Clipboard(), Rig::Numbered(50) + QStringLiteral("\nlast"));
    // A click without a drag leaves nothing selected; copy then keeps the clipboard.
    QTest::mouseClick(rig.view.viewport(), Qt::LeftButton, {}, rig.at(rig.view.topLine(), 2));
    QVERIFY(!rig.view.hasSelection());
    rig.view.copy();
    QCOMPARE(Clipboard(), Rig::Numbered(50) + QStringLiteral("\nlast"));
}

void ConsoleViewTest::contextMenuOffersCopySelectAllAndExtras() {
    Rig rig(QStringLiteral("one\ntwo"));
    QAction extra(QStringLiteral("Extra"));
    extra.setObjectName(QStringLiteral("actExtra"));
    rig.view.setExtraActions({&extra});
    QStringList names;
    bool copyEnabled = true;
    // Sending the context menu event runs the menu in a nested event loop. This zero timer fires
    // inside that loop once the popup is shown, reads its actions, then presses Return on Select
    // All to close it and let sendEvent return.
    QTimer::singleShot(0, this, [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // If no popup is active, names stays empty and the comparison below fails.
        if (!menu)
            return;
        for (QAction* action : menu->actions()) {
            // Only named actions are collected, so separators and other unnamed entries do not
            // enter the expected list.
            if (!action->objectName().isEmpty())
                names << action->objectName();
            if (action->objectName() == u"actCopy")
                copyEnabled = action->isEnabled();
        }
        for (QAction* action : menu->actions()) {
            if (action->objectName() == u"actSelectAll")
                menu->setActiveAction(action);
        }
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, rig.at(0, 0),
                            rig.view.viewport()->mapToGlobal(rig.at(0, 0)));
    QApplication::sendEvent(rig.view.viewport(), &event);
    // The view's own Copy and Select All come first, then the extra actions in the order given.
    QCOMPARE(names, (QStringList{"actCopy", "actSelectAll", "actExtra"}));
    QVERIFY(!copyEnabled); // nothing was selected
    QCOMPARE(rig.view.selectedText(), QStringLiteral("one\ntwo"));
}

void ConsoleViewTest::keysAreTypedAsBytes_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("command");

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << QByteArray("a") << false;
    // A character outside ASCII is typed as the single byte in the typed column, not as its UTF-8
    // bytes.
    QTest::newRow("code page character")
        << int(Qt::Key_unknown) << none << "€" << QByteArray("\x80") << false;
    // Ctrl+C and Ctrl+A reach the device as control bytes rather than acting as copy or
    // select-all.
    QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << "\x03" << QByteArray("\x03") << false;
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << "\x01" << QByteArray("\x01") << false;
    // When the event's text is the plain letter, the byte still comes out as the control code,
    // derived from the key together with Ctrl.
    QTest::newRow("Ctrl+C reported as its letter")
        << int(Qt::Key_C) << ctrl << "c" << QByteArray("\x03") << false;
    QTest::newRow("Tab stays in the console")
        << int(Qt::Key_Tab) << none << "\t" << QByteArray("\t") << false;
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << "\r" << QByteArray("\r") << false;
    // With Alt, nothing is typed, so the key stays free for the window's menus.
    QTest::newRow("Alt+X is the menus'")
        << int(Qt::Key_X) << int(Qt::AltModifier) << "x" << QByteArray() << false;
    // Ctrl+Shift+F is listed in setCommandKeys below, so it triggers its action and types nothing.
    QTest::newRow("a command key") << int(Qt::Key_F) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                   << "\x06" << QByteArray() << true;
}

void ConsoleViewTest::keysAreTypedAsBytes() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, typed);
    QFETCH(bool, command);
    Rig rig(QStringLiteral("text"));
    // The console's commands keep their keys, as in the terminal window.
    const QKeySequence find(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
    QAction findAction(&rig.view);
    findAction.setShortcut(find);
    // With this context the shortcut fires only while focus is in the view or its children, which
    // is why the view gets focus in an active window below.
    findAction.setShortcutContext(Qt::WidgetWithChildrenShortcut);
    rig.view.addAction(&findAction);
    rig.view.setCommandKeys({find});
    QSignalSpy triggered(&findAction, &QAction::triggered);
    // Keys the window's menus also carry are the device's when typed in the console.
    QAction clash(&rig.view);
    // These shortcuts match keys the rows expect to be typed; the view must keep them for itself,
    // so clashed stays at zero.
    clash.setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_A),
                        QKeySequence(Qt::Key_Tab)});
    clash.setShortcutContext(Qt::WidgetWithChildrenShortcut);
    rig.view.addAction(&clash);
    QSignalSpy clashed(&clash, &QAction::triggered);
    rig.view.activateWindow();
    rig.view.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&rig.view));
    QByteArray got;
    connect(&rig.view, &ConsoleView::keyTyped, this, [&](int byte) { got += char(byte); });
    // sendKeyEvent is used instead of keyClick so the event carries exactly the text from the row,
    // such as a control character or the plain letter.
    QTest::sendKeyEvent(QTest::Press, &rig.view, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QTest::sendKeyEvent(QTest::Release, &rig.view, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(got, typed);
    QCOMPARE(triggered.count(), command ? 1 : 0);
    QCOMPARE(clashed.count(), 0);
    // Focus stays in the view after every key, including Tab.
    QVERIFY(rig.view.hasFocus());
}

void ConsoleViewTest::holdsWhenScrolledUpAndFollowsAtTheEnd_data() {
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("follow");
    // Each row pairs one way to scroll up and stop following with one way to return to the end.
    QTest::newRow("scroll bar, End") << "bar"
                                     << "end";
    QTest::newRow("Page Up, scroll bar to the bottom") << "pageup"
                                                       << "bottom";
    QTest::newRow("Home, End") << "home"
                               << "end";
    QTest::newRow("wheel, Page Down to the bottom") << "wheel"
                                                    << "pagedown";
}

void ConsoleViewTest::holdsWhenScrolledUpAndFollowsAtTheEnd() {
    QFETCH(QString, hold);
    QFETCH(QString, follow);
    // 200 lines and a trailing newline, with room for 1000 lines of history.
    Rig rig(Rig::Numbered(200) + u'\n', 1000);
    ConsoleView& view = rig.view;
    QScrollBar* bar = view.verticalScrollBar();
    const int rows = view.visibleRows();
    QVERIFY(rows > 3);
    QVERIFY(view.isFollowing());
    // While following, the last rows fill the view, so the top line is endLine minus the visible
    // rows.
    QCOMPARE(view.topLine(), rig.lines.endLine() - rows);

    // followChanged carries whether the view follows and, while held, how many new lines it has
    // counted.
    QSignalSpy follows(&view, &ConsoleView::followChanged);
    if (hold == u"bar") {
        bar->setValue(20);
    } else if (hold == u"pageup") {
        QTest::keyClick(&view, Qt::Key_PageUp);
    } else if (hold == u"home") {
        QTest::keyClick(&view, Qt::Key_Home);
    } else {
        const QPoint middle = view.viewport()->rect().center();
        // A positive angle delta of 120 is one wheel notch up, which scrolls toward older lines.
        QWheelEvent wheel(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &wheel);
    }
    QVERIFY(!view.isFollowing());
    QVERIFY(!follows.isEmpty());
    QCOMPARE(follows.last().at(0).toBool(), false);
    const qint64 top = view.topLine();
    QVERIFY(top < rig.lines.endLine() - rows);

    // Held: new lines are counted and the rows stay where they are, also while the oldest
    // lines leave the history.
    rig.add(Rig::Numbered(7, 200) + u'\n');
    QCOMPARE(view.topLine(), top);
    QCOMPARE(view.newLinesWhileHeld(), qint64(7));
    QCOMPARE(follows.last().at(0).toBool(), false);
    QCOMPARE(follows.last().at(1).toLongLong(), qint64(7));
    // Lowering the capacity to 150 and retiring all but the last line pushes the oldest lines out
    // of the history, so firstLine moves forward.
    rig.lines.setHistoryCapacity(150);
    rig.lines.retire(rig.lines.lineCount() - 1);
    rig.add(QStringLiteral("x\n"));
    QCOMPARE(view.newLinesWhileHeld(), qint64(8));
    // If the held top line has left the history, the top moves to the new first line; otherwise it
    // stays where it was.
    QCOMPARE(view.topLine(), std::max(top, rig.lines.firstLine()));

    if (follow == u"end") {
        QTest::keyClick(&view, Qt::Key_End);
    } else if (follow == u"bottom") {
        bar->setValue(bar->maximum());
    } else {
        // The bound of 500 presses stops the loop should Page Down never reach the end.
        for (int i = 0; i < 500 && !view.isFollowing(); ++i)
            QTest::keyClick(&view, Qt::Key_PageDown);
    }
    QVERIFY(view.isFollowing());
    QCOMPARE(follows.last().at(0).toBool(), true);
    // Returning to the end clears the count of lines that arrived while held.
    QCOMPARE(view.newLinesWhileHeld(), qint64(0));
    QCOMPARE(view.topLine(), rig.lines.endLine() - rows);
    // After returning, new lines keep the bottom in view and the scroll bar at its maximum.
    rig.add(QStringLiteral("y\nz\n"));
    QCOMPARE(view.topLine(), rig.lines.endLine() - rows);
    QCOMPARE(bar->value(), bar->maximum());
}

void ConsoleViewTest::ctrlWheelZooms() {
    Rig rig(Rig::Numbered(100));
    ConsoleView& view = rig.view;
    QSignalSpy zooms(&view, &ConsoleView::zoomChanged);
    // Cell height, visible rows and top line at zoom 0 are kept to check that setZoom(0) restores
    // them exactly.
    const int height = view.cellRect(0, 0).height();
    const int rows = view.visibleRows();
    const qint64 top = view.topLine();
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        const QPoint middle = view.viewport()->rect().center();
        QWheelEvent event(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    };
    // Each 120-unit notch with Ctrl is one zoom step and one zoomChanged signal, so two notches
    // give zoom 2 and two signals.
    wheel(120, Qt::ControlModifier);
    wheel(120, Qt::ControlModifier);
    QCOMPARE(view.zoom(), 2);
    QCOMPARE(zooms.count(), 2);
    QCOMPARE(zooms.last().at(0).toInt(), 2);
    QVERIFY(view.cellRect(0, 0).height() > height);
    QVERIFY(view.visibleRows() < rows);
    // The wheel zoomed and did not scroll: the view still shows the end it follows.
    QVERIFY(view.isFollowing());
    // The taller cells show fewer rows, and the rows shown still end at the last line.
    QCOMPARE(view.topLine() + view.visibleRows(), rig.lines.endLine());
    wheel(-120, Qt::ControlModifier);
    QCOMPARE(view.zoom(), 1);
    view.setZoom(0);
    QCOMPARE(view.zoom(), 0);
    QCOMPARE(zooms.last().at(0).toInt(), 0);
    QCOMPARE(view.cellRect(0, 0).height(), height);
    QCOMPARE(view.visibleRows(), rows);
    QCOMPARE(view.topLine(), top);
    // Zooming out stops at a readable size.
    view.setZoom(-100);
    QVERIFY(view.zoom() > -100);
    QVERIFY(view.font().pointSizeF() >= 4);
    const int shrunk = zooms.count();
    // Setting the zoom already in effect emits no signal.
    view.setZoom(view.zoom());
    QCOMPARE(zooms.count(), shrunk);
    // Without Ctrl the wheel scrolls.
    view.setZoom(0);
    // A notch up without Ctrl scrolls toward older lines and stops following.
    wheel(120, Qt::NoModifier);
    QCOMPARE(view.zoom(), 0);
    QVERIFY(view.topLine() < top);
    QVERIFY(!view.isFollowing());
}

void ConsoleViewTest::paintsOnlyTheRowsInView() {
    Rig rig(Rig::Numbered(100'000));
    ConsoleView& view = rig.view;
    const int rows = view.visibleRows();
    // repaint draws synchronously, so rowsPainted reports the paint that just happened.
    const auto painted = [&] {
        view.viewport()->repaint();
        return view.rowsPainted();
    };
    // The count must lie between visibleRows and one more, whatever the number of lines held.
    QVERIFY2(painted() >= rows && painted() <= rows + 1, qPrintable(QString::number(painted())));
    view.selectAll(); // every row selected and drawn in its colours
    QVERIFY(painted() >= rows && painted() <= rows + 1);
    // The scroll bar's value maps one to one to the top line, as the next check shows.
    view.verticalScrollBar()->setValue(50'000);
    QCOMPARE(view.topLine(), qint64(50'000));
    QVERIFY(painted() >= rows && painted() <= rows + 1);
}

void ConsoleViewTest::accessibleTextIsTheShownLines() {
    Rig rig(QStringLiteral("first line\nsecond\n\nlast one"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&rig.view);
    QVERIFY(accessible);
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);
    // The accessible text is the lines joined by newlines; "first line\n" is 11 characters, so
    // offsets 6 to 13 give "line", the newline and "se".
    const QString all = QStringLiteral("first line\nsecond\n\nlast one");
    QCOMPARE(text->text(0, -1), all);
    QCOMPARE(text->characterCount(), int(all.size()));
    QCOMPARE(text->text(6, 13), QStringLiteral("line\nse"));

    struct LineAt {
        int offset;
        const char* line;
        int start;
    };
    // "second" starts at offset 11 and the empty line at 18. The text is 27 characters long, and
    // offset 27, its end, still belongs to the last line, which starts at 19.
    for (const LineAt& expected :
         {LineAt{0, "first line\n", 0}, LineAt{13, "second\n", 11}, LineAt{18, "\n", 18},
          LineAt{19, "last one", 19}, LineAt{27, "last one", 19}}) {
        // -2 is a sentinel, so the checks catch outputs left unset.
        int start = -2, end = -2;
        const QString line =
            text->textAtOffset(expected.offset, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(line, QString::fromUtf8(expected.line));
        QCOMPARE(start, expected.start);
        // Line ranges are half-open: end is start plus the line's length.
        QCOMPARE(end, expected.start + int(line.size()));
    }

    // A selection made through the interface is the view's, and back.
    QCOMPARE(text->selectionCount(), 0);
    // Offsets 6 to 14 give "line", the newline and "sec"; the view shows the same selection and
    // reports it back as 6 and 14.
    text->setSelection(0, 6, 14);
    QCOMPARE(rig.view.selectedText(), QStringLiteral("line\nsec"));
    int start = 0, end = 0;
    text->selection(0, &start, &end);
    QCOMPARE(start, 6);
    QCOMPARE(end, 14);
    // A double-click on column 6 of "last one" selects "one", and the interface reports it as its
    // one selection.
    QTest::mouseDClick(rig.view.viewport(), Qt::LeftButton, {}, rig.at(3, 6));
    QCOMPARE(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    QCOMPARE(text->text(start, end), QStringLiteral("one"));
    text->removeSelection(0);
    QCOMPARE(text->selectionCount(), 0);
    text->setSelection(0, 0, 5);
    QCOMPARE(rig.view.selectedText(), QStringLiteral("first"));
    QCOMPARE(rig.view.selectionStart(), (ConsolePosition{0, 0}));

    // Where characters are, both ways.
    QCOMPARE(text->characterRect(0).topLeft(), rig.view.viewport()->mapToGlobal(QPoint(0, 0)));
    const QRect cell = text->characterRect(13);
    QCOMPARE(cell.topLeft(), rig.view.viewport()->mapToGlobal(rig.view.cellRect(1, 2).topLeft()));
    // A point one pixel inside that cell, halfway down, maps back to offset 13.
    QCOMPARE(text->offsetAtPoint(cell.topLeft() + QPoint(1, cell.height() / 2)), 13);
}

void ConsoleViewTest::accessibleTextAroundTheRowsInView() {
    Rig rig(Rig::Numbered(2000));
    rig.view.verticalScrollBar()->setValue(1000);
    QCOMPARE(rig.view.topLine(), qint64(1000));
    QAccessibleTextInterface* text =
        QAccessible::queryAccessibleInterface(&rig.view)->textInterface();
    const QStringList lines = text->text(0, -1).split(u'\n');
    const int rows = rig.view.visibleRows();
    QCOMPARE(lines.size(), 400 + rows);
    QCOMPARE(lines.front(), QStringLiteral("line 800"));
    QCOMPARE(lines.back(), QStringLiteral("line %1").arg(1200 + rows - 1));
    QCOMPARE(text->characterCount(), int(text->text(0, -1).size()));
    // The top row's first character is drawn at the viewport's top left.
    const int topOffset = int(lines.mid(0, 200).join(u'\n').size()) + 1;
    int start = 0, end = 0;
    QCOMPARE(text->textAtOffset(topOffset, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("line 1000\n"));
    QCOMPARE(text->characterRect(topOffset).topLeft(),
             rig.view.viewport()->mapToGlobal(QPoint(0, 0)));
    QCOMPARE(text->offsetAtPoint(rig.view.viewport()->mapToGlobal(rig.at(1001, 5))),
             topOffset + 10 + 5);
    // Outside the viewport there is no character.
    QCOMPARE(text->offsetAtPoint(rig.view.viewport()->mapToGlobal(QPoint(-5, -5))), -1);
}

void ConsoleViewTest::documentFollowsTheLinesWithTheirStyles() {
    // The lines start empty, with room for 10 lines of history.
    Rig rig(QString(), 10);
    rig.lines.setLineStyles(NoteFormat(), EchoFormat());
    QTextCharFormat red;
    red.setForeground(Qt::red);
    rig.lines.insert(QStringLiteral("a note\n"), NoteFormat());
    rig.lines.insert(QStringLiteral("plain "), QTextCharFormat());
    rig.lines.insert(QStringLiteral("red\n"), red);
    rig.lines.retire(1); // the note goes to the history
    // The inserts above went to the lines directly, so the view is told about them here.
    rig.view.linesChanged();
    QTextDocument* document = rig.view.document();
    // The document holds the history line and the current ones as one text.
    QCOMPARE(document->toPlainText(), QStringLiteral("a note\nplain red\n"));
    const auto colourAt = [&](int position) {
        QTextCursor cursor(document);
        cursor.setPosition(position + 1); // the format of the character before the cursor
        const QTextCharFormat format = cursor.charFormat();
        return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                : QColor();
    };
    // "a note\n" is 7 characters, so position 7 is the "p" of "plain" and position 13 the "r" of
    // "red". The note keeps its own colour and "plain" has no foreground set.
    QCOMPARE(colourAt(0), NoteFormat().foreground().color());
    QCOMPARE(colourAt(7), QColor()); // "plain"
    QCOMPARE(colourAt(13), QColor(Qt::red));
    rig.add(QStringLiteral("more"));
    QCOMPARE(document->toPlainText(), QStringLiteral("a note\nplain red\nmore"));
    // The view's character count matches the document's own count.
    QCOMPARE(rig.view.characterCount(), qsizetype(document->characterCount()));
}

void ConsoleViewTest::lineFilterShowsOnlyThoseLines() {
    Rig rig(Rig::Numbered(100));
    const std::vector<qint64> shown{2, 50, 97};
    rig.view.setLineFilter(&shown);
    QVERIFY(!rig.view.isFollowing());
    QCOMPARE(rig.view.topLine(), qint64(2));
    rig.view.viewport()->repaint();
    QCOMPARE(rig.view.rowsPainted(), 3);
    // The second row is line 50.
    const QRect second = rig.view.cellRect(50, 0);
    QCOMPARE(second.top(), second.height());
    QTest::mouseDClick(rig.view.viewport(), Qt::LeftButton, {}, second.center());
    QCOMPARE(rig.view.selectedText(), QStringLiteral("line"));
    QCOMPARE(rig.view.selectionStart().line, qint64(50));
    // nullptr removes the filter; followEnd then brings the last lines back into view.
    rig.view.setLineFilter(nullptr);
    rig.view.followEnd();
    QCOMPARE(rig.view.topLine() + rig.view.visibleRows(), rig.lines.endLine());
}

// QTEST_MAIN creates the QApplication that the widgets, the clipboard and accessibility need, then
// runs every slot.
QTEST_MAIN(ConsoleViewTest)
#include "tst_consoleview.moc"
