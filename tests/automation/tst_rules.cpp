/*
 * Tests the rule matcher that scans received bytes for text, hex and regular expression patterns,
 * together with the helpers for parsing hex, reporting rule problems, turning actions into bytes
 * and storing rules as JSON. Matching cases give a stream to a fresh RuleMatcher and compare its
 * firings, written as strings by Written. Each stream is also fed split at every cut and, when
 * short, one byte at a time, so firings must not depend on how the bytes are chunked. Other cases
 * check the once and minimum-interval limits against the time passed to feed. They also check that
 * announcing sent bytes with expectEcho keeps a rule from answering its own echo.
 */
#include "automation/rules.h"

#include <QJsonDocument>

#include <QtTest>

class RulesTest : public QObject {
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void onceAndInterval_data();
    void onceAndInterval();
    void ownEchoDoesNotLoop_data();
    void ownEchoDoesNotLoop();
    void hexBytes_data();
    void hexBytes();
    void problems_data();
    void problems();
    void jsonRoundTrip();
    void jsonBadEntries_data();
    void jsonBadEntries();
};

namespace {

// Builds one action from text; with hex set, the text is read as hex pairs, so "05 06" gives the
// two bytes 05 06 in the echo rows.
RuleAction Send(const QString& text, bool hex = false) {
    RuleAction action;
    action.text = text;
    action.hex = hex;
    return action;
}

// Each rule gets one send action so that it has something to do; the problems rows show that a
// rule with no action is reported.
Rule MakeRule(RuleMatchKind match, const QString& pattern, bool matchCase = false) {
    Rule rule;
    rule.match = match;
    rule.pattern = pattern;
    rule.matchCase = matchCase;
    rule.actions = {Send(QStringLiteral("x"))};
    return rule;
}

Rule Text(const QString& pattern, bool matchCase = false) {
    return MakeRule(RuleMatchKind::Text, pattern, matchCase);
}
Rule Regex(const QString& pattern, bool matchCase = false) {
    return MakeRule(RuleMatchKind::RegularExpression, pattern, matchCase);
}
Rule Hex(const QString& pattern) {
    return MakeRule(RuleMatchKind::Hex, pattern);
}

// Firings written "rule:matched", with "|line" for rules that match lines.
QStringList Written(const QList<RuleFiring>& firings) {
    QStringList written;
    for (const RuleFiring& f : firings) {
        // Matched bytes are decoded as UTF-8 so that the rows with non-ASCII text compare as
        // QString.
        QString s = QStringLiteral("%1:%2").arg(f.rule).arg(QString::fromUtf8(f.matched));
        // A null line marks a text or hex firing; an empty but non-null line, as when "^$" matches
        // an empty line, still adds the bar and gives "0:|".
        if (!f.line.isNull())
            s += QLatin1Char('|') + QString::fromUtf8(f.line);
        written.append(s);
    }
    return written;
}

} // namespace

void RulesTest::matches_data() {
    QTest::addColumn<QList<Rule>>("rules");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    // No line end follows the a's, so the line outgrows kMaxLineBytes; the expected firings show
    // that the first kMaxLineBytes + 1 bytes are matched as one line and that "bcd" then forms a
    // line of its own.
    const QByteArray longLine = QByteArray(RuleMatcher::kMaxLineBytes + 1, 'a') + "bcd\n";
    QTest::newRow("text, any case")
        << QList<Rule>{Text("Login:")} << QByteArray("x LOGIN: y login:")
        << QStringList{"0:LOGIN:", "0:login:"};
    QTest::newRow("text, match case") << QList<Rule>{Text("Login:", true)}
                                      << QByteArray("LOGIN: Login:") << QStringList{"0:Login:"};
    // Five a's give two firings, not four, because scanning resumes after the end of each match.
    QTest::newRow("text, matches do not overlap")
        << QList<Rule>{Text("aa")} << QByteArray("aaaaa") << QStringList{"0:aa", "0:aa"};
    // Text patterns are matched across line ends, while regular expressions only ever see one line
    // at a time.
    QTest::newRow("text with a line end in it")
        << QList<Rule>{Text("ok\r\n>")} << QByteArray("ok\r\nok\r\n>") << QStringList{"0:ok\r\n>"};
    QTest::newRow("hex") << QList<Rule>{Hex("1b 5b 41")} << QByteArray("a\x1b[Ab\x1b[A")
                         << QStringList{"0:\x1b[A", "0:\x1b[A"};
    // Hex patterns compare bytes exactly, while text patterns ignore case unless matchCase is set.
    QTest::newRow("hex matches case exactly")
        << QList<Rule>{Hex("41")} << QByteArray("aA") << QStringList{"0:A"};
    // A regex firing carries the line without its end; the trailing "T=3" has no line end yet, so
    // it never fires.
    QTest::newRow("regex per LF line")
        << QList<Rule>{Regex("^T=(\\d+)$")} << QByteArray("T=1\nT=x\nT=22\nT=3")
        << QStringList{"0:T=1|T=1", "0:T=22|T=22"};
    // CR LF counts as a single end, so "a\r\nb\r\n\r\n" holds exactly one empty line.
    QTest::newRow("regex per CR LF line, no empty line between")
        << QList<Rule>{Regex("^$")} << QByteArray("a\r\nb\r\n\r\n") << QStringList{"0:|"};
    // A lone CR ends a line too; "b3" at the end is unfinished and does not fire.
    QTest::newRow("regex per CR line") << QList<Rule>{Regex("b.")} << QByteArray("ab1\rab2\rb3")
                                       << QStringList{"0:b1|ab1", "0:b2|ab2"};
    // LF then CR is two line ends with an empty line between them, unlike CR then LF.
    QTest::newRow("regex, LF CR is two ends")
        << QList<Rule>{Regex("^$")} << QByteArray("a\n\rb\n") << QStringList{"0:|"};
    // Regular expressions ignore case by default, so "err(or)?" finds "ERROR", while rule 1, with
    // matchCase set, passes over "fail" and fires only on "Fail".
    QTest::newRow("regex, any case unless asked")
        << QList<Rule>{Regex("err(or)?"), Regex("Fail", true)} << QByteArray("ERROR fail\nFail\n")
        << QStringList{"0:ERROR|ERROR fail", "1:Fail|Fail"};
    QTest::newRow("regex, text before and after a literal it needs")
        << QList<Rule>{Regex("v=\\d+ ok"), Regex("x\\.y")}
        << QByteArray("v=12 ok\nv= ok\nx.y\nxzy\n")
        << QStringList{"0:v=12 ok|v=12 ok", "1:x.y|x.y"};
    QTest::newRow("regex, optional and alternative parts")
        << QList<Rule>{Regex("colou?r"), Regex("cat|dog"), Regex("a(bc)?d")}
        << QByteArray("color\ndog\nad\n") << QStringList{"0:color|color", "1:dog|dog", "2:ad|ad"};
    QTest::newRow("regex, escapes, counts and groups")
        << QList<Rule>{Regex("\\d{2}x"), Regex("x(\\.y)?z"), Regex("\\x41BC", true),
                       Regex("\\(q\\)")}
        << QByteArray("13x\nxz\nABC\n(q)\nq\n")
        << QStringList{"0:13x|13x", "1:xz|xz", "2:ABC|ABC", "3:(q)|(q)"};
    // An inline (?i) still ignores case although matchCase is set, and a lookahead is not part of
    // the match, so rule 4 fires with "zz" on the line "zz1".
    QTest::newRow("regex, groups of every kind")
        << QList<Rule>{Regex("a(?:b|c)d"), Regex("(?i)ABC", true),  Regex("x|(y)"),
                       Regex("(?<n>p)q"),  Regex("(?=.*1)zz(?!9)"), Regex("(*UCP)1$")}
        << QByteArray("acd\nabc\ny\npq\nzz1\n")
        << QStringList{"0:acd|acd", "1:abc|abc", "2:y|y", "3:pq|pq", "4:zz|zz1", "5:1|zz1"};
    // Case folding reaches beyond ASCII: the Kelvin sign folds to k and the long s folds to s.
    QTest::newRow("regex, any case beyond ASCII")
        << QList<Rule>{Regex("kelvin"), Regex("mass")} << QByteArray("\u212Aelvin ma\u017Fs\n")
        << QStringList{"0:\u212Aelvin|\u212Aelvin ma\u017Fs", "1:ma\u017Fs|\u212Aelvin ma\u017Fs"};
    QTest::newRow("regex, UTF-8 line")
        << QList<Rule>{Regex("°C$")} << QByteArray("21 °C\n") << QStringList{"0:°C|21 °C"};
    // The long-line row cannot be fed one byte at a time within the size limit below, so only the
    // whole feed and the two-piece feeds check it.
    QTest::newRow("a line too long is matched as it is and dropped")
        << QList<Rule>{Regex("^a+$"), Regex("^bcd$")} << longLine
        << QStringList{"0:" + QString(RuleMatcher::kMaxLineBytes + 1, 'a') + "|" +
                           QString(RuleMatcher::kMaxLineBytes + 1, 'a'),
                       "1:bcd|bcd"};
    // "bb" inside "abb" fires before the line's end is seen, so the text firing comes ahead of the
    // regex firing for that same line.
    QTest::newRow("firings in the order their matches end")
        << QList<Rule>{Regex("^a.*$"), Text("bb")} << QByteArray("abb\nbb")
        << QStringList{"1:bb", "0:abb|abb", "1:bb"};
    Rule badEscape = Text("a");
    badEscape.actions = {Send("root\\q")};
    Rule disabled = Text("a");
    disabled.enabled = false;
    // The disabled rule, the regex that does not compile and the bad hex pattern are skipped, yet
    // the firing keeps the rule's place in the list, 3.
    QTest::newRow("disabled and faulty rules never fire")
        << QList<Rule>{disabled, Regex("(a"), Hex("zz"), Text("a")} << QByteArray("(a\n")
        << QStringList{"3:a"};
}

void RulesTest::matches() {
    QFETCH(QList<Rule>, rules);
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);

    {
        RuleMatcher matcher(rules);
        QCOMPARE(Written(matcher.feed(stream, 0)), expected);
    }
    // The same firings whatever the pieces the bytes come in.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        RuleMatcher matcher(rules);
        // Every cut from 1 to size - 1 is tried, so each byte boundary, including one inside a CR
        // LF pair, gets split once.
        QList<RuleFiring> firings = matcher.feed(QByteArrayView(stream).first(cut), 0);
        firings += matcher.feed(QByteArrayView(stream).sliced(cut), 0);
        QVERIFY2(Written(firings) == expected, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
    // Feeding one byte at a time is limited to short streams, which leaves out the long-line row.
    if (stream.size() < 100) {
        RuleMatcher matcher(rules);
        QList<RuleFiring> firings;
        for (char c : stream)
            firings += matcher.feed(QByteArrayView(&c, 1), 0);
        QCOMPARE(Written(firings), expected);
    }
}

void RulesTest::onceAndInterval_data() {
    QTest::addColumn<bool>("once");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<QList<qint64>>("times"); // one "go" received at each
    QTest::addColumn<QList<int>>("fired");    // how many of those fired
    QTest::addColumn<int>("count");

    QTest::newRow("every time") << false << 0 << QList<qint64>{0, 0, 1} << QList<int>{1, 1, 1} << 3;
    QTest::newRow("once") << true << 0 << QList<qint64>{0, 5000, 99999} << QList<int>{1, 0, 0} << 1;
    // The interval is measured from the last firing: 1000 fires, 1050 and 1099 are held back, 1100
    // fires exactly 100 ms later, 1150 is held and 1250 fires.
    QTest::newRow("interval from the last firing")
        << false << 100 << QList<qint64>{1000, 1050, 1099, 1100, 1150, 1250}
        << QList<int>{1, 0, 0, 1, 0, 1} << 3;
    // With once set, the second match at 20 is held back even though the 10 ms interval has
    // passed.
    QTest::newRow("once beats interval")
        << true << 10 << QList<qint64>{0, 20} << QList<int>{1, 0} << 1;
}

void RulesTest::onceAndInterval() {
    QFETCH(bool, once);
    QFETCH(int, intervalMs);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, fired);
    QFETCH(int, count);

    for (const RuleMatchKind kind : {RuleMatchKind::Text, RuleMatchKind::RegularExpression}) {
        Rule rule = MakeRule(kind, QStringLiteral("go"));
        rule.once = once;
        rule.minIntervalMs = intervalMs;
        // "o" matches inside every "go"; placing it first makes the rule under test index 1 and
        // shows that limits apply per rule.
        Rule other = Text(QStringLiteral("o"));
        RuleMatcher matcher({other, rule});
        for (qsizetype i = 0; i < times.size(); ++i) {
            const QList<RuleFiring> firings = matcher.feed("go\n", times[i]);
            // A text firing has a null line, while a regex firing also carries its line "go", so
            // the expected firing differs by kind.
            QCOMPARE(firings.count(
                         RuleFiring{1, "go", kind == RuleMatchKind::Text ? QByteArray() : "go"}),
                     fired[i]);
        }
        // count reports firings that were made, not matches that were held back, so it equals the
        // sum of the fired column.
        QCOMPARE(matcher.count(1), count);
        QCOMPARE(matcher.count(0), times.size()); // the other rule is not held back
    }
}

void RulesTest::ownEchoDoesNotLoop_data() {
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<QByteArray>("answer"); // what the rule sends

    Rule text = Text("ping");
    text.actions = {Send("ping\r\n")};
    Rule regex = Regex("^AT.*$");
    regex.actions = {Send("AT+X\r")};
    Rule hex = Hex("05");
    // A hex send gives raw bytes, so the device echoes 05 06 back and the pattern 05 sees it.
    hex.actions = {Send("05 06", true)};
    Rule escaped = Text("root");
    escaped.actions = {Send("root\\r")}; // typed as the send line takes it: \r is CR
    QTest::newRow("text") << text << QByteArray("ping\r\n");
    QTest::newRow("escapes") << escaped << QByteArray("root\r");
    QTest::newRow("regex") << regex << QByteArray("AT+X\r");
    QTest::newRow("hex") << hex << QByteArray("\x05\x06");
}

void RulesTest::ownEchoDoesNotLoop() {
    QFETCH(Rule, rule);
    QFETCH(QByteArray, answer);
    // RuleActionBytes gives the bytes an action sends, with escapes and hex already decoded.
    QCOMPARE(RuleActionBytes(rule.actions.front()), answer);

    // A device that echoes everything: what a firing sends comes back, announced first.
    const auto rounds = [&](bool announce, QByteArray first) {
        RuleMatcher matcher({rule});
        int firings = 0;
        QByteArray received = first;
        for (int round = 0; round < 10 && !received.isEmpty(); ++round) {
            const QList<RuleFiring> fired = matcher.feed(received, round);
            received.clear();
            for (const RuleFiring& f : fired) {
                ++firings;
                const QByteArray sent = RuleActionBytes(rule.actions.front());
                if (announce)
                    matcher.expectEcho(sent);
                received += sent;
            }
        }
        return firings;
    };
    // With the echo announced, it is passed over, so only the first answer fires.
    QCOMPARE(rounds(true, answer), 1);
    QCOMPARE(rounds(false, answer), 10); // unannounced, the rule keeps answering itself

    // Echo that does not come: a byte that differs shows that what looked like its start was
    // the device's, and everything is received as if nothing had been announced.
    RuleMatcher matcher({rule});
    // The first byte of an announced echo is held without firing; a different byte after it, 01,
    // releases the held byte to matching, so firings equal those of a matcher that was never told.
    QCOMPARE(matcher.feed(answer, 0).size(), 1);
    matcher.expectEcho(answer);
    QCOMPARE(matcher.feed(answer.first(1), 0).size(), 0);
    RuleMatcher unannounced({rule});
    QCOMPARE(matcher.feed("\x01" + answer, 0).size(),
             unannounced.feed(answer.first(1) + "\x01" + answer, 0).size());

    // A device that does not echo, answered with bytes its next message starts with.
    Rule ping = Text("ping");
    ping.actions = {Send("pong")};
    RuleMatcher quiet({ping});
    QCOMPARE(quiet.feed("ping", 0).size(), 1);
    quiet.expectEcho("pong");
    QCOMPARE(quiet.feed("pi", 1).size(), 0);
    QCOMPARE(quiet.feed("ng", 2).size(), 1);
    // A device whose echo turns our CR into LF (or LF into CR) still echoes.
    Rule login = Text("root");
    login.actions = {Send("root\\r")};
    RuleMatcher translating({login});
    translating.expectEcho("root\r");
    QCOMPARE(translating.feed("root\n", 0).size(), 0);
    QCOMPARE(translating.feed("root", 1).size(), 1);

    // A line that never echoes while answers keep going to it holds a bounded echo, and what
    // was announced first is still passed over.
    RuleMatcher silent({ping});
    // The pending echo stops growing at kMaxEchoBytes, and four bytes received afterwards are
    // taken off the oldest part.
    for (int i = 0; i < 100000; ++i)
        silent.expectEcho("pong");
    QCOMPARE(silent.pendingEcho(), RuleMatcher::kMaxEchoBytes);
    QCOMPARE(silent.feed("pong", 0).size(), 0);
    QCOMPARE(silent.pendingEcho(), RuleMatcher::kMaxEchoBytes - 4);

    // Nothing matches across the echo that was passed over.
    RuleMatcher across({Text("ab")});
    QCOMPARE(across.feed("a", 0).size(), 0);
    across.expectEcho("X");
    QCOMPARE(across.feed("Xb", 0).size(), 0);
    QCOMPARE(across.feed("ab", 0).size(), 1);
}

void RulesTest::hexBytes_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("pairs with spaces") << "0d 0A ff" << true << QByteArray("\r\n\xff");
    QTest::newRow("run together") << "0D0a" << true << QByteArray("\r\n");
    QTest::newRow("spaces around") << "  41  " << true << QByteArray("A");
    // Every failure returns an empty array; a byte needs two digits, with no space and no 0x
    // prefix inside it, and spaces alone count as no bytes.
    QTest::newRow("odd count") << "0d0" << false << QByteArray();
    QTest::newRow("space inside a byte") << "0 d" << false << QByteArray();
    QTest::newRow("not hex") << "0x0d" << false << QByteArray();
    QTest::newRow("nothing") << " " << false << QByteArray();
}

void RulesTest::hexBytes() {
    QFETCH(QString, hex);
    QFETCH(bool, ok);
    QFETCH(QByteArray, bytes);
    // parsed starts as the opposite of the expected value, so the check shows that RuleHexBytes
    // sets it on success and on failure alike.
    bool parsed = !ok;
    QCOMPARE(RuleHexBytes(hex, &parsed), bytes);
    QCOMPARE(parsed, ok);
}

void RulesTest::problems_data() {
    QTest::addColumn<Rule>("rule");
    QTest::addColumn<QString>("problemHas"); // empty: no problem

    Rule noAction = Text("a");
    noAction.actions.clear();
    Rule badSend = Text("a");
    badSend.actions = {Send("zz", true)};
    Rule badEscape = Text("a");
    badEscape.actions = {Send("root\\q")};
    Rule disabled = Text("a");
    disabled.enabled = false;
    QTest::newRow("good text") << Text("a") << QString();
    QTest::newRow("good regex") << Regex("^a+$") << QString();
    // A disabled rule is reported as having no problem.
    QTest::newRow("disabled has none") << disabled << QString();
    QTest::newRow("nothing to find") << Text("") << "nothing to find";
    QTest::newRow("regex does not compile") << Regex("a(") << "does not compile";
    QTest::newRow("bad hex pattern") << Hex("0g") << "no hex";
    QTest::newRow("no action") << noAction << "no action";
    QTest::newRow("bad hex to send") << badSend << "no hex";
    QTest::newRow("bad escape to send") << badEscape << "escape";
}

void RulesTest::problems() {
    QFETCH(Rule, rule);
    QFETCH(QString, problemHas);
    // An empty result means no problem; otherwise only a telling part of the message is checked,
    // not its full wording.
    const QString problem = RuleProblem(rule);
    if (problemHas.isEmpty())
        QCOMPARE(problem, QString());
    else
        QVERIFY2(problem.contains(problemHas), qPrintable(problem));
}

// Sets every action kind and every field away from its default so that the round trip through
// serialized JSON text must keep each one, compared with Rule equality.
void RulesTest::jsonRoundTrip() {
    Rule a = Regex("^OK (\\d+)$", true);
    a.name = "answer";
    RuleAction send = Send("0d", true);
    send.target = "Modem";
    RuleAction mark;
    mark.kind = RuleActionKind::Mark;
    mark.text = "seen";
    RuleAction transfer;
    transfer.kind = RuleActionKind::StartTransfer;
    transfer.protocol = "ZMODEM";
    transfer.files = {"/tmp/a", "/tmp/b"};
    RuleAction log;
    log.kind = RuleActionKind::StartLog;
    log.files = {"/tmp/log.txt"};
    a.actions = {send,
                 mark,
                 transfer,
                 log,
                 RuleAction{RuleActionKind::Beep},
                 RuleAction{RuleActionKind::StopLog},
                 RuleAction{RuleActionKind::StopRepeat}};
    a.once = true;
    a.minIntervalMs = 250;
    a.enabled = false;
    const QList<Rule> rules{a, Hex("ff"), Text("x")};
    const QByteArray text = QJsonDocument(RulesToJson(rules)).toJson();
    QCOMPARE(RulesFromJson(QJsonDocument::fromJson(text).array()), rules);
}

void RulesTest::jsonBadEntries_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QList<Rule>>("expected");

    // plain is the default rule with only the pattern set; it is the result expected wherever
    // every other field is unusable.
    Rule plain;
    plain.pattern = "p";
    Rule withSend = plain;
    withSend.actions = {Send("hi")};
    // Input that is not an array gives no rules at all.
    QTest::newRow("not an array") << QByteArray(R"({"pattern":"p"})") << QList<Rule>{};
    QTest::newRow("entries without a string pattern are left out")
        << QByteArray(R"([1, "p", {"pattern": 3}, {}, {"pattern":"p"}])") << QList<Rule>{plain};
    // A field of the wrong type keeps its default and does not cost the rule itself.
    QTest::newRow("wrong kinds keep the defaults")
        << QByteArray(R"([{"pattern":"p","name":1,"match":"glob","matchCase":"yes","once":1,)"
                      R"("minIntervalMs":"5","enabled":null,"actions":{}}])")
        << QList<Rule>{plain};
    // A negative interval, a fractional one and one too large for the field all fall back to the
    // default.
    QTest::newRow("interval out of range or not whole")
        << QByteArray(R"([{"pattern":"p","minIntervalMs":-1},{"pattern":"p","minIntervalMs":1.5},)"
                      R"({"pattern":"p","minIntervalMs":1e12}])")
        << QList<Rule>{plain, plain, plain};
    // A non-object action, an unknown kind and a missing kind are each dropped; the last action
    // keeps its text and its one string file, while hex and target of the wrong type keep their
    // defaults.
    QTest::newRow("bad actions are left out one by one")
        << QByteArray(R"([{"pattern":"p","actions":[7,{"kind":"explode"},{"text":"a"},)"
                      R"({"kind":"send","text":"hi","hex":"no","files":["a",2],"target":5}]}])")
        << QList<Rule>{[&] {
               Rule r = withSend;
               r.actions[0].files = {"a"};
               return r;
           }()};
}

void RulesTest::jsonBadEntries() {
    QFETCH(QByteArray, json);
    QFETCH(QList<Rule>, expected);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // An object is passed when the document is not an array, so the non-array row reaches
    // RulesFromJson.
    QCOMPARE(RulesFromJson(document.isArray() ? QJsonValue(document.array())
                                              : QJsonValue(document.object())),
             expected);
}

QTEST_GUILESS_MAIN(RulesTest)
#include "tst_rules.moc"
