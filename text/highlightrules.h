#pragma once

#include "text/scrollbacksearch.h"

#include <QByteArrayView>
#include <QColor>
#include <QJsonArray>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

// A rule that colours what it finds in console lines: text or a regular expression (matched
// as find matches them, see LineMatcher), a colour, and whether a match colours the whole line.
struct HighlightRule {
    QString pattern;
    bool regularExpression = false;
    bool matchCase = false;
    QColor color = QColor(0xFF, 0xD7, 0x00);
    bool wholeLine = false;

    bool operator==(const HighlightRule& o) const {
        return pattern == o.pattern && regularExpression == o.regularExpression &&
               matchCase == o.matchCase && color == o.color && wholeLine == o.wholeLine;
    }
};

// A coloured run of bytes of one line.
struct HighlightRange {
    qsizetype start = 0;
    qsizetype length = 0;
    QColor color;

    bool operator==(const HighlightRange& o) const {
        return start == o.start && length == o.length && color == o.color;
    }
};

// Why `rule` is never applied: a regular expression that does not compile (QRegularExpression's
// error text and where), no pattern, no valid colour. Empty when it is applied.
QString HighlightRuleProblem(const HighlightRule& rule);

// A list of rules made ready for many lines. Rules apply in order and a later rule wins over
// an earlier one wherever both colour the same bytes; a rule with a problem is left out.
class Highlighter {
public:
    explicit Highlighter(const QList<HighlightRule>& rules);
    ~Highlighter();

    // The coloured runs of `line`, left to right, not overlapping, neighbours of one colour
    // joined; bytes no rule colours are in none.
    QList<HighlightRange> apply(QByteArrayView line);

private:
    struct Compiled;
    std::vector<std::unique_ptr<Compiled>> m_rules;
    std::vector<int> m_painted; // rule of each byte of the line, -1 for none; reused
};

// The rules as JSON: an array of {"pattern", "regularExpression", "matchCase", "color"
// ("#rrggbb", or "#aarrggbb" when not opaque), "wholeLine"}.
QJsonArray HighlightRulesToJson(const QList<HighlightRule>& rules);
// The rules of a JSON array, in order. An entry that is no object or has no string pattern is
// left out; within an entry, unknown keys and values of the wrong kind (or a colour that is
// not one) are passed over one by one, the rule keeping its default there. A regular
// expression that does not compile is kept (HighlightRuleProblem tells).
QList<HighlightRule> HighlightRulesFromJson(const QJsonValue& value);
