/*
 * Tests Highlighter, which applies a list of HighlightRules to one byte line and returns coloured
 * ranges, and HighlightRuleProblem, which explains why a rule cannot be used. It also tests the
 * JSON save and load pair. The apply rows show rules taken in list order with later ones painting
 * over earlier ones, whole-line rules colouring the full line only where their pattern matches,
 * and neighbours of one colour merged into one range. The JSON rows show that loading drops
 * entries that are not rule objects and, inside a rule, ignores unknown keys and wrongly typed
 * values, leaving those fields at their defaults.
 */
#include "text/highlightrules.h"

#include <QJsonDocument>

#include <QtTest>

class HighlightRulesTest : public QObject {
    Q_OBJECT
private slots:
    void apply_data();
    void apply();
    void problems_data();
    void problems();
    void jsonRoundTrip();
    void jsonBadEntries_data();
    void jsonBadEntries();
};

namespace {
const QColor kRed(0xFF, 0, 0);
const QColor kBlue(0, 0, 0xFF);
const QColor kGreen(0, 0x80, 0);

// matchCase stays at its default, which the first apply row shows to be case-insensitive.
HighlightRule Rule(const QString& pattern, const QColor& color, bool regex = false,
                   bool wholeLine = false) {
    HighlightRule rule;
    rule.pattern = pattern;
    rule.color = color;
    rule.regularExpression = regex;
    rule.wholeLine = wholeLine;
    return rule;
}

// Ranges written "start+length=colour name".
QStringList Written(const QList<HighlightRange>& ranges) {
    QStringList written;
    for (const HighlightRange& r : ranges)
        written.append(QStringLiteral("%1+%2=%3").arg(r.start).arg(r.length).arg(r.color.name()));
    return written;
}
} // namespace

void HighlightRulesTest::apply_data() {
    QTest::addColumn<QList<HighlightRule>>("rules");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("expected");

    const QString red = kRed.name();
    const QString blue = kBlue.name();
    QTest::newRow("one text rule, every match, any case")
        << QList<HighlightRule>{Rule("err", kRed)} << QByteArray("ERR x err")
        << QStringList{"0+3=" + red, "6+3=" + red};
    // Traced: red "abcd" covers bytes 0 to 3, then blue "bc" repaints 1 and 2, leaving red only at
    // 0 and 3.
    QTest::newRow("later rule wins where they overlap")
        << QList<HighlightRule>{Rule("abcd", kRed), Rule("bc", kBlue)} << QByteArray("abcde")
        << QStringList{"0+1=" + red, "1+2=" + blue, "3+1=" + red};
    // Blue "bc" covers bytes 1 and 2, and red "cde" then takes 2 to 4, so blue keeps only byte 1.
    QTest::newRow("earlier rule keeps what the later one leaves")
        << QList<HighlightRule>{Rule("bc", kBlue), Rule("cde", kRed)} << QByteArray("abcde")
        << QStringList{"1+1=" + blue, "2+3=" + red};
    // Red covers the whole line, bytes 0 to 8, and the blue digits at 5 and 6 split it into 0+5
    // and 7+2.
    QTest::newRow("whole line under a later match")
        << QList<HighlightRule>{Rule("warn", kRed, false, true), Rule("[0-9]+", kBlue, true)}
        << QByteArray("warn 42 x") << QStringList{"0+5=" + red, "5+2=" + blue, "7+2=" + red};
    QTest::newRow("later whole line covers an earlier match")
        << QList<HighlightRule>{Rule("42", kBlue), Rule("warn", kRed, false, true)}
        << QByteArray("warn 42") << QStringList{"0+7=" + red};
    QTest::newRow("whole line only where the rule matches")
        << QList<HighlightRule>{Rule("nope", kRed, false, true)} << QByteArray("warn")
        << QStringList{};
    // The two red matches touch at byte 2, so the result is one 0+4 range rather than two.
    QTest::newRow("neighbours of one colour join")
        << QList<HighlightRule>{Rule("ab", kRed), Rule("cd", kRed)} << QByteArray("abcd")
        << QStringList{"0+4=" + red};
    // "(a" fails to compile as a regex and is skipped, while the text rule "a" still colours byte
    // 1.
    QTest::newRow("a regex that does not compile is never applied")
        << QList<HighlightRule>{Rule("a", kRed), Rule("(a", kBlue, true)} << QByteArray("(a")
        << QStringList{"1+1=" + red};
}

void HighlightRulesTest::apply() {
    QFETCH(QList<HighlightRule>, rules);
    QFETCH(QByteArray, line);
    QFETCH(QStringList, expected);

    Highlighter highlighter(rules);
    // Applying to a different line and then to this line again must repeat the first result.
    QCOMPARE(Written(highlighter.apply(line)), expected);
    // The highlighter keeps no trace of one line into the next.
    QCOMPARE(Written(highlighter.apply("zzzz")), QStringList{});
    QCOMPARE(Written(highlighter.apply(line)), expected);
}

void HighlightRulesTest::problems_data() {
    QTest::addColumn<HighlightRule>("rule");
    QTest::addColumn<bool>("fine");

    // The same "(a" counts as fine here because it is plain text, not a regex.
    QTest::newRow("text") << Rule("(a", kRed) << true;
    QTest::newRow("regex") << Rule("a+", kRed, true) << true;
    QTest::newRow("regex that does not compile") << Rule("(a", kRed, true) << false;
    QTest::newRow("no pattern") << Rule("", kRed) << false;
    QTest::newRow("no colour") << Rule("a", QColor()) << false;
}

void HighlightRulesTest::problems() {
    QFETCH(HighlightRule, rule);
    QFETCH(bool, fine);
    const QString problem = HighlightRuleProblem(rule);
    QCOMPARE(problem.isEmpty(), fine);
    // For a regex that fails to compile, the problem text must include QRegularExpression's own
    // error string for that pattern.
    if (rule.regularExpression && !fine)
        QVERIFY2(problem.contains(QRegularExpression(rule.pattern).errorString()),
                 qPrintable(problem));
}

void HighlightRulesTest::jsonRoundTrip() {
    // Alpha 128 and matchCase must both survive the round trip. The "(bad" regex shows that a rule
    // which cannot be applied is still saved and loaded as it is.
    HighlightRule translucent = Rule("x", QColor(1, 2, 3, 128));
    translucent.matchCase = true;
    const QList<HighlightRule> rules{Rule("err", kRed), Rule("^W.*", kGreen, true, true),
                                     translucent, Rule("(bad", kBlue, true)};
    const QByteArray json = QJsonDocument(HighlightRulesToJson(rules)).toJson();
    QCOMPARE(HighlightRulesFromJson(QJsonDocument::fromJson(json).array()), rules);
}

void HighlightRulesTest::jsonBadEntries_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<HighlightRule>>("expected");

    // The rule with pattern "a" and every other field left at HighlightRule's defaults, which is
    // what every fallback below reduces to.
    const HighlightRule defaults = Rule("a", HighlightRule().color);
    HighlightRule wholeRed = Rule("a", kRed, false, true);
    QTest::newRow("not an array") << QByteArray(R"({"pattern": "a"})") << QList<HighlightRule>{};
    // Only the last entry is a usable rule. A number, a string, null, an object without a pattern,
    // and a pattern that is not a string are all dropped.
    QTest::newRow("entries that are no rule are left out")
        << QByteArray(R"([1, "a", null, {}, {"pattern": 5}, {"pattern": "a"}])")
        << QList<HighlightRule>{defaults};
    QTest::newRow("unknown keys are passed over")
        << QByteArray(
               R"([{"pattern": "a", "font": "bold", "color": "#ff0000", "wholeLine": true}])")
        << QList<HighlightRule>{wholeRed};
    // Each bad value falls back alone: the unreadable colour and the non-bool flags take defaults
    // while wholeLine true is kept.
    QTest::newRow("bad values are passed over one by one")
        << QByteArray(R"([{"pattern": "a", "color": "no colour", "wholeLine": true,
                           "regularExpression": "yes", "matchCase": 1}])")
        << QList<HighlightRule>{Rule("a", HighlightRule().color, false, true)};
    QTest::newRow("a colour of the wrong kind")
        << QByteArray(R"([{"pattern": "a", "color": 255}])") << QList<HighlightRule>{defaults};
}

void HighlightRulesTest::jsonBadEntries() {
    QFETCH(QByteArray, json);
    QFETCH(QList<HighlightRule>, expected);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // HighlightRulesFromJson takes any QJsonValue, so the object row shows that anything but an
    // array yields no rules.
    const QJsonValue value =
        document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    QCOMPARE(HighlightRulesFromJson(value), expected);
}

QTEST_GUILESS_MAIN(HighlightRulesTest)
#include "tst_highlightrules.moc"
