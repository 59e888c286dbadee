#include "text/rawlog.h"

#include "text/consolebuffer.h"

#include <algorithm>

namespace {
// Between two cuts at the refresh the log may grow to this much; beyond it, it is cut as it
// grows, so a flood does not copy megabytes around that the next cut would drop anyway.
constexpr qsizetype kLargestBetweenCuts = 4 * kConsoleHardBound;
} // namespace

void RawLog::append(const QByteArray& bytes, qint64 msecs, bool sent) {
    if (bytes.isEmpty())
        return;
    // Of a piece larger than twice the bound only its end can stay past the next cut; the
    // rest, and what the log held, are counted as gone without being copied.
    if (bytes.size() > 2 * kConsoleHardBound) {
        const qsizetype skipped = bytes.size() - 2 * kConsoleHardBound;
        firstOffset_ += quint64(bytes_.size() + skipped);
        bytes_ = bytes.right(2 * kConsoleHardBound);
        marks_.assign(1, Mark{0, msecs, sent});
        dropNotes();
        cut();
        return;
    }
    // Pieces that came the same way in the same millisecond share one mark.
    if (marks_.empty() || marks_.back().msecs != msecs || marks_.back().sent != sent)
        marks_.push_back({bytes_.size(), msecs, sent});
    bytes_.append(bytes);
    if (bytes_.size() > kLargestBetweenCuts)
        cut();
}

void RawLog::addNote(const QString& text) {
    notes_.push_back({firstOffset_ + quint64(bytes_.size()), text});
}

void RawLog::dropNotes() {
    while (!notes_.empty() && notes_.front().offset < firstOffset_) {
        notes_.pop_front();
        ++firstNote_;
    }
}

void RawLog::clear() {
    notes_.clear();
    firstNote_ = 0;
    firstOffset_ = 0;
    ++clears_;
    bytes_.clear();
    marks_.clear();
}

qsizetype RawLog::cut() {
    const qsizetype dropped = CutDisplayBuffer(bytes_);
    if (dropped <= 0)
        return 0;
    firstOffset_ += quint64(dropped);
    dropNotes();
    // The mark that covered the new first byte stays, moved to the front.
    auto firstKept = std::upper_bound(marks_.begin(), marks_.end(), dropped,
                                      [](qsizetype offset, const Mark& mark) {
                                          return offset < mark.offset;
                                      });
    if (firstKept != marks_.begin())
        --firstKept;
    marks_.erase(marks_.begin(), firstKept);
    for (Mark& mark : marks_)
        mark.offset = std::max<qsizetype>(0, mark.offset - dropped);
    if (bytes_.isEmpty())
        marks_.clear();
    return dropped;
}

const RawLog::Mark& RawLog::markAt(qsizetype index) const {
    static const Mark none;
    auto it = std::upper_bound(marks_.begin(), marks_.end(), index,
                               [](qsizetype offset, const Mark& mark) {
                                   return offset < mark.offset;
                               });
    return it == marks_.begin() ? none : *(it - 1);
}
