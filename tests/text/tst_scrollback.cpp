/*
 * Tests Scrollback, a bounded store of byte lines, each with flags and a time in ms. Lines are
 * numbered absolutely: firstLineNumber names index 0 and nextLineNumber is the number the next new
 * line takes. appendLine adds whole lines. appendPartial grows one open line until finishLine or
 * the next whole line closes it. The tests cover the capacity limit (capacity 0 keeps nothing yet
 * still numbers lines), clear, skipLines, truncate and setCapacity, memory while old lines are
 * dropped, and a long random run checked after every step against a plain deque model.
 */
#include "text/scrollback.h"

#include <QRandomGenerator>

#include <QtTest>

#include <deque>

class ScrollbackTest : public QObject {
    Q_OBJECT
private slots:
    void capacity_data();
    void capacity();
    void partialLines_data();
    void partialLines();
    void partialLineKeepsFirstTimeAndAllFlags();
    void clearKeepsNumbering();
    void skippedLinesTakeTheirNumbers();
    void shrinkingCapacityDropsOldest();
    void memoryStaysBoundedWhileOldLinesGo();
    void matchesSimpleModelUnderRandomUse();
};

namespace {
// A line's text names its own absolute number, so a line kept at the wrong index shows up at once.
QByteArray Numbered(qint64 n) {
    return "line " + QByteArray::number(n);
}

// Everything the store holds, oldest first.
QList<QByteArray> Lines(const Scrollback& store) {
    QList<QByteArray> lines;
    for (qsizetype i = 0; i < store.lineCount(); ++i)
        lines.append(store.line(i));
    return lines;
}
} // namespace

void ScrollbackTest::capacity_data() {
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<qint64>("appended");
    QTest::addColumn<qsizetype>("expectedCount");

    // With capacity 0 nothing is kept, yet nextLineNumber still reaches 50 and firstLineNumber
    // follows it.
    QTest::newRow("Classic keeps nothing") << qsizetype(0) << qint64(50) << qsizetype(0);
    QTest::newRow("under capacity") << qsizetype(10000) << qint64(9999) << qsizetype(9999);
    QTest::newRow("exactly full") << qsizetype(10000) << qint64(10000) << qsizetype(10000);
    QTest::newRow("one over") << qsizetype(10000) << qint64(10001) << qsizetype(10000);
    QTest::newRow("many blocks over") << qsizetype(10000) << qint64(123457) << qsizetype(10000);
    // Per the row names, the count must hold both when drops span many blocks and when the
    // capacity is smaller than one block.
    QTest::newRow("capacity smaller than a block") << qsizetype(3) << qint64(10000) << qsizetype(3);
}

void ScrollbackTest::capacity() {
    QFETCH(qsizetype, capacity);
    QFETCH(qint64, appended);
    QFETCH(qsizetype, expectedCount);

    Scrollback store(capacity);
    for (qint64 n = 0; n < appended; ++n)
        store.appendLine(Numbered(n), quint8(n % 8), n * 10);

    QCOMPARE(store.lineCount(), expectedCount);
    QCOMPARE(store.nextLineNumber(), appended);
    // For example, 123457 lines appended at capacity 10000 leave 113457 as the first kept number.
    QCOMPARE(store.firstLineNumber(), appended - expectedCount);
    // Every kept line is the one its absolute number names, with its own flags and time.
    for (qsizetype i = 0; i < store.lineCount(); ++i) {
        const qint64 n = store.firstLineNumber() + i;
        QCOMPARE(store.line(i), Numbered(n));
        QCOMPARE(store.lineFlags(i), quint8(n % 8));
        QCOMPARE(store.lineTimeMs(i), n * 10);
    }
    qsizetype visited = 0;
    // forEachLine visits the inclusive range, and a false return stops it, so visited reaches
    // expectedCount only if every line arrives in order with the right text. With capacity 0 the
    // range is 0 to -1 and nothing is visited.
    store.forEachLine(0, store.lineCount() - 1, [&](qsizetype index, QByteArrayView line) {
        if (index != visited || line != Numbered(store.firstLineNumber() + index))
            return false;
        ++visited;
        return true;
    });
    QCOMPARE(visited, expectedCount);
}

void ScrollbackTest::partialLines_data() {
    // Steps: "L<text>" a complete line, "P<text>" bytes of the partial line, "F" finish.
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<bool>("partialOpen");
    QTest::addColumn<qint64>("firstNumber");

    using L = QList<QByteArray>;
    QTest::newRow("pieces join") << qsizetype(10) << QStringList{"Pab", "Pcd"} << L{"abcd"} << true
                                 << qint64(0);
    QTest::newRow("a complete line finishes the partial one")
        << qsizetype(10) << QStringList{"Pab", "Lcd", "Pef"} << L{"ab", "cd", "ef"} << true
        << qint64(0);
    QTest::newRow("finish, then a new partial line")
        << qsizetype(10) << QStringList{"Pab", "F", "Pcd"} << L{"ab", "cd"} << true << qint64(0);
    QTest::newRow("finish without a partial line does nothing")
        << qsizetype(10) << QStringList{"Lab", "F", "F"} << L{"ab"} << false << qint64(0);
    QTest::newRow("empty partial line is a line")
        << qsizetype(10) << QStringList{"Lab", "P", "F"} << L{"ab", ""} << false << qint64(0);
    // Traced at capacity 2: "a" and "b" are kept, the partial "c" is a third line and pushes "a"
    // out at once, and "d" then joins it, giving "b", "cd" and a first number of 1.
    QTest::newRow("the partial line counts toward the capacity")
        << qsizetype(2) << QStringList{"La", "Lb", "Pc", "Pd"} << L{"b", "cd"} << true << qint64(1);
    // "a" takes 0, "b" and "c" share 1, "d" takes 2. Nothing is kept, so firstLineNumber equals
    // the next number, 3.
    QTest::newRow("Classic: a partial line takes its number, keeps nothing")
        << qsizetype(0) << QStringList{"La", "Pb", "Pc", "F", "Ld"} << L{} << false << qint64(3);
}

void ScrollbackTest::partialLines() {
    QFETCH(qsizetype, capacity);
    QFETCH(QStringList, steps);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(bool, partialOpen);
    QFETCH(qint64, firstNumber);

    Scrollback store(capacity);
    for (const QString& step : steps) {
        // The first character picks the step and the rest becomes the bytes.
        const QByteArray text = step.mid(1).toLatin1();
        if (step.startsWith('L'))
            store.appendLine(text);
        else if (step.startsWith('P'))
            store.appendPartial(text);
        else
            store.finishLine();
    }
    QCOMPARE(Lines(store), expected);
    QCOMPARE(store.hasPartialLine(), partialOpen);
    QCOMPARE(store.firstLineNumber(), firstNumber);
}

void ScrollbackTest::partialLineKeepsFirstTimeAndAllFlags() {
    Scrollback store(100);
    store.appendLine("before", kScrollbackNote, 1);
    // The two pieces' flags are ORed together, but the time stays that of the first piece, 100
    // rather than 200.
    store.appendPartial("ab", kScrollbackReceived, 100);
    store.appendPartial("cd", kScrollbackEchoed, 200);
    QCOMPARE(store.line(1), QByteArray("abcd"));
    QCOMPARE(store.lineFlags(1), quint8(kScrollbackReceived | kScrollbackEchoed));
    QCOMPARE(store.lineTimeMs(1), qint64(100));
    QCOMPARE(store.lineFlags(0), quint8(kScrollbackNote));
}

void ScrollbackTest::clearKeepsNumbering() {
    Scrollback store(100);
    store.appendLine("a");
    store.appendPartial("b");
    store.clear();
    QCOMPARE(store.lineCount(), 0);
    QVERIFY(!store.hasPartialLine());
    // "a" used number 0 and the open partial "b" used 1, so after clear numbering goes on from 2.
    QCOMPARE(store.firstLineNumber(), qint64(2));
    store.appendPartial("c"); // a new line, not the cleared partial one
    QCOMPARE(store.lineCount(), 1);
    QCOMPARE(store.line(0), QByteArray("c"));
    QCOMPARE(store.firstLineNumber(), qint64(2));
}

void ScrollbackTest::skippedLinesTakeTheirNumbers() {
    Scrollback store(100);
    store.appendLine("a");
    store.appendPartial("b");
    // Numbers 0 and 1 were used, and skipping 3 more uses 2 to 4 without storing anything, so the
    // next line is 5.
    store.skipLines(3);
    QCOMPARE(store.lineCount(), 0);
    QVERIFY(!store.hasPartialLine());
    QCOMPARE(store.firstLineNumber(), qint64(5));
    QCOMPARE(store.nextLineNumber(), qint64(5));
    store.appendPartial("c");
    store.appendLine("d");
    QCOMPARE(Lines(store), (QList<QByteArray>{"c", "d"}));
    QCOMPARE(store.firstLineNumber(), qint64(5));
}

void ScrollbackTest::shrinkingCapacityDropsOldest() {
    Scrollback store(100000);
    for (qint64 n = 0; n < 50000; ++n)
        store.appendLine(Numbered(n));
    // Shrinking keeps the newest 10000 of 50000 lines, numbers 40000 to 49999.
    store.setCapacity(10000);
    QCOMPARE(store.lineCount(), 10000);
    QCOMPARE(store.firstLineNumber(), qint64(40000));
    QCOMPARE(store.line(0), Numbered(40000));
    store.setCapacity(0);
    QCOMPARE(store.lineCount(), 0);
    QCOMPARE(store.memoryBytes(), 0);
}

void ScrollbackTest::memoryStaysBoundedWhileOldLinesGo() {
    // 10,000 lines of 80 bytes; the rest is at most a block or two being filled or emptied.
    constexpr qsizetype kCapacity = 10000;
    Scrollback store(kCapacity);
    const QByteArray line(80, 'x');
    qsizetype peak = 0;
    for (int n = 0; n < 300000; ++n) {
        store.appendLine(line);
        peak = qMax(peak, store.memoryBytes());
    }
    // The peak, taken after every append, must stay under the capacity times 80 bytes plus 13 per
    // line, plus a fixed allowance of 2 × 320 KiB.
    QVERIFY2(peak < kCapacity * (80 + 13) + 2 * 320 * 1024, qPrintable(QString::number(peak)));

    // A line that grows in small pieces is copied only now and then, and what it leaves goes.
    for (int piece = 0; piece < 20000; ++piece)
        store.appendPartial(QByteArray(100, 'p'));
    // 20000 pieces of 100 bytes make one 2,000,000-byte line. Memory may exceed the earlier bound
    // by at most two such sizes, so old copies of the growing line must be released.
    QCOMPARE(store.line(store.lineCount() - 1).size(), 2000000);
    QVERIFY2(store.memoryBytes() < kCapacity * (80 + 13) + 2 * 320 * 1024 + 2 * 2000000,
             qPrintable(QString::number(store.memoryBytes())));
}

void ScrollbackTest::matchesSimpleModelUnderRandomUse() {
    // Random complete and partial lines (some longer than a block), most without a time,
    // finishes, truncations, clears and capacity changes, against a plain list of lines.
    QRandomGenerator random(20261213);
    Scrollback store(50);
    struct Line {
        QByteArray bytes;
        qint64 timeMs = 0;
    };
    std::deque<Line> model;
    qint64 modelFirst = 0;
    qint64 modelNext = 0;
    // The model mirrors the store: modelFirst and modelNext track the two line numbers, and
    // partial tracks hasPartialLine.
    bool partial = false;
    qsizetype capacity = 50;
    // Drops the model's oldest lines beyond capacity and advances modelFirst, as the store does on
    // its own.
    const auto trim = [&] {
        while (qsizetype(model.size()) > capacity) {
            model.pop_front();
            ++modelFirst;
        }
    };
    const auto check = [&](qsizetype i) {
        QCOMPARE(store.lineView(i), QByteArrayView(model[size_t(i)].bytes));
        QCOMPARE(store.lineTimeMs(i), model[size_t(i)].timeMs);
    };
    for (int step = 0; step < 20000; ++step) {
        const int what = random.bounded(100);
        const qsizetype length =
            random.bounded(50) == 0 ? random.bounded(300000) : random.bounded(120);
        const QByteArray bytes(length, char('a' + step % 26));
        // Three times in four the time is 0, and otherwise it is 1 or more.
        const qint64 timeMs = random.bounded(4) == 0 ? random.bounded(1, 1000000) : 0;
        // Steps split as 50% whole lines, 35% pieces, 8% finishes, 2% truncations, 2% clears and
        // 3% capacity changes.
        if (what < 50) {
            store.appendLine(bytes, 0, timeMs);
            model.push_back({bytes, timeMs});
            ++modelNext;
            partial = false;
            trim();
        } else if (what < 85) {
            // A piece joins the model's last line only while that line is still the newest
            // numbered one, and the line keeps the time of its first piece.
            if (partial && !model.empty() && modelFirst + qint64(model.size()) == modelNext) {
                model.back().bytes += bytes;
            } else if (!partial) {
                model.push_back({bytes, timeMs});
                ++modelNext;
                trim();
            }
            store.appendPartial(bytes, 0, timeMs);
            partial = true;
        } else if (what < 93) {
            store.finishLine();
            partial = false;
        } else if (what < 95) {
            // index runs from 0 to size, so truncating everything or nothing both occur. Numbering
            // resumes at modelFirst plus index, and the partial line closes.
            const qsizetype index = random.bounded(qsizetype(model.size()) + 1);
            store.truncate(index);
            model.erase(model.begin() + index, model.end());
            modelNext = modelFirst + index;
            partial = false;
        } else if (what < 97) {
            store.clear();
            model.clear();
            // After clear, the first number jumps to the next one, so cleared numbers are never
            // reused.
            modelFirst = modelNext;
            partial = false;
        } else {
            // The capacity ranges from 1 to 199 here, never 0.
            capacity = random.bounded(1, 200);
            store.setCapacity(capacity);
            trim();
        }
        QCOMPARE(store.lineCount(), qsizetype(model.size()));
        QCOMPARE(store.firstLineNumber(), modelFirst);
        QCOMPARE(store.nextLineNumber(), modelNext);
        QCOMPARE(store.hasPartialLine(), partial);
        // Only the first and last lines are checked each step to keep the run quick, and every
        // line is checked once at the end.
        if (!model.empty()) {
            check(0);
            check(store.lineCount() - 1);
        }
    }
    for (qsizetype i = 0; i < store.lineCount(); ++i)
        check(i);
}

QTEST_GUILESS_MAIN(ScrollbackTest)
#include "tst_scrollback.moc"
