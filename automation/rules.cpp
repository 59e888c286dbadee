/*
 * Checks, stores as JSON and runs automation rules that watch received bytes and report where a
 * pattern appears. RuleProblem decides whether a rule can run, RulesToJson and RulesFromJson save
 * and load rules, and the RuleMatcher constructor compiles them, making only enabled rules without
 * a problem live. feed first passes over the echo of bytes announced by expectEcho. It then hands
 * the rest of each chunk to two matchers: text and hex rules search the raw stream across chunk
 * boundaries, while regular-expression rules run on whole lines. Firings come back ordered by
 * where their match ends, after each rule's once and minimum-interval limits.
 */
#include "automation/rules.h"
#include "text/viewformat.h"

#include <QByteArrayMatcher>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Both tables are indexed by enum value in both directions: RulesToJson writes names[int(kind)]
// and RulesFromJson casts the index back. Each table must therefore follow its enum's declaration
// order, and its strings are the stored JSON names.
const char* const kMatchNames[] = {"text", "regex", "hex"};
const char* const kActionNames[] = {"send",    "mark",          "beep",      "startLog",
                                    "stopLog", "startTransfer", "stopRepeat"};

int HexDigit(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Lowers ASCII letters only. Every other byte passes unchanged, UTF-8 bytes included, so
// case-insensitive text rules fold only ASCII letters.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}

// The output always has the input's length, so an offset found in the lowered copy also indexes
// the original bytes, as feedStream relies on.
void LowerInto(QByteArrayView from, QByteArray* to) {
    to->resize(from.size());
    char* out = to->data();
    for (qsizetype i = 0; i < from.size(); ++i)
        out[i] = Lower(from[i]);
}

// With matchCase off, the regular expression is case-insensitive.
QRegularExpression::PatternOptions RegexOptions(const Rule& rule) {
    return rule.matchCase ? QRegularExpression::NoPatternOption
                          : QRegularExpression::CaseInsensitiveOption;
}

// Only these unescaped bytes count as literal in RequiredLiteral. Every other unescaped byte,
// including metacharacters and all non-ASCII bytes, ends a run.
bool IsPlainAscii(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-' || c == ':' || c == '=' || c == ',' || c == '/' || c == '@' ||
           c == '#' || c == '%' || c == '<' || c == '>' || c == '!' || c == '"' || c == '\'' ||
           c == ';' || c == '&' || c == '~' || c == '`';
}

// The longest run of literal bytes that every match of `pattern` holds, or nothing when that is
// not plain to see. Conservative: alternatives outside groups, inline options, quoting or an
// escape that is not a plain class give nothing, and only bytes outside groups, classes and counts
// count; a byte followed by a quantifier that allows zero of it ends the run without it. When the
// case does not matter, k and s end a run too (they also match the Kelvin sign and the long s).
QByteArray RequiredLiteral(const QString& pattern, bool anyCase) {
    // Examples: "colou?r" gives "colo", because the optional u ends the run without it. "ab+c"
    // gives "ab", because b is kept and then the run ends. With anyCase, "Status" gives "tatu",
    // and "a|b" gives nothing.
    const QByteArray p = pattern.toUtf8();
    QByteArray best;
    QByteArray run;
    const auto endRun = [&] {
        if (run.size() > best.size())
            best = run;
        run.clear();
    };
    // Counts open groups. Bytes inside any group never join a run, since the group may be optional
    // or repeated.
    int depth = 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
        char c = p[i];
        bool literal = false;
        if (c == '\\') {
            if (i + 1 >= p.size())
                return {};
            // A letter or digit escape is allowed only when it is one of these classes or
            // assertions, and then it just ends the run; any other, such as a backreference, makes
            // the function give up. An escaped punctuation byte stands for itself.
            const char e = p[++i];
            if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) {
                if (!QByteArrayView("dDwWsSbBAzZGhHvVRN").contains(e))
                    return {};
            } else {
                c = e;
                literal = depth == 0;
            }
        } else if (c == '[') {
            // Skip the class: ']' first in it is a member; escapes inside pass their byte.
            ++i;
            if (i < p.size() && p[i] == '^')
                ++i;
            if (i < p.size() && p[i] == ']')
                ++i;
            while (i < p.size() && p[i] != ']') {
                if (p[i] == '\\')
                    ++i;
                ++i;
            }
            // A class with no closing bracket makes the function give up.
            if (i >= p.size())
                return {};
        } else if (c == '{') {
            // A count such as {2,3} is skipped whole. The byte before it was already left out of
            // its run by the next-byte check below.
            while (i < p.size() && p[i] != '}')
                ++i;
        } else if (c == '(') {
            // Plain, non-capturing, named groups and lookarounds hold nothing the bytes around
            // them need; anything else (options, conditions, verbs) may change those.
            const QByteArrayView rest = QByteArrayView(p).sliced(i + 1);
            if (rest.startsWith("*") ||
                (rest.startsWith("?") && !rest.startsWith("?:") && !rest.startsWith("?=") &&
                 !rest.startsWith("?!") && !rest.startsWith("?<") && !rest.startsWith("?P<")))
                return {};
            ++depth;
        } else if (c == '|' && depth == 0) {
            // A top-level alternative means no byte is needed by every match.
            return {};
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && IsPlainAscii(c)) {
            // In any-case mode k and s end the run; every other plain byte at top level extends
            // it.
            literal = !(anyCase && (Lower(c) == 'k' || Lower(c) == 's'));
        }
        if (!literal) {
            endRun();
            continue;
        }
        const char next = i + 1 < p.size() ? p[i + 1] : '\0';
        // A byte followed by ?, * or { may occur zero times, so it is left out of the run. A byte
        // followed by + is needed at least once, so it is kept, but the run then ends because its
        // repeats can sit between it and what follows.
        if (next == '?' || next == '*' || next == '{') {
            endRun();
            continue;
        }
        run.append(c);
        if (next == '+')
            endRun();
    }
    endRun();
    return best;
}

} // namespace

// Pairs of hex digits become bytes, and whitespace may sit between pairs but not inside one. "0A
// ff" gives 0A FF. "0 A", "0A F", "0G", "" and only spaces all give *ok false and an empty result.
QByteArray RuleHexBytes(const QString& hex, bool* ok) {
    QByteArray bytes;
    int high = -1;
    for (const QChar c : hex) {
        if (c.isSpace()) {
            // A space after a lone digit splits a pair. Parsing stops with high still set, which
            // makes *ok false.
            if (high >= 0)
                break;
            continue;
        }
        const int d = HexDigit(c);
        if (d < 0) {
            // -2 marks a bad digit: it is neither -1 nor a half pair, so *ok becomes false.
            high = -2;
            break;
        }
        if (high < 0) {
            high = d;
        } else {
            bytes.append(char(high * 16 + d));
            high = -1;
        }
    }
    *ok = high == -1 && !bytes.isEmpty();
    return *ok ? bytes : QByteArray();
}

// Plain text is turned into bytes the way the send line does in Text mode. Hex text that does not
// parse gives empty bytes, and RuleProblem reports such an action.
QByteArray RuleActionBytes(const RuleAction& action) {
    if (!action.hex)
        return ParseSendLine(action.text, SendLineMode::Text).bytes;
    bool ok = false;
    return RuleHexBytes(action.text, &ok);
}

// Checks run in this order and only the first problem is returned: an empty pattern, a regular
// expression that does not compile, a hex pattern that does not parse, no actions, then each send
// action's text. An empty result is exactly what the RuleMatcher constructor requires for a live
// rule.
QString RuleProblem(const Rule& rule) {
    if (rule.pattern.isEmpty())
        return QStringLiteral("The rule has nothing to find.");
    if (rule.match == RuleMatchKind::RegularExpression) {
        const QRegularExpression regex(rule.pattern, RegexOptions(rule));
        if (!regex.isValid())
            return QStringLiteral("The regular expression does not compile: %1 at %2.")
                .arg(regex.errorString())
                .arg(regex.patternErrorOffset());
    }
    // ok stays true for text and regex rules, which skip the hex check.
    bool ok = true;
    if (rule.match == RuleMatchKind::Hex)
        RuleHexBytes(rule.pattern, &ok);
    if (!ok)
        return QStringLiteral("The pattern is no hex bytes.");
    if (rule.actions.isEmpty())
        return QStringLiteral("The rule has no action.");
    for (const RuleAction& action : rule.actions) {
        if (action.kind == RuleActionKind::Send && action.hex) {
            RuleHexBytes(action.text, &ok);
            if (!ok)
                return QStringLiteral("A send action's text is no hex bytes.");
        } else if (action.kind == RuleActionKind::Send) {
            const SendLineResult text = ParseSendLine(action.text, SendLineMode::Text);
            if (!text.ok())
                return QStringLiteral("A send action's text cannot be sent: %1.")
                    .arg(text.errorMessage);
        }
    }
    return {};
}

// Every field of every rule and action is written, defaults included, with enums stored as their
// names.
QJsonArray RulesToJson(const QList<Rule>& rules) {
    QJsonArray array;
    for (const Rule& rule : rules) {
        QJsonArray actions;
        for (const RuleAction& action : rule.actions) {
            actions.append(QJsonObject{
                {QStringLiteral("kind"), QLatin1String(kActionNames[int(action.kind)])},
                {QStringLiteral("text"), action.text},
                {QStringLiteral("hex"), action.hex},
                {QStringLiteral("target"), action.target},
                {QStringLiteral("files"), QJsonArray::fromStringList(action.files)},
                {QStringLiteral("protocol"), action.protocol},
            });
        }
        array.append(QJsonObject{
            {QStringLiteral("name"), rule.name},
            {QStringLiteral("match"), QLatin1String(kMatchNames[int(rule.match)])},
            {QStringLiteral("pattern"), rule.pattern},
            {QStringLiteral("matchCase"), rule.matchCase},
            {QStringLiteral("actions"), actions},
            {QStringLiteral("once"), rule.once},
            {QStringLiteral("minIntervalMs"), rule.minIntervalMs},
            {QStringLiteral("enabled"), rule.enabled},
        });
    }
    return array;
}

namespace {

template <typename Names> int IndexOf(const Names& names, const QJsonValue& value) {
    if (!value.isString())
        return -1;
    const QString s = value.toString();
    for (int i = 0; i < int(std::size(names)); ++i) {
        if (s == QLatin1String(names[i]))
            return i;
    }
    return -1;
}

void TakeBool(const QJsonObject& object, const char* key, bool* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isBool())
        *field = v.toBool();
}

void TakeString(const QJsonObject& object, const char* key, QString* field) {
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isString())
        *field = v.toString();
}

} // namespace

// Loading is lenient. An entry without a string pattern is dropped, and a missing or wrong-typed
// field keeps Rule's default. An unknown match name keeps the default match, and an action with an
// unknown kind is dropped while the rest of its rule is kept.
QList<Rule> RulesFromJson(const QJsonValue& value) {
    QList<Rule> rules;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& entry : array) {
        const QJsonObject object = entry.toObject();
        const QJsonValue pattern = object.value(QStringLiteral("pattern"));
        if (!pattern.isString())
            continue;
        Rule rule;
        rule.pattern = pattern.toString();
        TakeString(object, "name", &rule.name);
        const int match = IndexOf(kMatchNames, object.value(QStringLiteral("match")));
        if (match >= 0)
            rule.match = RuleMatchKind(match);
        TakeBool(object, "matchCase", &rule.matchCase);
        TakeBool(object, "once", &rule.once);
        TakeBool(object, "enabled", &rule.enabled);
        const QJsonValue interval = object.value(QStringLiteral("minIntervalMs"));
        // minIntervalMs must be a whole number from 0 to 1e9: 250 is taken, while 2.5, -1 or 3e9
        // leave the default.
        if (interval.isDouble() && interval.toDouble() >= 0 && interval.toDouble() <= 1e9 &&
            interval.toDouble() == double(interval.toInt()))
            rule.minIntervalMs = interval.toInt();
        const QJsonArray actions = object.value(QStringLiteral("actions")).toArray();
        for (const QJsonValue& a : actions) {
            const QJsonObject o = a.toObject();
            const int kind = IndexOf(kActionNames, o.value(QStringLiteral("kind")));
            if (kind < 0)
                continue;
            RuleAction action;
            action.kind = RuleActionKind(kind);
            TakeString(o, "text", &action.text);
            TakeBool(o, "hex", &action.hex);
            TakeString(o, "target", &action.target);
            TakeString(o, "protocol", &action.protocol);
            const QJsonValue files = o.value(QStringLiteral("files"));
            if (files.isArray()) {
                // Non-string file names are skipped one by one; the action itself is kept.
                for (const QJsonValue& f : files.toArray()) {
                    if (f.isString())
                        action.files.append(f.toString());
                }
            }
            rule.actions.append(action);
        }
        rules.append(rule);
    }
    return rules;
}

// One entry exists per input rule, live or not, so index keeps the rule's position for firings and
// count(). fired and lastFiredMs drive once and minIntervalMs in mayFire, and count is the number
// of firings reported.
struct RuleMatcher::Compiled {
    int index = 0;
    bool live = false;
    RuleMatchKind match = RuleMatchKind::Text;
    bool folded = false; // stream rules: matched on lowered bytes
    QByteArray needle;   // stream rules: the bytes; regex rules: a literal every match holds
    QByteArrayMatcher matcher;
    QRegularExpression regex;
    qint64 matchedUpTo = 0; // stream offset where this rule's last match ended
    bool once = false;
    int minIntervalMs = 0;
    bool fired = false;
    qint64 lastFiredMs = 0;
    qint64 count = 0;
};

// A firing together with the stream offset just past its match, which is the key feed orders
// firings by.
struct RuleMatcher::Found {
    qint64 end;
    RuleFiring firing;
};

// m_keep ends up as the longest stream needle minus one. That many bytes are kept between chunks
// so a match split across two chunks is still found: a 5-byte needle keeps 4.
RuleMatcher::RuleMatcher(const QList<Rule>& rules) {
    for (int i = 0; i < int(rules.size()); ++i) {
        const Rule& rule = rules[i];
        auto c = std::make_unique<Compiled>();
        c->index = i;
        c->match = rule.match;
        c->once = rule.once;
        c->minIntervalMs = rule.minIntervalMs;
        // A rule that is not live keeps only its index and settings, is never matched and keeps a
        // count of 0.
        c->live = rule.enabled && RuleProblem(rule).isEmpty();
        if (c->live) {
            bool ok = true;
            switch (rule.match) {
            case RuleMatchKind::Text:
                c->folded = !rule.matchCase;
                c->needle = rule.pattern.toUtf8();
                if (c->folded)
                    LowerInto(c->needle, &c->needle);
                break;
            case RuleMatchKind::Hex:
                c->needle = RuleHexBytes(rule.pattern, &ok);
                break;
            case RuleMatchKind::RegularExpression:
                c->regex = QRegularExpression(rule.pattern, RegexOptions(rule));
                c->regex.optimize();
                // A regex rule's needle only filters lines: a line without it cannot match, so the
                // expression is not run on it. An empty needle means every line is tried.
                c->needle = RequiredLiteral(rule.pattern, !rule.matchCase);
                c->folded = !rule.matchCase;
                if (c->folded)
                    LowerInto(c->needle, &c->needle);
                m_anyLine = true;
                break;
            }
            c->matcher.setPattern(c->needle);
            // Only stream rules set m_keep, because regex rules match whole lines and need no
            // tail.
            if (rule.match != RuleMatchKind::RegularExpression) {
                m_anyStream = true;
                m_keep = std::max(m_keep, c->needle.size() - 1);
            }
            if (c->folded)
                m_anyFolded = true;
        }
        m_rules.push_back(std::move(c));
    }
}

RuleMatcher::~RuleMatcher() = default;

int RuleMatcher::ruleCount() const {
    return int(m_rules.size());
}

qint64 RuleMatcher::count(int index) const {
    // An index out of range gives 0.
    return index >= 0 && index < int(m_rules.size()) ? m_rules[size_t(index)]->count : 0;
}

namespace {

// A received byte that echoes one we sent: the same byte, or a line end for a line end (a line
// may turn CR into LF and back).
bool EchoesAs(char received, char sent) {
    const auto lineEnd = [](char c) { return c == '\r' || c == '\n'; };
    return received == sent || (lineEnd(received) && lineEnd(sent));
}

} // namespace

void RuleMatcher::expectEcho(QByteArrayView sent) {
    // What was taken for the echo so far counts too: it is held until the echo ends.
    const qsizetype room = kMaxEchoBytes - m_echo.size() - m_echoSeen.size();
    // The pending echo and the part already matched stay together within kMaxEchoBytes. With 10
    // bytes of room left, a 25-byte send queues only its first 10.
    m_echo.append(sent.first(std::clamp<qsizetype>(room, 0, sent.size())));
}

// A once rule fires at most once. With minIntervalMs, a firing sooner than that after the last one
// is refused: with interval 1000 and the last firing at 5000, a match at 5600 is dropped and one
// at 6000 fires. A refused match does not move lastFiredMs.
bool RuleMatcher::mayFire(Compiled& rule, qint64 nowMs) {
    if (rule.once && rule.fired)
        return false;
    if (rule.fired && rule.minIntervalMs > 0 && nowMs - rule.lastFiredMs < rule.minIntervalMs)
        return false;
    rule.fired = true;
    rule.lastFiredMs = nowMs;
    ++rule.count;
    return true;
}

QList<RuleFiring> RuleMatcher::feed(QByteArrayView bytes, qint64 nowMs) {
    std::vector<Found> found;
    // What continues our announced echo is passed over. A byte that differs shows that what
    // looked like the echo's start was the device's own: that is received as usual after all.
    QByteArray replay;
    // There are three cases. If the whole pending echo arrived, it is dropped and the rest is
    // matched. If the chunk ends inside the echo, its bytes are held in m_echoSeen. If a byte
    // differs, the held bytes and the whole chunk are matched as device data. Example: with "AT\r"
    // pending, the chunk "AT\nOK" matches only "OK", and the chunk "AX" is matched in full.
    if (!m_echo.isEmpty()) {
        qsizetype echoed = 0;
        while (echoed < bytes.size() && echoed < m_echo.size() &&
               EchoesAs(bytes[echoed], m_echo[echoed]))
            ++echoed;
        if (echoed == m_echo.size()) {
            m_echo.clear();
            m_echoSeen.clear();
            m_tail.clear(); // no match spans our echo
            bytes = bytes.sliced(echoed);
        } else if (echoed == bytes.size()) {
            m_echo.remove(0, echoed);
            m_echoSeen.append(bytes.data(), bytes.size());
            bytes = {};
        } else {
            // replay is declared outside this block so the bytes view into it stays valid for the
            // rest of feed.
            replay = m_echoSeen;
            replay.append(bytes.data(), bytes.size());
            m_echo.clear();
            m_echoSeen.clear();
            bytes = replay;
        }
    }
    if (!bytes.isEmpty()) {
        if (m_anyStream)
            feedStream(bytes, nowMs, &found);
        if (m_anyLine)
            feedLines(bytes, nowMs, &found);
        // m_streamEnd grows only by the bytes that were matched, so passed-over echo bytes are not
        // part of stream offsets.
        m_streamEnd += bytes.size();
    }
    // A stable sort by end offset merges stream and line firings into stream order. Firings with
    // the same end keep the order they were found in: stream rules first, then line rules, each in
    // rule order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.end < b.end; });
    QList<RuleFiring> firings;
    firings.reserve(qsizetype(found.size()));
    for (Found& f : found)
        firings.append(std::move(f.firing));
    return firings;
}

// The window is the kept tail followed by the new chunk. windowStart is the stream offset of the
// window's first byte, so windowStart plus a window index is a stream offset.
void RuleMatcher::feedStream(QByteArrayView bytes, qint64 nowMs, std::vector<Found>* found) {
    m_window = m_tail;
    m_window.append(bytes.data(), bytes.size());
    const qint64 windowStart = m_streamEnd - m_tail.size();
    if (m_anyFolded)
        LowerInto(m_window, &m_folded);
    for (auto& c : m_rules) {
        if (!c->live || c->match == RuleMatchKind::RegularExpression)
            continue;
        // Folded rules search the lowered copy, which has the same length, so at and n also locate
        // the original bytes in m_window.
        const QByteArray& hay = c->folded ? m_folded : m_window;
        const qsizetype n = c->needle.size();
        // Only matches that reach into the new bytes are new; none overlaps the one before.
        qsizetype from = std::max<qsizetype>(0, m_tail.size() - (n - 1));
        // With a 4-byte tail and a 3-byte needle, the search starts at 2: that is the earliest
        // start whose match reaches the first new byte at 4. matchedUpTo then moves the start past
        // this rule's previous match.
        from = std::max<qsizetype>(from, qsizetype(c->matchedUpTo - windowStart));
        for (;;) {
            const qsizetype at = c->matcher.indexIn(hay, from);
            if (at < 0)
                break;
            // Matches do not overlap: "aa" is found once in "aaa" and twice in "aaaa".
            from = at + n;
            c->matchedUpTo = windowStart + from;
            // matchedUpTo moves even when mayFire refuses, so a refused match is not found again
            // from the tail in the next chunk.
            if (mayFire(*c, nowMs))
                found->push_back({windowStart + from, {c->index, m_window.mid(at, n), {}}});
        }
    }
    // Keeps the last m_keep bytes, or the whole window when it is shorter, for the next chunk.
    m_tail = m_window.right(m_keep);
}

// Lines end at CR, LF or CR LF, and a CR LF split across two chunks still counts as one end
// through m_afterCr. A line without its end yet is held in m_line until the end arrives.
void RuleMatcher::feedLines(QByteArrayView bytes, qint64 nowMs, std::vector<Found>* found) {
    qsizetype i = 0;
    // bytes is not empty here, because feed calls this only for a non-empty chunk.
    if (m_afterCr && bytes.front() == '\n')
        ++i;
    m_afterCr = false;
    while (i < bytes.size()) {
        qsizetype end = i;
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r')
            ++end;
        // A line that reaches kMaxLineBytes + 1 bytes without an end is matched at that length and
        // cleared, and its remaining bytes start a new line.
        const qsizetype room = kMaxLineBytes + 1 - m_line.size();
        if (end - i >= room) {
            // Too long without an end: matched as it is and dropped.
            m_line.append(bytes.data() + i, room);
            i += room;
            matchLine(m_line, m_streamEnd + i, nowMs, found);
            m_line.clear();
            continue;
        }
        if (end == bytes.size()) {
            m_line.append(bytes.data() + i, end - i);
            break;
        }
        const bool cr = bytes[end] == '\r';
        // A line lying wholly in this chunk is matched in place without copying, while one begun
        // in an earlier chunk is completed in m_line first. The end offset includes the line-end
        // byte.
        if (m_line.isEmpty()) {
            matchLine(bytes.sliced(i, end - i), m_streamEnd + end + 1, nowMs, found);
        } else {
            m_line.append(bytes.data() + i, end - i);
            matchLine(m_line, m_streamEnd + end + 1, nowMs, found);
            m_line.clear();
        }
        i = end + 1;
        // A CR as the chunk's last byte may be the first half of CR LF, so m_afterCr makes the
        // next chunk skip a leading LF.
        if (cr) {
            if (i == bytes.size())
                m_afterCr = true;
            else if (bytes[i] == '\n')
                ++i;
        }
    }
}

// Cheap steps come first: the literal filter, then the once check, and only then UTF-8 decoding
// and the regex. The line is lowered at most once, into the shared m_folded (feedStream has
// finished with it by now), and decoded at most once, only if some rule gets that far.
void RuleMatcher::matchLine(QByteArrayView line, qint64 end, qint64 nowMs,
                            std::vector<Found>* found) {
    bool lowered = false;
    bool decoded = false;
    QString text;
    for (auto& c : m_rules) {
        if (!c->live || c->match != RuleMatchKind::RegularExpression)
            continue;
        if (!c->needle.isEmpty()) {
            if (c->folded) {
                if (!lowered) {
                    LowerInto(line, &m_folded);
                    lowered = true;
                }
                if (c->matcher.indexIn(m_folded) < 0)
                    continue;
            } else if (c->matcher.indexIn(line) < 0) {
                continue;
            }
        }
        // A spent once rule is skipped before decoding and matching.
        if (c->once && c->fired)
            continue;
        if (!decoded) {
            text = QString::fromUtf8(line);
            decoded = true;
        }
        // Only the first match in the line is taken, so each rule fires at most once per line. The
        // firing holds the matched text re-encoded as UTF-8 and the whole line's bytes.
        const QRegularExpressionMatch m = c->regex.match(text);
        if (m.hasMatch() && mayFire(*c, nowMs))
            found->push_back({end,
                              {c->index, m.captured(0).toUtf8(),
                               QByteArray(line.data() ? line.data() : "", line.size())}});
    }
}
