#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What a rule looks for in the received bytes.
enum class RuleMatchKind {
    Text,              // the pattern's UTF-8 bytes anywhere in the stream
    RegularExpression, // the pattern on each received line
    Hex,               // the bytes the pattern writes in hex ("0d 0a", "0D0A") anywhere
};

// What a rule does when it fires.
enum class RuleActionKind {
    Send, // text (or hex when `hex`) to `target`, or to this terminal when empty
    Mark, // a mark line with `text`
    Beep,
    StartLog, // to files.value(0)
    StopLog,
    StartTransfer, // `protocol`, sending `files` (receiving when files is empty)
    StopRepeat,
};

struct RuleAction {
    RuleActionKind kind = RuleActionKind::Send;
    QString text;
    bool hex = false;
    QString target;
    QStringList files;
    QString protocol;

    bool operator==(const RuleAction& o) const {
        return kind == o.kind && text == o.text && hex == o.hex && target == o.target &&
               files == o.files && protocol == o.protocol;
    }
};

struct Rule {
    QString name;
    RuleMatchKind match = RuleMatchKind::Text;
    QString pattern;
    bool matchCase = false; // Text: ASCII letters only; RegularExpression: all
    QList<RuleAction> actions;
    bool once = false;     // fires at most once per RuleMatcher
    int minIntervalMs = 0; // no second firing sooner than this after the last one
    bool enabled = true;

    bool operator==(const Rule& o) const {
        return name == o.name && match == o.match && pattern == o.pattern &&
               matchCase == o.matchCase && actions == o.actions && once == o.once &&
               minIntervalMs == o.minIntervalMs && enabled == o.enabled;
    }
};

// The bytes that hex text writes: pairs of hex digits, spaces between bytes allowed. Sets *ok
// to false (and gives nothing) for anything else, an odd digit count or no byte at all.
QByteArray RuleHexBytes(const QString& hex, bool* ok);
// The bytes a Send action puts on the line: its text as the send line reads it (the code page,
// with the escapes \r \n \t \\ \xNN), or its hex bytes.
QByteArray RuleActionBytes(const RuleAction& action);

// Why `rule` never fires: nothing to find, a regular expression that does not compile
// (QRegularExpression's error and where), bad hex (in the pattern or a Send action), a Send
// action's text with a bad escape, no action.
// Empty when it can fire (a disabled rule can still have no problem).
QString RuleProblem(const Rule& rule);

// The rules as JSON: an array of {"name", "match" ("text" | "regex" | "hex"), "pattern",
// "matchCase", "actions": [{"kind" ("send" | "mark" | "beep" | "startLog" | "stopLog" |
// "startTransfer" | "stopRepeat"), "text", "hex", "target", "files", "protocol"}], "once",
// "minIntervalMs", "enabled"}.
QJsonArray RulesToJson(const QList<Rule>& rules);
// The rules of a JSON array, in order. An entry that is no object or has no string pattern is
// left out, and so is an action that is no object or has no known kind; within an entry,
// unknown keys and values of the wrong kind are passed over one by one, the rule keeping its
// default there. A rule with a problem is kept (RuleProblem tells).
QList<Rule> RulesFromJson(const QJsonValue& value);

// One firing of a rule.
struct RuleFiring {
    int rule = -1;      // index in the list the matcher was made from
    QByteArray matched; // the bytes that matched
    QByteArray line;    // RegularExpression rules: the whole line, without its end

    bool operator==(const RuleFiring& o) const {
        return rule == o.rule && matched == o.matched && line == o.line;
    }
};

// Runs a list of rules over the received bytes of one terminal, fed in pieces as they come.
//
// Text and hex rules match anywhere in the stream, also across the boundary of two pieces;
// matches of one rule do not overlap. Regular expressions match whole lines: a line ends at LF
// or CR (CR LF is one end); a line that grows past kMaxLineBytes without an end is matched as
// it is and dropped, its rest starting the next line. Rules that are disabled or have a problem
// never fire.
//
// Our own echo: bytes that a firing rule sends to this terminal can come straight back (a
// device or a line that echoes). The owner announces them with expectEcho() when it sends
// them; received bytes that continue the announced ones are then passed over, so a rule that
// answers its own pattern does not fire on its own answer again (a line end counts as the echo
// of either line end). The first received byte that differs ends the wait for the rest of the
// echo, and what was taken for its start is received as usual after all: a device that does
// not echo loses nothing.
class RuleMatcher {
public:
    static constexpr qsizetype kMaxLineBytes = 4096;
    // Announced echo held at most: a line that never echoes must not make it grow for ever.
    // What is announced beyond it is not waited for.
    static constexpr qsizetype kMaxEchoBytes = 64 * 1024;

    explicit RuleMatcher(const QList<Rule>& rules);
    ~RuleMatcher();
    RuleMatcher(const RuleMatcher&) = delete;
    RuleMatcher& operator=(const RuleMatcher&) = delete;

    // The rules that fire on `bytes` received at `nowMs` (a monotonic clock), in the order their
    // matches end in the stream. `once` and `minIntervalMs` are kept here: a match that they
    // hold back is no firing.
    QList<RuleFiring> feed(QByteArrayView bytes, qint64 nowMs);
    // Announces bytes we sent that may come back (see the class comment).
    void expectEcho(QByteArrayView sent);
    // Announced echo not received yet.
    qsizetype pendingEcho() const { return m_echo.size(); }
    // How often rule `index` has fired.
    qint64 count(int index) const;
    int ruleCount() const;

private:
    struct Compiled;
    struct Found; // a firing and the stream offset where its match ends
    void feedStream(QByteArrayView bytes, qint64 nowMs, std::vector<Found>* found);
    void feedLines(QByteArrayView bytes, qint64 nowMs, std::vector<Found>* found);
    void matchLine(QByteArrayView line, qint64 end, qint64 nowMs, std::vector<Found>* found);
    bool mayFire(Compiled& rule, qint64 nowMs);

    std::vector<std::unique_ptr<Compiled>> m_rules;
    bool m_anyStream = false;
    bool m_anyFolded = false;
    bool m_anyLine = false;
    qsizetype m_keep = 0;   // bytes of stream tail a match across pieces can need
    QByteArray m_tail;      // the last m_keep stream bytes
    qint64 m_streamEnd = 0; // stream bytes seen so far
    QByteArray m_window;    // reused: tail + piece
    QByteArray m_folded;    // reused: m_window with ASCII letters lowered
    QByteArray m_line;      // the line so far
    bool m_afterCr = false;
    QByteArray m_echo;     // announced echo not yet received
    QByteArray m_echoSeen; // received bytes that continue the announced echo so far
};
