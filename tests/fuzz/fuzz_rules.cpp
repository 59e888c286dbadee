// Rules read from JSON and the bytes they watch: the input is the rules' JSON, a NUL byte, then
// the received bytes. What is read writes back to the same rules, and the firings are the same
// whether the bytes come at once or in two pieces cut anywhere. An announced echo (the bytes'
// own start, sometimes with its last byte changed) is passed over when the bytes begin with it,
// and costs nothing when they do not.

#include "automation/rules.h"
#include "fuzzcheck.h"

#include <QJsonDocument>

#include <cstdint>

namespace {

QList<RuleFiring> FeedAll(const QList<Rule>& rules, QByteArrayView bytes, qsizetype cut) {
    RuleMatcher matcher(rules);
    QList<RuleFiring> firings = matcher.feed(bytes.first(cut), 0);
    firings += matcher.feed(bytes.sliced(cut), 0);
    QList<qint64> counts(rules.size());
    for (const RuleFiring& f : firings) {
        FUZZ_CHECK(f.rule >= 0 && f.rule < rules.size());
        const Rule& rule = rules[f.rule];
        FUZZ_CHECK(rule.enabled && RuleProblem(rule).isEmpty());
        ++counts[f.rule];
        if (rule.match == RuleMatchKind::Hex) {
            bool ok = false;
            FUZZ_CHECK(f.matched == RuleHexBytes(rule.pattern, &ok));
        } else if (rule.match == RuleMatchKind::Text) {
            FUZZ_CHECK(f.matched.size() == rule.pattern.toUtf8().size());
        } else {
            FUZZ_CHECK(f.line.size() <= RuleMatcher::kMaxLineBytes + 1);
        }
    }
    for (int i = 0; i < int(rules.size()); ++i) {
        FUZZ_CHECK(matcher.count(i) == counts[i]);
        if (rules[i].once)
            FUZZ_CHECK(counts[i] <= 1);
    }
    return firings;
}

// What a matcher that announced `echo` fires on `bytes`, against a matcher that announced
// nothing: the echo's bytes are passed over when the bytes begin with it (a line end echoing
// as either line end), nothing fires while they could still be the echo, and otherwise
// everything is received as if nothing had been announced.
void CheckEcho(const QList<Rule>& rules, QByteArrayView bytes) {
    QByteArray echo = bytes.first(qMin<qsizetype>(uint8_t(bytes.front()) % 9, bytes.size()))
                          .toByteArray();
    if (bytes.size() > 1 && (uint8_t(bytes[1]) & 1) && !echo.isEmpty())
        echo.back() = char(echo.back() ^ 0x20);
    const auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
    qsizetype echoed = 0;
    while (echoed < bytes.size() && echoed < echo.size() &&
           (bytes[echoed] == echo[echoed] || (lineEnd(bytes[echoed]) && lineEnd(echo[echoed]))))
        ++echoed;
    RuleMatcher announced(rules);
    announced.expectEcho(echo);
    const QList<RuleFiring> got = announced.feed(bytes, 0);
    RuleMatcher plain(rules);
    if (echoed == echo.size())
        FUZZ_CHECK(got == plain.feed(bytes.sliced(echoed), 0));
    else if (echoed == bytes.size())
        FUZZ_CHECK(got.isEmpty());
    else
        FUZZ_CHECK(got == plain.feed(bytes, 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype nul = input.indexOf('\0');
    const QByteArrayView json = nul < 0 ? input : input.first(nul);
    const QByteArrayView bytes = nul < 0 ? QByteArrayView() : input.sliced(nul + 1);

    const QList<Rule> rules = RulesFromJson(QJsonDocument::fromJson(json.toByteArray()).array());
    const QList<Rule> again = RulesFromJson(RulesToJson(rules));
    FUZZ_CHECK(again == rules);
    if (rules.size() > 64)
        return 0;

    const QList<RuleFiring> whole = FeedAll(rules, bytes, 0);
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(uint8_t(bytes.front())) % bytes.size();
    FUZZ_CHECK(FeedAll(rules, bytes, cut) == whole);
    if (!bytes.isEmpty())
        CheckEcho(rules, bytes);
    return 0;
}
