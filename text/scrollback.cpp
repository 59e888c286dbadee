#include "text/scrollback.h"

#include "text/consolebuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// A block takes lines until it holds this many bytes or lines; a longer line gets a block of
// its own size.
constexpr qsizetype kBlockBytes = 256 * 1024;
constexpr qsizetype kBlockLines = 4096;

template <typename T> void ShrinkToFit(std::vector<T>& values) {
    if (values.capacity() > values.size())
        values.shrink_to_fit();
}

// Gives back what `values` reserved and does not use when that is more than an eighth of it:
// shrinking copies the values, which is not worth a few unused bytes.
template <typename T> void ShrinkIfSparse(std::vector<T>& values) {
    if (values.capacity() - values.size() > values.capacity() / 8)
        values.shrink_to_fit();
}

} // namespace

QByteArrayView WithoutLineBreaks(QByteArrayView line, QByteArray& scratch) {
    if (!line.contains('\r') && !line.contains('\n'))
        return line;
    scratch.resize(0);
    for (const char c : line) {
        if (c != '\r' && c != '\n')
            scratch.append(c);
    }
    return scratch;
}

QList<qsizetype> ScrollbackCapacities() {
    return {0, 10000, 100000, 1000000};
}

Scrollback::Scrollback(qsizetype capacity) : m_capacity(qMax<qsizetype>(capacity, 0)) {}

Scrollback::~Scrollback() = default;

void Scrollback::setCapacity(qsizetype capacity) {
    m_capacity = qMax<qsizetype>(capacity, 0);
    if (lineCount() > m_capacity)
        dropOldest(lineCount() - m_capacity);
}

void Scrollback::appendLine(QByteArrayView bytes, quint8 flags, qint64 timeMs) {
    finishLine();
    startLine(bytes, flags, timeMs);
}

qsizetype Scrollback::appendLines(QByteArrayView bytes, quint8 flags) {
    const char* const data = bytes.data();
    const qsizetype size = bytes.size();
    QByteArray scratch;
    qsizetype longest = 0;
    for (qsizetype from = 0; from < size;) {
        // The common line has one CR, the one of its CR LF, and no LF before it: two scans
        // find and check it. Any other line ends at its first CR LF and loses its other CRs
        // and LFs.
        const auto* cr =
            static_cast<const char*>(std::memchr(data + from, '\r', size_t(size - from)));
        qsizetype end = cr ? cr - data : size;
        qsizetype next = end + 2;
        const bool plain = cr && end + 1 < size && data[end + 1] == '\n' &&
                           !std::memchr(data + from, '\n', size_t(end - from));
        if (!plain) {
            // A last line without a CR LF ends with the bytes.
            const qsizetype lineBreak = FindCrLf(bytes, from);
            end = lineBreak < 0 ? size : lineBreak;
            next = end + 2;
        }
        const QByteArrayView line =
            plain ? QByteArrayView(data + from, end - from)
                  : WithoutLineBreaks(bytes.sliced(from, end - from), scratch);
        appendLine(line, flags);
        longest = std::max(longest, line.size());
        from = next;
    }
    return longest;
}

void Scrollback::appendPartial(QByteArrayView bytes, quint8 flags, qint64 timeMs) {
    if (!m_partialOpen) {
        startLine(bytes, flags, timeMs);
        m_partialOpen = true;
        return;
    }
    if (lineCount() == 0) // the capacity dropped the partial line itself
        return;
    Block* block = &m_blocks.back();
    const qsizetype room = qsizetype(block->bytes.capacity() - block->bytes.size());
    if (room < bytes.size()) {
        // The line moves to a block of its own with room to grow, twice its new size so that a
        // long line growing in small pieces is copied only now and then.
        const qsizetype last = block->lineCount() - 1;
        const QByteArrayView old = block->line(last);
        Block moved;
        moved.firstNumber = block->firstNumber + last;
        moved.bytes.reserve(size_t(qMax(kBlockBytes, 2 * (old.size() + bytes.size()))));
        moved.bytes.insert(moved.bytes.end(), old.begin(), old.end());
        moved.ends.reserve(size_t(kBlockLines));
        moved.flags.reserve(size_t(kBlockLines));
        moved.ends.push_back(quint32(old.size()));
        moved.flags.push_back(block->flags.back());
        moved.pushTime(block->time(last));
        block->bytes.resize(block->bytes.size() - size_t(old.size()));
        block->ends.pop_back();
        block->flags.pop_back();
        if (!block->timesMs.empty())
            block->timesMs.pop_back();
        if (block->ends.empty()) {
            m_blocks.pop_back();
        } else {
            ShrinkToFit(block->bytes);
            ShrinkToFit(block->ends);
            ShrinkToFit(block->flags);
            ShrinkToFit(block->timesMs);
        }
        m_blocks.push_back(std::move(moved));
        block = &m_blocks.back();
    }
    block->bytes.insert(block->bytes.end(), bytes.begin(), bytes.end());
    block->ends.back() += quint32(bytes.size());
    block->flags.back() |= flags;
}

void Scrollback::finishLine() {
    m_partialOpen = false;
}

void Scrollback::clear() {
    m_blocks.clear();
    m_firstNumber = m_nextNumber;
    m_partialOpen = false;
}

std::pair<size_t, qsizetype> Scrollback::locate(qsizetype index) const {
    Q_ASSERT(index >= 0 && index < lineCount());
    const qint64 number = m_firstNumber + index;
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), number,
                               [](qint64 n, const Block& b) { return n < b.firstNumber; });
    --it;
    return {size_t(it - m_blocks.begin()), qsizetype(number - it->firstNumber)};
}

QByteArrayView Scrollback::lineView(qsizetype index) const {
    const auto [block, i] = locate(index);
    return m_blocks[block].line(i);
}

quint8 Scrollback::lineFlags(qsizetype index) const {
    const auto [block, i] = locate(index);
    return m_blocks[block].flags[size_t(i)];
}

qint64 Scrollback::lineTimeMs(qsizetype index) const {
    const auto [block, i] = locate(index);
    return m_blocks[block].time(i);
}

qsizetype Scrollback::memoryBytes() const {
    qsizetype total = 0;
    for (const Block& block : m_blocks) {
        total += qsizetype(sizeof(Block) + block.bytes.capacity() +
                           block.ends.capacity() * sizeof(quint32) + block.flags.capacity() +
                           block.timesMs.capacity() * sizeof(qint64));
    }
    return total;
}

Scrollback::Block& Scrollback::startBlock(qsizetype bytes) {
    if (!m_blocks.empty()) {
        Block& last = m_blocks.back();
        // The block is full: what it reserved and will not use goes, unless that is little.
        ShrinkIfSparse(last.bytes);
        ShrinkIfSparse(last.ends);
        ShrinkIfSparse(last.flags);
        ShrinkIfSparse(last.timesMs);
    }
    Block block;
    block.firstNumber = m_nextNumber;
    block.bytes.reserve(size_t(qMax(kBlockBytes, bytes)));
    block.ends.reserve(size_t(kBlockLines));
    block.flags.reserve(size_t(kBlockLines));
    m_blocks.push_back(std::move(block));
    return m_blocks.back();
}

void Scrollback::startLine(QByteArrayView bytes, quint8 flags, qint64 timeMs) {
    if (m_capacity > 0) {
        if (lineCount() >= m_capacity)
            dropOldest(lineCount() - m_capacity + 1);
        // The last block while the line fits, else a new one.
        Block* block = m_blocks.empty() ? nullptr : &m_blocks.back();
        if (!block || block->lineCount() >= kBlockLines ||
            qsizetype(block->bytes.capacity() - block->bytes.size()) < bytes.size())
            block = &startBlock(bytes.size());
        block->bytes.insert(block->bytes.end(), bytes.begin(), bytes.end());
        block->ends.push_back(quint32(block->bytes.size()));
        block->flags.push_back(flags);
        block->pushTime(timeMs);
        ++m_nextNumber;
    } else {
        // Nothing is kept; the line only takes its number.
        ++m_nextNumber;
        m_firstNumber = m_nextNumber;
    }
}

void Scrollback::truncate(qsizetype index) {
    index = qBound<qsizetype>(0, index, lineCount());
    const qint64 number = m_firstNumber + index;
    while (!m_blocks.empty() && m_blocks.back().firstNumber >= number)
        m_blocks.pop_back();
    if (!m_blocks.empty()) {
        Block& last = m_blocks.back();
        const auto keep = size_t(number - last.firstNumber);
        if (keep < last.ends.size()) {
            last.ends.resize(keep);
            last.flags.resize(keep);
            if (last.timesMs.size() > keep)
                last.timesMs.resize(keep);
            last.bytes.resize(keep == 0 ? 0 : size_t(last.ends.back()));
        }
    }
    m_nextNumber = number;
    m_partialOpen = false;
}

void Scrollback::skipLines(qsizetype count) {
    clear();
    m_nextNumber += qMax<qsizetype>(count, 0);
    m_firstNumber = m_nextNumber;
}

void Scrollback::dropOldest(qsizetype count) {
    m_firstNumber += qMin<qsizetype>(count, lineCount());
    while (!m_blocks.empty() &&
           m_blocks.front().firstNumber + m_blocks.front().lineCount() <= m_firstNumber)
        m_blocks.pop_front();
}
