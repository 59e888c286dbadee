/*
 * Checks the scrollback search functions against a Scrollback store filled one line at a time. For
 * every valid query, FindAll, CountMatches and MatchingLines must agree. FindQueryProblem must
 * flag bad queries, and those queries then find nothing through any entry point. FindNext and
 * FindPrevious must step and wrap over absolute line numbers. Matches are compared as
 * "line:start:length" strings so that a failure prints readably. A long store, with its oldest
 * lines already dropped, checks that ranged counts match a per-line LineMatcher count.
 */
#include "text/scrollbacksearch.h"

#include <QtTest>

// FindMode is used as a QTest data column, and addColumn needs the type registered as a metatype.
Q_DECLARE_METATYPE(FindMode)

class ScrollbackSearchTest : public QObject {
    Q_OBJECT
private slots:
    void findAll_data();
    void findAll();
    void problems_data();
    void problems();
    void numbersStayAbsoluteAfterOldLinesGo();
    void nextAndPrevious_data();
    void nextAndPrevious();
    void longStoreCountsInParts_data();
    void longStoreCountsInParts();
};

namespace {
// A store holding `lines`, each complete.
void Fill(Scrollback& store, const QList<QByteArray>& lines) {
    for (const QByteArray& line : lines)
        store.appendLine(line);
}

// Matches written "line:start:length".
QStringList Written(const QList<ScrollbackMatch>& matches) {
    QStringList written;
    for (const ScrollbackMatch& m : matches)
        written.append(QStringLiteral("%1:%2:%3").arg(m.line).arg(m.start).arg(m.length));
    return written;
}

// A missing match is written as "none", so an optional result can be compared as text just like a
// list. A present match goes through the list overload as a one-element list.
QString Written(const std::optional<ScrollbackMatch>& match) {
    return match ? Written(QList<ScrollbackMatch>{*match}).first() : QStringLiteral("none");
}
} // namespace

// Each row gives the stored lines, the needle, the mode, the case flag and the expected matches,
// ordered by line and then by start.
void ScrollbackSearchTest::findAll_data() {
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<FindMode>("mode");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<QStringList>("expected");

    using L = QList<QByteArray>;
    const auto text = FindMode::Text;
    const auto regex = FindMode::RegularExpression;
    const auto hex = FindMode::Hex;
    const L okLines{"OK", "not ok", "", "ok OK Ok"};

    QTest::newRow("text, match case")
        << okLines << "OK" << text << true << QStringList{"0:0:2", "3:3:2"};
    // With case folded, "not ok" also matches at offset 4, since "not " is four bytes long.
    QTest::newRow("text, any case") << okLines << "ok" << text << false
                                    << QStringList{"0:0:2", "1:4:2", "3:0:2", "3:3:2", "3:6:2"};
    // After a match at 0 the search resumes at 2, so "aaaaa" gives 0:0 and 0:2, and the fifth 'a'
    // is left over.
    QTest::newRow("text does not overlap itself")
        << L{"aaaaa"} << "aa" << text << true << QStringList{"0:0:2", "0:2:2"};
    QTest::newRow("text: code-page letters fold (\x8A/\x9A, \xFF/\x9F)")
        << L{"\x8A\xFF", "\x9A\x9F"} << QString::fromUtf8("\u0161\u0178") << text << false
        << QStringList{"0:0:2", "1:0:2"};
    QTest::newRow("text: code-page letters, match case")
        << L{"\x8A\xFF", "\x9A\x9F"} << QString::fromUtf8("\u0161\u0178") << text << true
        << QStringList{"1:0:2"};
    // A needle character that the code page cannot hold matches nothing, not even the '?' byte
    // that sits in the line.
    QTest::newRow("text with a character the code page lacks")
        << L{"a?b"} << QString::fromUtf8("a\u4E00b") << text << false << QStringList{};
    // Each line is searched on its own, so the end of "ab" and the start of "cd" never join into
    // "bc".
    QTest::newRow("text never spans lines")
        << L{"ab", "cd"} << "bc" << text << false << QStringList{};
    // The character classes make this pattern case-blind even with matchCase on, so it finds the
    // same five matches as the any-case text row.
    QTest::newRow("regex") << okLines << "[Oo][Kk]" << regex << true
                           << QStringList{"0:0:2", "1:4:2", "3:0:2", "3:3:2", "3:6:2"};
    // With case kept, "o." finds "ot" at 1 and "ok" at 4 in "not ok", and only the leading "ok" in
    // the last line. "OK" and "Ok" begin with a capital.
    QTest::newRow("regex, match case")
        << okLines << "o." << regex << true << QStringList{"1:1:2", "1:4:2", "3:0:2"};
    // The anchor holds at each line's start, so "not ok" does not match. "OK" and "ok OK Ok" match
    // at 0 with case folded.
    QTest::newRow("regex, any case")
        << okLines << "^ok" << regex << false << QStringList{"0:0:2", "3:0:2"};
    QTest::newRow("regex anchors hold per line")
        << L{"ab", "ba"} << "a$" << regex << true << QStringList{"1:1:1"};
    QTest::newRow("regex whitespace never reaches the next line")
        << L{"a", "b", "a b"} << "a\\s+b" << regex << true << QStringList{"2:0:3"};
    // On "xaxx", "x*" also matches empty at offset 1 and at the end. Those empty matches are
    // skipped, leaving 0:0:1 and 0:2:2.
    QTest::newRow("regex empty matches are passed over")
        << L{"xaxx"} << "x*" << regex << true << QStringList{"0:0:1", "0:2:2"};
    QTest::newRow("regex sees code-page characters (0x80 is the euro sign)")
        << L{"5\x80", "\x80"} << QString::fromUtf8("\\d\u20AC") << regex << true
        << QStringList{"0:0:2"};
    // Hex compares exact bytes whatever matchCase says, so "4F 4B" finds only the upper-case "OK"
    // at 0:0 and 3:3.
    QTest::newRow("hex") << okLines << "4F 4B" << hex << false << QStringList{"0:0:2", "3:3:2"};
    // Hex digits may be in either case, and groups may run together. 0x4F 0x6B is "Ok", found at
    // 3:6.
    QTest::newRow("hex is exact bytes")
        << okLines << "4F6b" << hex << false << QStringList{"3:6:2"};
    // The explicit length of 4 keeps the NUL byte in the line. "00 1B" then matches bytes 1 and 2.
    QTest::newRow("hex finds control bytes") << L{QByteArray("a\0\x1b"
                                                             "b",
                                                             4)}
                                             << "00 1B" << hex << false << QStringList{"0:1:2"};
    // An empty needle is not a problem (findAll checks that), but it matches nothing. A hex needle
    // of only spaces behaves the same way.
    QTest::newRow("empty text") << okLines << "" << text << false << QStringList{};
    QTest::newRow("empty regex") << okLines << "" << regex << false << QStringList{};
    QTest::newRow("empty hex") << okLines << "  " << hex << false << QStringList{};
}

void ScrollbackSearchTest::findAll() {
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, needle);
    QFETCH(FindMode, mode);
    QFETCH(bool, matchCase);
    QFETCH(QStringList, expected);

    // A capacity of 1000 keeps every row's lines, so line numbers here start at 0.
    Scrollback store(1000);
    Fill(store, lines);
    const FindQuery query{needle, mode, matchCase};
    // Every row must be a valid query before its matches are checked.
    QCOMPARE(FindQueryProblem(query), QString());
    const QList<ScrollbackMatch> found = FindAll(store, query);
    QCOMPARE(Written(found), expected);
    QCOMPARE(CountMatches(store, query), expected.size());

    // FindAll returns matches ordered by line, so dropping repeats of the previous line number
    // gives each matching line once.
    QList<qint64> matchingLines;
    for (const ScrollbackMatch& m : found) {
        if (matchingLines.isEmpty() || matchingLines.last() != m.line)
            matchingLines.append(m.line);
    }
    QCOMPARE(MatchingLines(store, query), matchingLines);
}

void ScrollbackSearchTest::problems_data() {
    QTest::addColumn<QString>("needle");
    QTest::addColumn<FindMode>("mode");
    // The flag is true only for regex rows. For those, the problem text must contain
    // QRegularExpression's own error string for the same pattern.
    QTest::addColumn<bool>("regexError"); // the problem holds QRegularExpression's words

    QTest::newRow("unclosed group") << "(ab" << FindMode::RegularExpression << true;
    QTest::newRow("nothing to repeat") << "*a" << FindMode::RegularExpression << true;
    // "4F 4" ends with a group of one digit. "4G" holds a character that is not a hex digit.
    QTest::newRow("odd hex group") << "4F 4" << FindMode::Hex << false;
    QTest::newRow("no hex digit") << "4G" << FindMode::Hex << false;
}

void ScrollbackSearchTest::problems() {
    QFETCH(QString, needle);
    QFETCH(FindMode, mode);
    QFETCH(bool, regexError);

    // The store holds each needle as literal text, so a bad query that fell back to a plain search
    // would produce a match here.
    Scrollback store(10);
    Fill(store, {"(ab", "*a", "4F 4", "4G", "O\x04"});
    const FindQuery query{needle, mode, true};
    const QString problem = FindQueryProblem(query);
    // A bad query must give a non-empty problem.
    QVERIFY(!problem.isEmpty());
    if (regexError)
        QVERIFY2(problem.contains(QRegularExpression(needle).errorString()), qPrintable(problem));
    // Every entry point returns nothing for a bad query, including FindNext and FindPrevious
    // started from 0:0.
    QVERIFY(FindAll(store, query).isEmpty());
    QCOMPARE(CountMatches(store, query), 0);
    QVERIFY(MatchingLines(store, query).isEmpty());
    QVERIFY(!FindNext(store, query, {0, 0}));
    QVERIFY(!FindPrevious(store, query, {0, 0}));
}

void ScrollbackSearchTest::numbersStayAbsoluteAfterOldLinesGo() {
    // Capacity 3 with five lines appended keeps x2, x3 and x4. They keep their numbers 2 to 4
    // rather than being renumbered from 0.
    Scrollback store(3);
    Fill(store, {"x0", "x1", "x2", "x3", "x4"});
    const FindQuery query{"x", FindMode::Text, true};
    QCOMPARE(Written(FindAll(store, query)), (QStringList{"2:0:1", "3:0:1", "4:0:1"}));
    QCOMPARE(MatchingLines(store, query), (QList<qint64>{2, 3, 4}));
    // A position on a line that has gone counts as the oldest kept line's start.
    QCOMPARE(Written(FindNext(store, query, {0, 1})), QStringLiteral("2:0:1"));
}

// Each row gives the direction, a starting line and offset, the wrap flag, the expected match and
// whether the search must report that it wrapped.
void ScrollbackSearchTest::nextAndPrevious_data() {
    QTest::addColumn<bool>("forward");
    QTest::addColumn<qint64>("line");
    QTest::addColumn<qsizetype>("offset");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("expectedWrapped");

    // Lines: "ab ab", "--", "xab"; matches of "ab": 0:0, 0:3, 2:1.
    QTest::newRow("next from a match's start finds it")
        << true << 0LL << qsizetype(3) << true << "0:3:2" << false;
    // Offset 1 is inside the first match. A match that starts before the position is passed over,
    // so the next one is 0:3, while the row above shows that a match starting exactly at the
    // position counts.
    QTest::newRow("next from just after a match")
        << true << 0LL << qsizetype(1) << true << "0:3:2" << false;
    // From offset 4, inside the second match, the search skips the match-free "--" and lands on
    // 2:1.
    QTest::newRow("next crosses lines") << true << 0LL << qsizetype(4) << true << "2:1:2" << false;
    // From 2:2 no match starts later, so the search wraps to the first match and reports that it
    // wrapped.
    QTest::newRow("next wraps to the first")
        << true << 2LL << qsizetype(2) << true << "0:0:2" << true;
    QTest::newRow("next past the end wraps")
        << true << 99LL << qsizetype(0) << true << "0:0:2" << true;
    // Without wrapping, the same position gives nothing, and wrapped stays false.
    QTest::newRow("next without wrap") << true << 2LL << qsizetype(2) << false << "none" << false;
    // From 2:1, the start of the last match, previous gives 0:3. A match starting exactly at the
    // position is not before it.
    QTest::newRow("previous finds the match before")
        << false << 2LL << qsizetype(1) << true << "0:3:2" << false;
    QTest::newRow("previous within a line")
        << false << 0LL << qsizetype(3) << true << "0:0:2" << false;
    // From 2:2, the match at 2:1 starts before the position, so it is found without wrapping.
    QTest::newRow("previous from after the last")
        << false << 2LL << qsizetype(2) << true << "2:1:2" << false;
    QTest::newRow("previous past the end")
        << false << 99LL << qsizetype(0) << true << "2:1:2" << false;
    // Nothing starts before 0:0, so the search wraps to the last match, 2:1.
    QTest::newRow("previous wraps to the last")
        << false << 0LL << qsizetype(0) << true << "2:1:2" << true;
    QTest::newRow("previous without wrap")
        << false << 0LL << qsizetype(0) << false << "none" << false;
}

// Every position is tried in all three modes. The hex needle "61 62" is the bytes of "ab", so all
// modes share the expected matches.
void ScrollbackSearchTest::nextAndPrevious() {
    QFETCH(bool, forward);
    QFETCH(qint64, line);
    QFETCH(qsizetype, offset);
    QFETCH(bool, wrap);
    QFETCH(QString, expected);
    QFETCH(bool, expectedWrapped);

    Scrollback store(10);
    Fill(store, {"ab ab", "--", "xab"});
    for (const FindMode mode : {FindMode::Text, FindMode::RegularExpression, FindMode::Hex}) {
        const FindQuery query{mode == FindMode::Hex ? "61 62" : "ab", mode, true};
        // wrapped starts as the opposite of the expected value, so the test proves that the
        // function writes the flag on every path.
        bool wrapped = !expectedWrapped;
        const std::optional<ScrollbackMatch> found =
            forward ? FindNext(store, query, {line, offset}, wrap, &wrapped)
                    : FindPrevious(store, query, {line, offset}, wrap, &wrapped);
        QCOMPARE(Written(found), expected);
        QCOMPARE(wrapped, expectedWrapped);
    }
}

// A store long enough to be counted in parts gives the same counts as one line at a time,
// over the whole store and over ranges whose edges fall anywhere, after old lines went too.
void ScrollbackSearchTest::longStoreCountsInParts_data() {
    QTest::addColumn<FindQuery>("query");
    // With case folded, "panic" counts both "PANIC" and "panic", giving two matches on every
    // seventh line.
    QTest::newRow("text") << FindQuery{QStringLiteral("panic"), FindMode::Text, false};
    // With case kept, the pattern matches "x12" on every seventh line and "x99" on every eleventh.
    // A line divisible by 77 gets both.
    QTest::newRow("regex") << FindQuery{QStringLiteral("x\\d{2}"), FindMode::RegularExpression,
                                        true};
}

void ScrollbackSearchTest::longStoreCountsInParts() {
    QFETCH(FindQuery, query);
    // 450000 lines go into a store of capacity 400000, so the oldest 50000 are gone before
    // counting.
    Scrollback store(400000);
    for (int i = 0; i < 450000; ++i) {
        QByteArray line = "line " + QByteArray::number(i);
        if (i % 7 == 0)
            line += " PANIC x12 panic";
        if (i % 11 == 0)
            line += " x99";
        store.appendLine(line);
    }
    // The reference counts come from a LineMatcher applied to one line at a time.
    LineMatcher matcher(query);
    std::vector<qsizetype> perLine;
    // perLine[i] holds the count for the i-th line visited over 0 to lineCount() - 1. The ranges
    // given to CountMatches below are checked against these same indexes, and the callback returns
    // true for every line.
    store.forEachLine(0, store.lineCount() - 1, [&](qsizetype, QByteArrayView line) {
        perLine.push_back(matcher.count(line));
        return true;
    });
    // The reference clamps first to 0 and last to the final index. A range whose first is above
    // its last adds nothing, because the loop never runs.
    const auto expected = [&](qsizetype first, qsizetype last) {
        qsizetype total = 0;
        for (qsizetype i = std::max<qsizetype>(first, 0);
             i <= std::min<qsizetype>(last, qsizetype(perLine.size()) - 1); ++i)
            total += perLine[size_t(i)];
        return total;
    };
    // About 400000 / 7 ≈ 57142 lines carry the marker text, giving roughly 114000 text matches and
    // about 93500 regex matches, so the counts are far from trivially small.
    QVERIFY(expected(0, store.lineCount() - 1) > 50000);
    QCOMPARE(CountMatches(store, query), expected(0, store.lineCount() - 1));
    // The ranges are a single line, edges in the middle of the store, a range spilling past both
    // ends, and a reversed range that must count 0.
    for (const auto& [first, last] : {std::pair<qsizetype, qsizetype>{0, 0},
                                      {1, 299999},
                                      {123457, 399999},
                                      {-5, 1000000},
                                      {200000, 100000}})
        QCOMPARE(CountMatches(store, query, first, last), expected(first, last));
}

// Runs the tests with a core application, without a GUI.
QTEST_GUILESS_MAIN(ScrollbackSearchTest)
#include "tst_scrollbacksearch.moc"
