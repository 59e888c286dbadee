#include "text/consolelines.h"

#include "model/codepage.h"
#include "text/consolebuffer.h"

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

// The common case of EncodeLine in one pass and without copies: when every character is its
// own byte in the code page (ASCII, and Latin-1 from U+00A0), `bytes` gets them and it returns
// true; otherwise false, and EncodeLine has to do it.
bool EncodeLatin1(QStringView text, QByteArray& bytes) {
    bytes.resize(text.size());
    char* out = bytes.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80 && (u < 0xA0 || u > 0xFF))
            return false;
        *out++ = char(u);
    }
    return true;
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
    const quint16 style = format.isEmpty() ? 0 : styleNumber(format);
    // Only the runs the stretch touches are replaced, in place: the renderer styles the end of
    // the live part, so this stays cheap however many runs there are before it.
    const auto first =
        std::lower_bound(runs_.begin(), runs_.end(), position,
                         [](const StyleRun& r, int p) { return r.start + r.length <= p; });
    auto last = first;
    while (last != runs_.end() && last->start < end)
        ++last;
    StyleRun pieces[3];
    int count = 0;
    if (first != last && first->start < position)
        pieces[count++] = {first->start, position - first->start, first->style};
    if (style != 0)
        pieces[count++] = {position, length, style};
    if (first != last && (last - 1)->start + (last - 1)->length > end) {
        const StyleRun& tail = *(last - 1);
        pieces[count++] = {end, tail.start + tail.length - end, tail.style};
    }
    runs_.insert(runs_.erase(first, last), pieces, pieces + count);
    // The line's style may be stored with it (a note or echoed line): it is stored again.
    changed(liveLineAt(position));
}

int ConsoleLines::retireLines(qsizetype count) {
    const int before = int(live_.size());
    retire(count);
    return before - int(live_.size());
}

void ConsoleLines::retire(qsizetype count) {
    retireFront(count, nullptr);
}

void ConsoleLines::retire(qsizetype count, QByteArrayView bytes) {
    retireFront(count, &bytes);
}

void ConsoleLines::retireFront(qsizetype count, const QByteArrayView* bytes) {
    count = std::min(count, qsizetype(lineStarts_.size()) - 1);
    if (count <= 0)
        return;
    if (historyCapacity_ > 0) {
        commitLines(count, bytes);
    } else if (storedLive_ < count) {
        // Without a history the lines go at once: those not stored only take their numbers.
        store_.truncate(qsizetype(firstLive_ - store_.firstLineNumber()) + storedLive_);
        store_.skipLines(count - storedLive_);
        storedLive_ = count;
    }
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
    // History lines go before the live part: the live lines are stored again after them, and
    // the numbers from the first live line on name other lines now.
    changed(0);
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
    enforceCapacity();
}

void ConsoleLines::addHistoryLines(QByteArrayView bytes) {
    if (bytes.isEmpty() || historyCapacity_ == 0)
        return;
    // As addHistory: the live lines are stored again after these.
    changed(0);
    store_.truncate(qsizetype(firstLive_ - store_.firstLineNumber()));
    storedLive_ = 0;
    longest_ = std::max(longest_, int(store_.appendLines(bytes, kScrollbackReceived)));
    firstLive_ = store_.nextLineNumber();
    enforceCapacity();
}

void ConsoleLines::clearAll() {
    // The live lines take their numbers in the store first: no later line gets one of them.
    commit();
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
    commitLines(qsizetype(lineStarts_.size()));
}

quint8 ConsoleLines::liveLineFlags(int start, int end,
                                   std::vector<StyleRun>::const_iterator& run) const {
    // A line drawn wholly in the note or echo style keeps it in the history.
    for (; run != runs_.end() && run->start + run->length <= start; ++run) {
    }
    if (run != runs_.end() && end > start && run->start <= start &&
        run->start + run->length >= end) {
        if (run->style == noteStyle_ && noteStyle_ != 0)
            return kScrollbackNote;
        if (run->style == echoStyle_ && echoStyle_ != 0)
            return kScrollbackEchoed;
    }
    return kScrollbackReceived;
}

void ConsoleLines::commitLines(qsizetype count, const QByteArrayView* bytes) {
    count = std::min(count, qsizetype(lineStarts_.size()));
    if (storedLive_ >= count)
        return;
    store_.truncate(qsizetype(firstLive_ - store_.firstLineNumber()) + storedLive_);
    std::vector<StyleRun>::const_iterator run =
        std::lower_bound(runs_.cbegin(), runs_.cend(), lineStarts_[size_t(storedLive_)],
                         [](const StyleRun& r, int p) { return r.start + r.length <= p; });
    // With the bytes the lines were drawn from, line i is what lies before their i-th CR LF.
    qsizetype from = 0;
    for (qsizetype i = 0; bytes && i < storedLive_; ++i) {
        const qsizetype lineBreak = FindCrLf(*bytes, from);
        if (lineBreak < 0)
            bytes = nullptr;
        from = lineBreak + 2;
    }
    QByteArray encoded;
    for (qsizetype i = storedLive_; i < count; ++i) {
        const int start = lineStarts_[size_t(i)];
        const int end = liveLineEnd(i);
        quint8 flags = liveLineFlags(start, end, run);
        const qsizetype lineBreak = bytes ? FindCrLf(*bytes, from) : -1;
        if (lineBreak >= 0) {
            const QByteArrayView line =
                WithoutLineBreaks(bytes->sliced(from, lineBreak - from), encoded);
            from = lineBreak + 2;
            if (line.size() == end - start) {
                store_.appendLine(line, flags);
                longest_ = std::max(longest_, int(line.size()));
                continue;
            }
        }
        // The bytes do not match the line (or there are none): it is made from its text.
        bytes = nullptr;
        const QStringView line = QStringView(live_).mid(start, end - start);
        if (!EncodeLatin1(line, encoded))
            encoded = EncodeLine(line.toString(), &flags);
        store_.appendLine(encoded, flags);
        longest_ = std::max(longest_, int(line.size()));
    }
    storedLive_ = count;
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
