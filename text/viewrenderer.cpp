/*
 * Turns the raw bytes of a RawLog into the views other than the plain one, and keeps a ViewTarget
 * in step as the log grows, is cut at the front or is cleared. ViewRenderer::update compares the
 * log's byte range and note count with what it drew last, then appends, retires cut lines, or
 * clears and draws anew. drawText splits new bytes at marks, notes and line ends and passes each
 * piece through ViewTextComposer, which keeps the line state, the previous stamp time and the
 * UTF-8 decoder across calls. drawHex writes rows and draws the last unfinished row again on the
 * next update. DocumentTarget maps the target calls onto a QTextDocument.
 */
#include "text/viewrenderer.h"

#include "text/rawlog.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr qint64 kMsecsPerDay = 24 * 60 * 60 * 1000;
const QChar kMark(0x2022); // the console's substitute mark

} // namespace

// Builds the status text piece by piece; for example UTF-8 with control names and SincePrevious
// gives "UTF-8, names, +time", and the plain view gives an empty string.
QString DescribeViewOptions(const ViewOptions& options) {
    if (options.isPlain())
        return QString();
    QStringList parts;
    switch (options.mode) {
    case ViewMode::Text:
        parts << QStringLiteral("Text");
        break;
    case ViewMode::Utf8:
        parts << QStringLiteral("UTF-8");
        break;
    case ViewMode::Hex:
        parts << QStringLiteral("Hex");
        break;
    }
    // Names and ANSI are left out for Hex because drawHex uses neither option.
    if (options.controlNames && options.mode != ViewMode::Hex)
        parts << QStringLiteral("names");
    if (options.timestamps == TimestampMode::TimeOfDay)
        parts << QStringLiteral("time");
    else if (options.timestamps == TimestampMode::SincePrevious)
        parts << QStringLiteral("+time");
    if (options.ansi && options.mode != ViewMode::Hex)
        parts << QStringLiteral("ANSI");
    return parts.join(QStringLiteral(", "));
}

void ViewTextComposer::setOptions(const ViewOptions& options, int rxMode) {
    options_ = options;
    rxMode_ = rxMode;
    // Resetting here means the next compose starts a fresh line, with a stamp of its own when
    // stamps are on.
    reset();
}

void ViewTextComposer::reset() {
    utf8_.reset();
    pending_.clear();
    atLineStart_ = true;
    previousLineMsecs_ = -1;
}

QString ViewTextComposer::stamp(qint64 msecs) {
    QString stamp;
    if (options_.timestamps == TimestampMode::TimeOfDay) {
        // Time of day is the remainder within one day, e.g. 90,000,000 ms gives 3,600,000 ms.
        AppendTimeOfDay(msecs % kMsecsPerDay, stamp);
    } else {
        // The first line after a reset shows 0; after that it shows the gap to the previous line's
        // first byte, e.g. 1000 then 1250 gives 250.
        AppendElapsed(previousLineMsecs_ < 0 ? 0 : msecs - previousLineMsecs_, stamp);
    }
    // This updates in both modes, so switching to SincePrevious never measures from an old reset.
    previousLineMsecs_ = msecs;
    return stamp;
}

void ViewTextComposer::compose(QByteArrayView bytes, qint64 msecs, const Sink& sink) {
    const bool utf8 = options_.mode == ViewMode::Utf8;
    // RX mode 0 ends lines at CR; any other mode ends them at LF.
    const char lineEnd = rxMode_ == 0 ? '\r' : '\n';
    // Text already built goes to the sink before a stamp, so the sink receives the pieces in byte
    // order.
    const auto flush = [&] {
        if (!pending_.isEmpty()) {
            sink(pending_, false);
            pending_.clear();
        }
    };
    // Printable and high bytes are gathered into one slice, so the decoder sees multi-byte
    // sequences whole. The slice is decoded when a control byte or the end of the chunk stops it.
    qsizetype textStart = -1; // a run of UTF-8 bytes waiting for the decoder
    const auto decode = [&](qsizetype end) {
        if (textStart >= 0) {
            utf8_.decode(bytes.sliced(textStart, end - textStart), pending_);
            textStart = -1;
        }
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        // The stamp is written at a line's first byte, not at the previous line end. Each stamp
        // therefore carries the time of the chunk that holds that first byte.
        if (atLineStart_ && options_.timestamps != TimestampMode::None) {
            flush();
            sink(stamp(msecs), true);
        }
        // This is cleared even without stamps, so endLine knows whether a line is open.
        atLineStart_ = false;
        const bool control = byte < 0x20 || byte == 0x7F;
        if (!control && utf8) {
            if (textStart < 0)
                textStart = i;
            continue;
        }
        decode(i);
        // A control byte ends any unfinished UTF-8 sequence, and the leftover is written before
        // the control byte's own text.
        if (control && utf8_.hasPending())
            utf8_.flush(pending_);
        if (byte == quint8(lineEnd)) {
            if (options_.controlNames)
                AppendByteName(byte, pending_);
            pending_ += u'\n';
            atLineStart_ = true;
        } else if (byte == '\r' || byte == '\n') {
            if (options_.controlNames)
                AppendByteName(byte, pending_);
        } else if (control || byte > 0x7E) {
            if (options_.controlNames)
                AppendByteName(byte, pending_);
            else
                pending_ += kMark;
        } else {
            pending_ += QChar(byte);
        }
    }
    // The run that ends the chunk is decoded now. A sequence cut off at the chunk end may stay
    // pending in utf8_ until the next call or endLine.
    decode(bytes.size());
    flush();
}

// This closes the line without a stamp and sends the rest of it to the sink in one piece.
void ViewTextComposer::endLine(const Sink& sink) {
    if (utf8_.hasPending())
        utf8_.flush(pending_);
    if (!atLineStart_)
        pending_ += u'\n';
    atLineStart_ = true;
    if (!pending_.isEmpty()) {
        sink(pending_, false);
        pending_.clear();
    }
}

QTextCharFormat NoteFormat() {
    QTextCharFormat format;
    format.setForeground(QColor(0, 128, 96));
    format.setFontItalic(true);
    return format;
}

QTextCharFormat EchoFormat() {
    QTextCharFormat format;
    format.setForeground(QColor(0, 0, 160));
    format.setFontWeight(QFont::Bold);
    return format;
}

void DocumentTarget::clear() {
    document_->clear();
}

int DocumentTarget::end() const {
    // characterCount includes the document's final paragraph separator, so this is the position
    // where the next insert lands; an empty document gives 0.
    return document_->characterCount() - 1;
}

void DocumentTarget::insert(const QString& text, const QTextCharFormat& format) {
    QTextCursor cursor(document_);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, format);
}

// Everything from position to the end is removed; update uses this to take back an unfinished hex
// row.
void DocumentTarget::truncate(int position) {
    QTextCursor cursor(document_);
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// setCharFormat replaces the format on the range rather than merging into it.
void DocumentTarget::setFormat(int position, int length, const QTextCharFormat& format) {
    QTextCursor part(document_);
    part.setPosition(position);
    part.setPosition(position + length, QTextCursor::KeepAnchor);
    part.setCharFormat(format);
}

void ViewRenderer::setOptions(const ViewOptions& options, int rxMode) {
    options_ = options;
    rxMode_ = rxMode;
    reset();
}

// The drawn range fields are not touched here; update sets them right after calling reset. plain_
// stays a default format.
void ViewRenderer::reset() {
    drawn_ = false;
    unfinishedRowPosition_ = -1;
    lineStarts_.clear();
    composer_.setOptions(options_, rxMode_);
    ansi_.reset();
    sent_ = EchoFormat();
    stamp_ = QTextCharFormat();
    stamp_.setForeground(QColor(112, 112, 112));
    note_ = NoteFormat();
}

// A DocumentTarget does not keep cut lines, so a cut log is always drawn anew into a document.
void ViewRenderer::update(QTextDocument* document, const RawLog& log) {
    DocumentTarget target(document);
    update(target, log);
}

void ViewRenderer::update(ViewTarget& target, const RawLog& log) {
    const quint64 logStart = log.firstOffset();
    const quint64 logEnd = logStart + quint64(log.bytes().size());
    // A cut means the front moved while the drawn end still lies inside the log. For example,
    // drawn 0..500 and the log now 200..700 with the same clear count is a cut.
    const bool cut = drawn_ && logStart != drawnStart_ && log.clears() == drawnClears_ &&
                     drawnEnd_ <= logEnd && drawnEnd_ >= logStart;
    if (cut && target.keepsCutLines()) {
        // Lines drawn stay drawn; those whose bytes are all gone leave the drawn part.
        retireCutLines(target, logStart);
        drawnStart_ = logStart;
    } else if (!drawn_ || logStart != drawnStart_ || log.clears() != drawnClears_ ||
               drawnEnd_ > logEnd) {
        // This redraw covers the first draw, a front cut on a target that does not keep lines, a
        // clear, and a log shorter than what was drawn.
        reset();
        target.clear();
        drawn_ = true;
        tracksLines_ = target.keepsCutLines();
        drawnStart_ = logStart;
        drawnClears_ = log.clears();
        drawnEnd_ = logStart;
        drawnNotes_ = log.firstNote();
        // The first line starts at the log's first byte.
        if (tracksLines_)
            lineStarts_.push_back(logStart);
    }
    // Notes of bytes no longer kept were dropped with them.
    drawnNotes_ = std::max(drawnNotes_, log.firstNote());
    const quint64 notesEnd = log.firstNote() + log.notes().size();
    // Nothing new has arrived, so the target is left as it is.
    if (drawnEnd_ == logEnd && drawnNotes_ == notesEnd)
        return;
    if (options_.mode == ViewMode::Hex) {
        // The unfinished last row is drawn again with the bytes that came since.
        if (unfinishedRowPosition_ >= 0) {
            target.truncate(unfinishedRowPosition_);
            // The rewind makes drawHex start again at the unfinished row's first byte. For
            // example, a row drawn with 5 bytes at offset 32 is redrawn from offset 32 with the
            // bytes that came since.
            drawnEnd_ = unfinishedRowOffset_;
            unfinishedRowPosition_ = -1;
            // This drops the start that drawHex pushed for the line after the taken-back row.
            if (tracksLines_ && lineStarts_.size() > 1)
                lineStarts_.pop_back();
        }
        drawHex(target, log, qsizetype(drawnEnd_ - logStart));
    } else {
        drawText(target, log, qsizetype(drawnEnd_ - logStart));
    }
    drawnEnd_ = logEnd;
    drawnNotes_ = notesEnd;
}

void ViewRenderer::lineStarted(quint64 offset) {
    if (tracksLines_)
        lineStarts_.push_back(offset);
}

void ViewRenderer::retireCutLines(ViewTarget& target, quint64 logStart) {
    // A line is gone when the line after it starts at or before the log's first byte; the
    // last line is never retired.
    qsizetype count = 0;
    // Example: starts {100, 140, 190} and logStart 150 retire one line. The line starting at 140
    // still has bytes 150 to 189.
    while (count + 1 < qsizetype(lineStarts_.size()) && lineStarts_[size_t(count + 1)] <= logStart)
        ++count;
    if (count == 0)
        return;
    const int removed = target.retireLines(count);
    lineStarts_.erase(lineStarts_.begin(), lineStarts_.begin() + count);
    // The retired characters came off the front, so the saved row position moves back by the same
    // amount.
    if (unfinishedRowPosition_ >= 0)
        unfinishedRowPosition_ -= removed;
}

void ViewRenderer::drawText(ViewTarget& target, const RawLog& log, qsizetype from) {
    const QByteArray& bytes = log.bytes();
    const auto& marks = log.marks();
    const char lineEnd = rxMode_ == 0 ? '\r' : '\n';
    // Each stretch between two marks came at one time, one way.
    auto mark = std::upper_bound(marks.begin(), marks.end(), from,
                                 [](qsizetype offset, const RawLog::Mark& m) {
                                     return offset < m.offset;
                                 });
    if (mark != marks.begin())
        --mark;
    // Each note goes before the byte at its offset.
    const auto& notes = log.notes();
    // drawnNotes_ counts notes already drawn, so this points at the first undrawn note.
    auto note = notes.begin() + qsizetype(drawnNotes_ - log.firstNote());
    const auto drawNotesUpTo = [&](qsizetype index) {
        // The <= makes a note at offset X come out before byte X.
        for (; note != notes.end() && note->offset <= log.firstOffset() + quint64(index); ++note)
            drawNote(target, note->text, note->offset);
    };
    qsizetype position = from;
    while (position < bytes.size() && mark != marks.end()) {
        drawNotesUpTo(position);
        const qsizetype markEnd = (mark + 1) == marks.end() ? bytes.size() : (mark + 1)->offset;
        // A piece stops at the next note, so that note lands between the right bytes.
        qsizetype end = note == notes.end()
                            ? markEnd
                            : std::min(markEnd, qsizetype(note->offset - log.firstOffset()));
        // A target that keeps lines learns where each starts: the piece ends at a line end.
        if (tracksLines_) {
            // Cutting pieces after each line-end byte lets lineStarted record where every line
            // begins.
            const qsizetype at = QByteArrayView(bytes.constData() + position, end - position)
                                     .indexOf(lineEnd);
            if (at >= 0)
                end = position + at + 1;
        }
        const QByteArrayView piece(bytes.constData() + position, end - position);
        if (mark->sent) {
            drawBytes(target, piece, mark->msecs, sent_);
        } else if (options_.ansi) {
            // ansi_ keeps escape state across pieces. Each run it reports is drawn in its own
            // format, and only received bytes go through it.
            ansi_.feed(piece, runs_);
            for (const AnsiRun& run : runs_) {
                drawBytes(target, ansi_.text(run, piece), mark->msecs, ansiFormat(run.attributes));
            }
        } else {
            drawBytes(target, piece, mark->msecs, plain_);
        }
        if (tracksLines_ && piece.endsWith(lineEnd))
            lineStarted(log.firstOffset() + quint64(end));
        position = end;
        if (end == markEnd)
            ++mark;
    }
    // Notes at the log's end offset come after the last byte.
    drawNotesUpTo(bytes.size());
}

void ViewRenderer::drawNote(ViewTarget& target, const QString& text, quint64 offset) {
    const int before = target.end();
    // An open line is closed first so the note gets a line of its own. If that added text, the
    // note's line begins here.
    composer_.endLine([&](const QString& rest, bool) { target.insert(rest, plain_); });
    if (target.end() != before)
        lineStarted(offset);
    target.insert(text + u'\n', note_);
    // This marks the line after the note; it carries the note's offset.
    lineStarted(offset);
}

void ViewRenderer::drawBytes(ViewTarget& target, QByteArrayView bytes, qint64 msecs,
                             const QTextCharFormat& format) {
    // Stamps from the composer take the stamp format; all other text takes the format of the
    // piece.
    composer_.compose(bytes, msecs, [&](const QString& text, bool stamp) {
        target.insert(text, stamp ? stamp_ : format);
    });
}

void ViewRenderer::drawHex(ViewTarget& target, const RawLog& log, qsizetype from) {
    const QByteArray& bytes = log.bytes();
    // Rows start on 16-byte offsets; once the front was cut, the first row's slots before the
    // first byte kept stay blank.
    qsizetype row = from - qsizetype((log.firstOffset() + quint64(from)) % kHexRowBytes);
    int skip = 0;
    if (row < 0) {
        skip = int(-row);
        row = 0;
    }
    for (qsizetype length = 0; row < bytes.size(); row += length, skip = 0) {
        length = std::min<qsizetype>(kHexRowBytes - skip, bytes.size() - row);
        const quint64 offset = log.firstOffset() + quint64(row) - quint64(skip);
        // Only the last row can fall short of a full row. Its target position, saved before its
        // stamp, and its first byte's offset are kept so the next update can redraw it.
        if (skip + length < kHexRowBytes) {
            unfinishedRowPosition_ = target.end();
            unfinishedRowOffset_ = log.firstOffset() + quint64(row);
        }
        // The stamp uses the arrival time of the row's first byte.
        const RawLog::Mark& first = log.markAt(row);
        if (options_.timestamps != TimestampMode::None)
            target.insert(composer_.stamp(first.msecs), stamp_);
        const int rowStart = target.end();
        const QString text =
            HexRow(QByteArrayView(bytes.constData() + row, length), offset, skip);
        target.insert(text + u'\n', plain_);
        lineStarted(offset + kHexRowBytes);
        // Sent bytes in their own colour, in the hex columns and the printable column.
        const qsizetype bar = text.indexOf(u'|');
        const qsizetype digits = text.indexOf(u' ');
        for (qsizetype i = 0; i < length; ++i) {
            if (!log.markAt(row + i).sent)
                continue;
            const qsizetype slot = skip + i;
            // The column follows the row layout: 3 characters per hex byte after the offset field,
            // plus one gap after slot 7. For example, slot 9 lands at digits + 2 + 27 + 1.
            const qsizetype hexColumn = digits + 2 + 3 * slot + (slot >= 8 ? 1 : 0);
            for (const auto& [column, width] :
                 {std::pair<qsizetype, int>{hexColumn, 2}, {bar + 1 + slot, 1}})
                target.setFormat(rowStart + int(column), width, sent_);
        }
    }
}

// Only attributes that differ from the default are set, so default colours keep the target's own.
QTextCharFormat ViewRenderer::ansiFormat(const AnsiAttributes& attributes) const {
    QTextCharFormat format;
    if (attributes.foreground.kind != AnsiColor::Kind::Default)
        format.setForeground(ToQColor(attributes.foreground, QColor()));
    if (attributes.background.kind != AnsiColor::Kind::Default)
        format.setBackground(ToQColor(attributes.background, QColor()));
    if (attributes.bold)
        format.setFontWeight(QFont::Bold);
    return format;
}
