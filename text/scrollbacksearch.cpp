/*
 * Searches the byte lines of a Scrollback store for a FindQuery. LineMatcher compiles the query
 * once: folded bytes for case-blind text, parsed bytes for hex, or a QRegularExpression run on the
 * line decoded through the code page. Its per-line buffers are filled by prepare() and then
 * searched by next(), so one matcher serves one thread at a time. FindAll, MatchingLines and
 * CountMatches walk whole ranges of lines. FindNext and FindPrevious start from a position and,
 * when asked, wrap to the store's start or end.
 */
#include "text/scrollbacksearch.h"

#include "model/codepage.h"
#include "text/viewformat.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace {

// The character of every byte of the code page.
const std::array<char16_t, 256>& CodePageChars() {
    // All 256 bytes are decoded in one call, and entry b is the character at position b, which
    // relies on FromCodePage giving one QChar per byte. A function-local static is built once,
    // even when CountMatches' threads reach it together.
    static const std::array<char16_t, 256> chars = [] {
        std::array<char16_t, 256> table{};
        QByteArray all(256, Qt::Uninitialized);
        for (int b = 0; b < 256; ++b)
            all[b] = char(b);
        const QString text = FromCodePage(all);
        for (int b = 0; b < 256; ++b)
            table[size_t(b)] = text.at(b).unicode();
        return table;
    }();
    return chars;
}

// For every byte, the byte of its case-folded character; the byte itself when that character
// is not in the code page (as U+00B5 MICRO SIGN, which folds to a Greek letter).
std::array<char, 256> FoldTable() {
    std::array<char, 256> table{};
    const auto& chars = CodePageChars();
    for (int b = 0; b < 256; ++b) {
        const QString folded(QChar(chars[size_t(b)]).toCaseFolded());
        // Each byte is folded through its character. For example, the byte of 'A' folds to "a",
        // which encodes back to the byte of 'a'.
        table[size_t(b)] = FirstUnencodable(folded) < 0 ? ToCodePage(folded).at(0) : char(b);
    }
    return table;
}

} // namespace

// m_canMatch stays false on every early return, so only a query that gets through its mode's
// checks can match.
LineMatcher::LineMatcher(const FindQuery& query) : m_mode(query.mode) {
    if (query.needle.isEmpty())
        return;
    switch (query.mode) {
    case FindMode::Text:
        // Lines are code-page bytes, so a needle character outside the code page can never occur
        // in them.
        if (FirstUnencodable(query.needle) >= 0)
            return; // no line can hold that character
        m_needle = ToCodePage(query.needle);
        if (!query.matchCase) {
            m_fold = true;
            // Needle and line are folded through the same table, so a plain byte search is
            // case-blind: "Ok" becomes "ok", and a line "OK" also reads "ok".
            m_foldTable = FoldTable();
            for (char& c : m_needle)
                c = m_foldTable[static_cast<unsigned char>(c)];
        }
        break;
    case FindMode::Hex: {
        const SendLineResult parsed = ParseSendLine(query.needle, SendLineMode::Hex);
        if (!parsed.ok()) {
            m_problem = parsed.errorMessage;
            return;
        }
        m_needle = parsed.bytes;
        // An empty needle would match at every offset with zero length, and the match loops, which
        // step by the match length, would never advance.
        if (m_needle.isEmpty())
            return;
        break;
    }
    case FindMode::RegularExpression:
        m_regex.setPattern(query.needle);
        if (!query.matchCase)
            m_regex.setPatternOptions(QRegularExpression::CaseInsensitiveOption);
        if (!m_regex.isValid()) {
            // The message carries the pattern offset where compiling failed.
            m_problem = QStringLiteral("%1 (at %2)")
                            .arg(m_regex.errorString())
                            .arg(m_regex.patternErrorOffset());
            return;
        }
        // Compiles the pattern now instead of on the first match.
        m_regex.optimize();
        break;
    }
    m_canMatch = true;
}

QByteArrayView LineMatcher::prepare(QByteArrayView line) {
    // Each byte becomes one UTF-16 unit, so offsets in m_text equal byte offsets in the line. The
    // line itself is returned unchanged because next() reads m_text in this mode.
    if (m_mode == FindMode::RegularExpression) {
        const auto& chars = CodePageChars();
        m_text.resize(line.size());
        char16_t* out = reinterpret_cast<char16_t*>(m_text.data());
        for (const char b : line)
            *out++ = chars[static_cast<unsigned char>(b)];
        return line;
    }
    if (!m_fold)
        return line;
    // The buffer is reused across lines, and the returned view stays valid only until the next
    // prepare().
    m_folded.resize(line.size());
    char* out = m_folded.data();
    for (const char b : line)
        *out++ = m_foldTable[static_cast<unsigned char>(b)];
    return m_folded;
}

bool LineMatcher::next(QByteArrayView line, qsizetype from, qsizetype* start, qsizetype* length) {
    if (m_mode != FindMode::RegularExpression) {
        // The needle is never empty here, so a found match always has a positive length.
        const qsizetype at = line.indexOf(m_needle, from);
        if (at < 0)
            return false;
        *start = at;
        *length = m_needle.size();
        return true;
    }
    // Empty matches are stepped over one character at a time. For example, "x*" on "abx" matches
    // empty at 0 and at 1, then "x" at 2 with length 1. Using <= lets a match start at the end of
    // the text.
    while (from <= m_text.size()) {
        const QRegularExpressionMatch match = m_regex.match(m_text, from);
        if (!match.hasMatch())
            return false;
        if (match.capturedLength() > 0) {
            *start = match.capturedStart();
            *length = match.capturedLength();
            return true;
        }
        from = match.capturedStart() + 1;
    }
    return false;
}

void LineMatcher::forEachMatch(QByteArrayView line,
                               const std::function<bool(qsizetype, qsizetype)>& found) {
    if (!m_canMatch)
        return;
    const QByteArrayView prepared = prepare(line);
    qsizetype start = 0;
    qsizetype length = 0;
    // Restarting at start + length keeps matches from overlapping, and the positive length
    // guarantees progress.
    for (qsizetype from = 0; next(prepared, from, &start, &length); from = start + length) {
        if (!found(start, length))
            return;
    }
}

qsizetype LineMatcher::count(QByteArrayView line) {
    if (!m_canMatch)
        return 0;
    const QByteArrayView prepared = prepare(line);
    qsizetype matches = 0;
    qsizetype start = 0;
    qsizetype length = 0;
    for (qsizetype from = 0; next(prepared, from, &start, &length); from = start + length)
        ++matches;
    return matches;
}

bool LineMatcher::matches(QByteArrayView line) {
    if (!m_canMatch)
        return false;
    qsizetype start = 0;
    qsizetype length = 0;
    // Stops at the first match, so no later matches are searched.
    return next(prepare(line), 0, &start, &length);
}

QString FindQueryProblem(const FindQuery& query) {
    return LineMatcher(query).problem();
}

QList<ScrollbackMatch> FindAll(const Scrollback& store, const FindQuery& query) {
    QList<ScrollbackMatch> found;
    LineMatcher matcher(query);
    if (!matcher.canMatch())
        return found;
    const qint64 first = store.firstLineNumber();
    // Store indices start at 0 for the oldest kept line; adding firstLineNumber gives the absolute
    // number.
    store.forEachLine(0, store.lineCount() - 1, [&](qsizetype index, QByteArrayView line) {
        matcher.forEachMatch(line, [&](qsizetype start, qsizetype length) {
            found.append({first + index, start, length});
            return true;
        });
        return true;
    });
    return found;
}

qsizetype CountMatches(const Scrollback& store, const FindQuery& query) {
    return CountMatches(store, query, 0, store.lineCount() - 1);
}

qsizetype CountMatches(const Scrollback& store, const FindQuery& query, qsizetype first,
                       qsizetype last) {
    // Clamping to the store turns an empty store or an inverted range into first > last, which
    // counts nothing.
    first = std::max<qsizetype>(first, 0);
    last = std::min(last, store.lineCount() - 1);
    // Validity is checked once here, before any thread starts.
    if (first > last || !LineMatcher(query).canMatch())
        return 0;
    // Each part builds its own matcher because prepare() overwrites the matcher's buffers.
    const auto countRange = [&store, &query](qsizetype from, qsizetype to) {
        LineMatcher matcher(query);
        qsizetype total = 0;
        store.forEachLine(from, to, [&](qsizetype, QByteArrayView line) {
            total += matcher.count(line);
            return true;
        });
        return total;
    };
    // A long store is counted in parts at once, each part with its own matcher: the store is
    // only read, and the caller waits for the parts.
    constexpr qsizetype kLinesPerPart = 100000;
    const qsizetype lines = last - first + 1;
    const auto cores = qsizetype(std::max(1u, std::thread::hardware_concurrency()));
    // With 350000 lines and 16 cores, the count is 3 parts with a step of 116666. Part 2 runs to
    // `last` and takes the 116668 lines left over. Fewer than 200000 lines stay in one part.
    const qsizetype parts = std::clamp<qsizetype>(lines / kLinesPerPart, 1, std::min<qsizetype>(cores, 8));
    if (parts == 1)
        return countRange(first, last);
    std::vector<qsizetype> totals(size_t(parts), 0);
    std::vector<std::thread> workers;
    const qsizetype step = lines / parts;
    for (qsizetype part = 1; part < parts; ++part) {
        const qsizetype from = first + part * step;
        const qsizetype to = part + 1 == parts ? last : from + step - 1;
        // Each thread writes only its own slot, and the references it captures stay valid because
        // every worker is joined before return.
        workers.emplace_back([&, part, from, to] { totals[size_t(part)] = countRange(from, to); });
    }
    // The calling thread counts part 0 itself while the workers run.
    totals[0] = countRange(first, first + step - 1);
    for (std::thread& worker : workers)
        worker.join();
    return std::accumulate(totals.begin(), totals.end(), qsizetype(0));
}

QList<qint64> MatchingLines(const Scrollback& store, const FindQuery& query) {
    QList<qint64> lines;
    LineMatcher matcher(query);
    if (!matcher.canMatch())
        return lines;
    const qint64 first = store.firstLineNumber();
    store.forEachLine(0, store.lineCount() - 1, [&](qsizetype index, QByteArrayView line) {
        // matches() stops at a line's first match, so each line is listed once.
        if (matcher.matches(line))
            lines.append(first + index);
        return true;
    });
    return lines;
}

namespace {

// The first match of the store at or after (`index`, `offset`).
std::optional<ScrollbackMatch> FirstFrom(const Scrollback& store, LineMatcher& matcher,
                                         qsizetype index, qsizetype offset) {
    std::optional<ScrollbackMatch> found;
    store.forEachLine(index, store.lineCount() - 1, [&](qsizetype i, QByteArrayView line) {
        matcher.forEachMatch(line, [&](qsizetype start, qsizetype length) {
            // The start line is searched whole and earlier matches are skipped. So "aa" in "aaaa"
            // from offset 1 yields the match at 2, not one at 1.
            if (i == index && start < offset)
                return true;
            found = ScrollbackMatch{store.firstLineNumber() + i, start, length};
            return false;
        });
        // Returning false stops the store walk after the first hit.
        return !found;
    });
    return found;
}

// The last match of the store starting before (`index`, `offset`); offset -1 takes the whole
// line.
std::optional<ScrollbackMatch> LastBefore(const Scrollback& store, LineMatcher& matcher,
                                          qsizetype index, qsizetype offset) {
    std::optional<ScrollbackMatch> found;
    // The walk goes backwards line by line and stops at the first line with a kept match. qMin
    // brings a start past the end back to the last line.
    for (qsizetype i = qMin(index, store.lineCount() - 1); i >= 0 && !found; --i) {
        const bool limited = i == index && offset >= 0;
        matcher.forEachMatch(store.lineView(i), [&](qsizetype start, qsizetype length) {
            // Matches in a line arrive left to right, so each overwrite keeps the latest one
            // before the offset.
            if (limited && start >= offset)
                return false;
            found = ScrollbackMatch{store.firstLineNumber() + i, start, length};
            return true;
        });
    }
    return found;
}

} // namespace

std::optional<ScrollbackMatch> FindNext(const Scrollback& store, const FindQuery& query,
                                        ScrollbackPosition from, bool wrap, bool* wrapped) {
    if (wrapped)
        *wrapped = false;
    LineMatcher matcher(query);
    if (!matcher.canMatch() || store.lineCount() == 0)
        return std::nullopt;
    // A position on a line already dropped from the store leaves index 0 and offset 0, so the
    // search starts at the oldest line.
    qsizetype index = 0;
    qsizetype offset = 0;
    if (from.line >= store.nextLineNumber()) {
        // A position past the newest line finds nothing directly; only the wrap can find a match.
        index = store.lineCount();
    } else if (from.line >= store.firstLineNumber()) {
        index = qsizetype(from.line - store.firstLineNumber());
        offset = from.offset;
    }
    if (auto found = FirstFrom(store, matcher, index, offset))
        return found;
    if (!wrap)
        return std::nullopt;
    // The wrap rescans the whole store from the start, including the lines just searched. *wrapped
    // is set only when this finds a match.
    auto found = FirstFrom(store, matcher, 0, 0);
    if (found && wrapped)
        *wrapped = true;
    return found;
}

std::optional<ScrollbackMatch> FindPrevious(const Scrollback& store, const FindQuery& query,
                                            ScrollbackPosition from, bool wrap, bool* wrapped) {
    if (wrapped)
        *wrapped = false;
    LineMatcher matcher(query);
    if (!matcher.canMatch() || store.lineCount() == 0)
        return std::nullopt;
    // A position before the oldest line skips straight to the wrap.
    if (from.line >= store.firstLineNumber()) {
        const bool past = from.line >= store.nextLineNumber();
        const qsizetype index =
            past ? store.lineCount() - 1 : qsizetype(from.line - store.firstLineNumber());
        if (auto found = LastBefore(store, matcher, index, past ? -1 : from.offset))
            return found;
    }
    if (!wrap)
        return std::nullopt;
    // Wrapping takes the last match of the newest line, or of the nearest older line that has one.
    auto found = LastBefore(store, matcher, store.lineCount() - 1, -1);
    if (found && wrapped)
        *wrapped = true;
    return found;
}
