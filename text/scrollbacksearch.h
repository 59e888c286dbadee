#pragma once

#include "text/scrollback.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// How a find needle is read: text, a regular expression (QRegularExpression) or hex bytes as
// on the send line ("4F 4B").
enum class FindMode { Text, RegularExpression, Hex };

struct FindQuery {
    QString needle;
    FindMode mode = FindMode::Text;
    bool matchCase = false; // text and regular expressions; hex always matches exact bytes
};

// A match: line number (absolute, as Scrollback numbers them), first byte and length in bytes.
// Lines are bytes of the code page, one character each, so these are character offsets too.
struct ScrollbackMatch {
    qint64 line = 0;
    qsizetype start = 0;
    qsizetype length = 0;

    bool operator==(const ScrollbackMatch& o) const {
        return line == o.line && start == o.start && length == o.length;
    }
};

// A place in the store to look on from: line number (absolute) and byte in the line.
struct ScrollbackPosition {
    qint64 line = 0;
    qsizetype offset = 0;
};

// A query made ready to run over many lines. Matches lie within one line, do not overlap and
// are never empty (a regular expression's empty matches are passed over). An empty needle
// finds nothing and is no problem.
class LineMatcher {
public:
    explicit LineMatcher(const FindQuery& query);

    // Why the query cannot run (a regular expression that does not compile, with
    // QRegularExpression's words and where; hex that is no bytes); empty when it can.
    QString problem() const { return m_problem; }
    // False when the query cannot match anything: a problem, an empty needle, text with a
    // character the code page lacks.
    bool canMatch() const { return m_canMatch; }

    // Calls found(start, length) for every match in `line` from left to right; stops when
    // found returns false.
    void forEachMatch(QByteArrayView line, const std::function<bool(qsizetype, qsizetype)>& found);
    // The number of matches in `line`.
    qsizetype count(QByteArrayView line);
    // Whether `line` holds a match.
    bool matches(QByteArrayView line);

private:
    // The next match in the line prepared by prepare(), starting at or after `from`.
    bool next(QByteArrayView line, qsizetype from, qsizetype* start, qsizetype* length);
    // Readies the per-line buffer (folded bytes or decoded text) for `line`.
    QByteArrayView prepare(QByteArrayView line);

    FindMode m_mode = FindMode::Text;
    bool m_fold = false;
    bool m_canMatch = false;
    QString m_problem;
    QByteArray m_needle; // bytes to look for (folded when m_fold)
    std::array<char, 256> m_foldTable{};
    QByteArray m_folded; // the line folded, reused
    QRegularExpression m_regex;
    QString m_text; // the line decoded, reused
};

// The problem of `query` as LineMatcher::problem() gives it.
QString FindQueryProblem(const FindQuery& query);

// Every match in the store, oldest line first.
QList<ScrollbackMatch> FindAll(const Scrollback& store, const FindQuery& query);
// The number of matches in the store, or in its lines `first` to `last` (indices, inclusive).
// A long store is counted on several cores.
qsizetype CountMatches(const Scrollback& store, const FindQuery& query);
qsizetype CountMatches(const Scrollback& store, const FindQuery& query, qsizetype first,
                       qsizetype last);
// The numbers of the lines holding a match ("only matching lines").
QList<qint64> MatchingLines(const Scrollback& store, const FindQuery& query);

// The first match starting at or after `from`; with `wrap`, when there is none, the first match
// of the store (and *wrapped set). None when the store holds no match.
std::optional<ScrollbackMatch> FindNext(const Scrollback& store, const FindQuery& query,
                                        ScrollbackPosition from, bool wrap = true,
                                        bool* wrapped = nullptr);
// The last match starting before `from`; with `wrap`, when there is none, the last match of
// the store (and *wrapped set).
std::optional<ScrollbackMatch> FindPrevious(const Scrollback& store, const FindQuery& query,
                                            ScrollbackPosition from, bool wrap = true,
                                            bool* wrapped = nullptr);
