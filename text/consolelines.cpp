#include "text/consolelines.h"

#include "model/codepage.h"

#include <algorithm>
#include <limits>

namespace {

// The store keeps every line the console asks it to; the history's bound is kept here.
constexpr qsizetype kUnbounded = std::numeric_limits<qsizetype>::max() / 4;
// Past this many styles (ANSI colour combinations) new ones are drawn plain.
constexpr size_t kMostStyles = 4096;

QByteArray EncodeLine(const QString& text, quint8* flags) {
    if (FirstUnencodable(text) < 0)
        return ToCodePage(text);
    *flags |= kScrollbackUtf8;
    return text.toUtf8();
}

} // namespace

ConsoleLines::ConsoleLines() : store_(kUnbounded) {}

void ConsoleLines::setHistoryCapacity(qsizetype lines) {
    historyCapacity_ = std::max<qsizetype>(0, lines);
    enforceCapacity();
}

void ConsoleLines::setLineStyles(const QTextCharFormat& note, const QTextCharFormat& echoed) {
    noteStyle_ = styleNumber(note);
    echoStyle_ = styleNumber(echoed);
}

void ConsoleLines::changed(qsizetype liveLine) {
    storedLive_ = std::min(storedLive_, liveLine);
    changedFrom_ = std::min(changedFrom_, firstLive_ + liveLine);
}

void ConsoleLines::clear() {
    changed(0);
    live_.clear();
    lineStarts_.assign(1, 0);
    runs_.clear();
}

quint16 ConsoleLines::styleNumber(const QTextCharFormat& format) {
    if (styles_[lastStyle_] == format)
        return lastStyle_;
    for (size_t i = 0; i < styles_.size(); ++i) {
        if (styles_[i] == format)
            return lastStyle_ = quint16(i);
    }
    if (styles_.size() >= kMostStyles)
        return 0;
    styles_.push_back(format);
    return lastStyle_ = quint16(styles_.size() - 1);
}

void ConsoleLines::insert(const QString& text, const QTextCharFormat& format) {
    if (text.isEmpty())
        return;
    changed(qsizetype(lineStarts_.size()) - 1);
    const int at = int(live_.size());
    live_ += text;
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1)) {
        longest_ = std::max(longest_, at + int(i) - lineStarts_.back());
        lineStarts_.push_back(at + int(i) + 1);
    }
    longest_ = std::max(longest_, int(live_.size()) - lineStarts_.back());
    const quint16 style = format.isEmpty() ? 0 : styleNumber(format);
    if (style != 0) {
        if (!runs_.empty() && runs_.back().style == style &&
            runs_.back().start + runs_.back().length == at)
            runs_.back().length += int(text.size());
        else
            runs_.push_back({at, int(text.size()), style});
    }
}

qsizetype ConsoleLines::liveLineAt(int position) const {
    const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
    return qsizetype(it - lineStarts_.begin()) - 1;
}

int ConsoleLines::liveLineEnd(qsizetype index) const {
    return size_t(index + 1) < lineStarts_.size() ? lineStarts_[size_t(index + 1)] - 1
                                                  : int(live_.size());
}

void ConsoleLines::truncate(int position) {
    position = std::clamp(position, 0, int(live_.size()));
    if (position == live_.size())
        return;
    const qsizetype line = liveLineAt(position);
    changed(line);
    live_.truncate(position);
    lineStarts_.resize(size_t(line + 1));
    while (!runs_.empty() && runs_.back().start >= position)
        runs_.pop_back();
    if (!runs_.empty() && runs_.back().start + runs_.back().length > position)
        runs_.back().length = position - runs_.back().start;
}

void ConsoleLines::setFormat(int position, int length, const QTextCharFormat& format) {
    if (length <= 0)
        return;
    const int end = position + length;
    std::vector<StyleRun> kept;
    kept.reserve(runs_.size() + 2);
    auto it = std::lower_bound(runs_.begin(), runs_.end(), position,
                               [](const StyleRun& r, int p) { return r.start + r.length <= p; });
    kept.assign(runs_.begin(), it);
    for (; it != runs_.end() && it->start < end; ++it) {
        if (it->start < position)
            kept.push_back({it->start, position - it->start, it->style});
        if (it->start + it->length > end)
            kept.push_back({end, it->start + it->length - end, it->style});
    }
    const quint16 style = format.isEmpty() ? 0 : styleNumber(format);
    if (style != 0)
        kept.push_back({position, length, style});
    kept.insert(kept.end(), it, runs_.end());
    std::sort(kept.begin(), kept.end(),
              [](const StyleRun& a, const StyleRun& b) { return a.start < b.start; });
    runs_ = std::move(kept);
    changedFrom_ = std::min(changedFrom_, firstLive_ + liveLineAt(position));
}

int ConsoleLines::retireLines(qsizetype count) {
    const int before = int(live_.size());
    retire(count);
    return before - int(live_.size());
}

void ConsoleLines::retire(qsizetype count) {
    count = std::min(count, qsizetype(lineStarts_.size()) - 1);
    if (count <= 0)
        return;
    commit();
    const int cut = lineStarts_[size_t(count)];
    live_.remove(0, cut);
    lineStarts_.erase(lineStarts_.begin(), lineStarts_.begin() + count);
    for (int& start : lineStarts_)
        start -= cut;
    auto firstKept = std::lower_bound(runs_.begin(), runs_.end(), cut,
                                      [](const StyleRun& r, int p) { return r.start + r.length <= p; });
    runs_.erase(runs_.begin(), firstKept);
    for (StyleRun& run : runs_) {
        const int end = run.start + run.length - cut;
        run.start = std::max(0, run.start - cut);
        run.length = end - run.start;
    }
    firstLive_ += count;
    storedLive_ = std::max<qsizetype>(0, storedLive_ - count);
    enforceCapacity();
}

void ConsoleLines::addHistory(const QString& text, quint8 flags) {
    if (text.isEmpty() || historyCapacity_ == 0)
        return;
    // History lines go before the live part: the live lines are stored again after them.
    store_.truncate(qsizetype(firstLive_ - store_.firstLineNumber()));
    storedLive_ = 0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf(u'\n', from);
        if (end < 0)
            end = text.size();
        const QString line = text.mid(from, end - from);
        quint8 lineFlags = flags;
        const QByteArray bytes = EncodeLine(line, &lineFlags);
        store_.appendLine(bytes, lineFlags);
        longest_ = std::max(longest_, int(line.size()));
        from = end + 1;
    }
    firstLive_ = store_.nextLineNumber();
    changedFrom_ = std::min(changedFrom_, firstLive_);
    enforceCapacity();
}

void ConsoleLines::clearAll() {
    clear();
    store_.clear();
    firstLive_ = store_.nextLineNumber();
    storedLive_ = 0;
    changedFrom_ = firstLive_;
}

void ConsoleLines::enforceCapacity() {
    const qsizetype excess = historyLineCount() - historyCapacity_;
    if (excess > 0)
        store_.dropOldest(excess);
}

void ConsoleLines::commit() {
    const auto liveLines = qsizetype(lineStarts_.size());
    if (storedLive_ >= liveLines)
        return;
    store_.truncate(qsizetype(firstLive_ - store_.firstLineNumber()) + storedLive_);
    auto run = std::lower_bound(runs_.begin(), runs_.end(), lineStarts_[size_t(storedLive_)],
                                [](const StyleRun& r, int p) { return r.start + r.length <= p; });
    for (qsizetype i = storedLive_; i < liveLines; ++i) {
        const int start = lineStarts_[size_t(i)];
        const int end = liveLineEnd(i);
        const QString line = live_.mid(start, end - start);
        // A line drawn wholly in the note or echo style keeps it in the history.
        quint8 flags = kScrollbackReceived;
        for (; run != runs_.end() && run->start + run->length <= start; ++run) {
        }
        if (run != runs_.end() && end > start && run->start <= start &&
            run->start + run->length >= end) {
            if (run->style == noteStyle_ && noteStyle_ != 0)
                flags = kScrollbackNote;
            else if (run->style == echoStyle_ && echoStyle_ != 0)
                flags = kScrollbackEchoed;
        }
        const QByteArray bytes = EncodeLine(line, &flags);
        store_.appendLine(bytes, flags);
        longest_ = std::max(longest_, int(line.size()));
    }
    storedLive_ = liveLines;
}

QString ConsoleLines::lineText(qint64 number) const {
    if (number >= firstLive_ && number < endLine()) {
        const auto i = qsizetype(number - firstLive_);
        const int start = lineStarts_[size_t(i)];
        return live_.mid(start, liveLineEnd(i) - start);
    }
    if (number < firstLine() || number >= firstLive_)
        return QString();
    const auto index = qsizetype(number - firstLine());
    const QByteArrayView bytes = store_.lineView(index);
    if (store_.lineFlags(index) & kScrollbackUtf8)
        return QString::fromUtf8(bytes);
    return FromCodePage(bytes.toByteArray());
}

void ConsoleLines::lineRuns(qint64 number, std::vector<StyleRun>& runs) const {
    runs.clear();
    if (number >= firstLive_ && number < endLine()) {
        const auto i = qsizetype(number - firstLive_);
        const int start = lineStarts_[size_t(i)];
        const int end = liveLineEnd(i);
        auto run = std::lower_bound(runs_.begin(), runs_.end(), start,
                                    [](const StyleRun& r, int p) { return r.start + r.length <= p; });
        for (; run != runs_.end() && run->start < end; ++run) {
            const int from = std::max(run->start, start);
            const int to = std::min(run->start + run->length, end);
            if (to > from)
                runs.push_back({from - start, to - from, run->style});
        }
        return;
    }
    if (number < firstLine() || number >= firstLive_)
        return;
    const quint8 flags = store_.lineFlags(qsizetype(number - firstLine()));
    const quint16 style = (flags & kScrollbackNote) ? noteStyle_
                          : (flags & kScrollbackEchoed) ? echoStyle_
                                                        : 0;
    if (style != 0)
        runs.push_back({0, std::numeric_limits<int>::max() / 2, style});
}

QString ConsoleLines::text() const {
    if (historyLineCount() == 0)
        return live_;
    QString all;
    for (qint64 n = firstLine(); n < firstLive_; ++n) {
        all += lineText(n);
        all += u'\n';
    }
    return all + live_;
}
