/*
 * Compiles highlight rules into matchers and applies them to one line at a time, and reads and
 * writes rules as JSON. Rules with a problem are dropped when a Highlighter is built. apply()
 * paints a per-byte array with the index of the rule that matched, so later rules overwrite
 * earlier ones. It then turns runs of painted bytes into ranges, merging neighbouring runs of the
 * same colour.
 */
#include "text/highlightrules.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

// One query serves both the check in HighlightRuleProblem and the LineMatcher, so a rule that
// passes the check compiles the same way here.
FindQuery QueryOf(const HighlightRule& rule) {
    FindQuery query;
    query.needle = rule.pattern;
    query.mode = rule.regularExpression ? FindMode::RegularExpression : FindMode::Text;
    query.matchCase = rule.matchCase;
    return query;
}

} // namespace

QString HighlightRuleProblem(const HighlightRule& rule) {
    if (rule.pattern.isEmpty())
        return QStringLiteral("The rule has nothing to find.");
    if (!rule.color.isValid())
        return QStringLiteral("The rule has no valid colour.");
    return FindQueryProblem(QueryOf(rule));
}

struct Highlighter::Compiled {
    explicit Compiled(const HighlightRule& rule)
        : matcher(QueryOf(rule)), color(rule.color), wholeLine(rule.wholeLine) {}

    LineMatcher matcher;
    QColor color;
    bool wholeLine;
};

// Only rules that pass the check are kept, so an index into m_rules (and in m_painted) counts kept
// rules, not positions in `rules`.
Highlighter::Highlighter(const QList<HighlightRule>& rules) {
    for (const HighlightRule& rule : rules) {
        if (HighlightRuleProblem(rule).isEmpty())
            m_rules.push_back(std::make_unique<Compiled>(rule));
    }
}

Highlighter::~Highlighter() = default;

QList<HighlightRange> Highlighter::apply(QByteArrayView line) {
    QList<HighlightRange> ranges;
    if (m_rules.empty() || line.isEmpty())
        return ranges;
    // Every byte is reset to -1 (unpainted), since m_painted still holds the previous line's
    // rules.
    m_painted.assign(size_t(line.size()), -1);
    for (int r = 0; r < int(m_rules.size()); ++r) {
        Compiled& rule = *m_rules[size_t(r)];
        // A whole-line match repaints every byte, covering what earlier rules painted; later rules
        // can still paint over it.
        if (rule.wholeLine) {
            if (rule.matcher.matches(line))
                std::fill(m_painted.begin(), m_painted.end(), r);
            continue;
        }
        // Returning true asks for the next match, so every match of the rule is painted.
        rule.matcher.forEachMatch(line, [&](qsizetype start, qsizetype length) {
            std::fill_n(m_painted.begin() + start, length, r);
            return true;
        });
    }
    // A run grows while the next byte has the same rule, or is painted by a rule of the same
    // colour. For example, painted [0,0,1,-1] with rules 0 and 1 both gold gives one range {0,3},
    // and the last byte gives none.
    for (qsizetype i = 0; i < line.size();) {
        const int r = m_painted[size_t(i)];
        qsizetype end = i + 1;
        while (end < line.size() &&
               (m_painted[size_t(end)] == r ||
                (r >= 0 && m_painted[size_t(end)] >= 0 &&
                 m_rules[size_t(m_painted[size_t(end)])]->color == m_rules[size_t(r)]->color)))
            ++end;
        if (r >= 0)
            ranges.append({i, end - i, m_rules[size_t(r)]->color});
        i = end;
    }
    return ranges;
}

QJsonArray HighlightRulesToJson(const QList<HighlightRule>& rules) {
    QJsonArray array;
    for (const HighlightRule& rule : rules) {
        array.append(QJsonObject{
            {QStringLiteral("pattern"), rule.pattern},
            {QStringLiteral("regularExpression"), rule.regularExpression},
            {QStringLiteral("matchCase"), rule.matchCase},
            {QStringLiteral("color"),
             rule.color.name(rule.color.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb)},
            {QStringLiteral("wholeLine"), rule.wholeLine},
        });
    }
    return array;
}

QList<HighlightRule> HighlightRulesFromJson(const QJsonValue& value) {
    QList<HighlightRule> rules;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& entry : array) {
        const QJsonObject object = entry.toObject();
        const QJsonValue pattern = object.value(QStringLiteral("pattern"));
        if (!pattern.isString())
            continue;
        HighlightRule rule;
        rule.pattern = pattern.toString();
        // A key that is missing or not a bool leaves the rule's default in place.
        const auto takeBool = [&object](const char* key, bool* field) {
            const QJsonValue v = object.value(QLatin1String(key));
            if (v.isBool())
                *field = v.toBool();
        };
        takeBool("regularExpression", &rule.regularExpression);
        takeBool("matchCase", &rule.matchCase);
        takeBool("wholeLine", &rule.wholeLine);
        const QJsonValue color = object.value(QStringLiteral("color"));
        // A missing, non-string or unparsable colour keeps the default gold.
        if (color.isString()) {
            const QColor parsed = QColor::fromString(color.toString());
            if (parsed.isValid())
                rule.color = parsed;
        }
        rules.append(rule);
    }
    return rules;
}
