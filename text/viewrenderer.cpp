#include "text/viewrenderer.h"

#include "text/rawlog.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

constexpr qint64 kMsecsPerDay = 24 * 60 * 60 * 1000;
const QChar kMark(0x2022); // the console's substitute mark

} // namespace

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
        AppendTimeOfDay(msecs % kMsecsPerDay, stamp);
    } else {
        AppendElapsed(previousLineMsecs_ < 0 ? 0 : msecs - previousLineMsecs_, stamp);
    }
    previousLineMsecs_ = msecs;
    return stamp;
}

void ViewTextComposer::compose(QByteArrayView bytes, qint64 msecs, const Sink& sink) {
    const bool utf8 = options_.mode == ViewMode::Utf8;
    const char lineEnd = rxMode_ == 0 ? '\r' : '\n';
    const auto flush = [&] {
        if (!pending_.isEmpty()) {
            sink(pending_, false);
            pending_.clear();
        }
    };
    qsizetype textStart = -1; // a run of UTF-8 bytes waiting for the decoder
    const auto decode = [&](qsizetype end) {
        if (textStart >= 0) {
            utf8_.decode(bytes.sliced(textStart, end - textStart), pending_);
            textStart = -1;
        }
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = quint8(bytes[i]);
        if (atLineStart_ && options_.timestamps != TimestampMode::None) {
            flush();
            sink(stamp(msecs), true);
        }
        atLineStart_ = false;
        const bool control = byte < 0x20 || byte == 0x7F;
        if (!control && utf8) {
            if (textStart < 0)
                textStart = i;
            continue;
        }
        decode(i);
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
    decode(bytes.size());
    flush();
}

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

void ViewRenderer::setOptions(const ViewOptions& options, int rxMode) {
    options_ = options;
    rxMode_ = rxMode;
    reset();
}

void ViewRenderer::reset() {
    drawn_ = false;
    unfinishedRowPosition_ = -1;
    composer_.setOptions(options_, rxMode_);
    ansi_.reset();
    sent_ = QTextCharFormat();
    sent_.setForeground(QColor(0, 0, 160));
    sent_.setFontWeight(QFont::Bold);
    stamp_ = QTextCharFormat();
    stamp_.setForeground(QColor(112, 112, 112));
    note_ = NoteFormat();
}

void ViewRenderer::update(QTextDocument* document, const RawLog& log) {
    const quint64 logStart = log.firstOffset();
    const quint64 logEnd = logStart + quint64(log.bytes().size());
    if (!drawn_ || logStart != drawnStart_ || log.clears() != drawnClears_ || drawnEnd_ > logEnd) {
        reset();
        document->clear();
        drawn_ = true;
        drawnStart_ = logStart;
        drawnClears_ = log.clears();
        drawnEnd_ = logStart;
        drawnNotes_ = log.firstNote();
    }
    const quint64 notesEnd = log.firstNote() + log.notes().size();
    if (drawnEnd_ == logEnd && drawnNotes_ == notesEnd)
        return;
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (options_.mode == ViewMode::Hex) {
        // The unfinished last row is drawn again with the bytes that came since.
        if (unfinishedRowPosition_ >= 0) {
            cursor.setPosition(unfinishedRowPosition_);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            drawnEnd_ = unfinishedRowOffset_;
            unfinishedRowPosition_ = -1;
        }
        drawHex(cursor, log, qsizetype(drawnEnd_ - logStart));
    } else {
        drawText(cursor, log, qsizetype(drawnEnd_ - logStart));
    }
    cursor.endEditBlock();
    drawnEnd_ = logEnd;
    drawnNotes_ = notesEnd;
}

void ViewRenderer::drawText(QTextCursor& cursor, const RawLog& log, qsizetype from) {
    const QByteArray& bytes = log.bytes();
    const auto& marks = log.marks();
    // Each stretch between two marks came at one time, one way.
    auto mark = std::upper_bound(marks.begin(), marks.end(), from,
                                 [](qsizetype offset, const RawLog::Mark& m) {
                                     return offset < m.offset;
                                 });
    if (mark != marks.begin())
        --mark;
    // Each note goes before the byte at its offset.
    const auto& notes = log.notes();
    auto note = notes.begin() + qsizetype(drawnNotes_ - log.firstNote());
    const auto drawNotesUpTo = [&](qsizetype index) {
        for (; note != notes.end() && note->offset <= log.firstOffset() + quint64(index); ++note)
            drawNote(cursor, note->text);
    };
    qsizetype position = from;
    while (position < bytes.size() && mark != marks.end()) {
        drawNotesUpTo(position);
        const qsizetype markEnd = (mark + 1) == marks.end() ? bytes.size() : (mark + 1)->offset;
        const qsizetype end = note == notes.end()
                                  ? markEnd
                                  : std::min(markEnd, qsizetype(note->offset - log.firstOffset()));
        const QByteArrayView piece(bytes.constData() + position, end - position);
        if (mark->sent) {
            drawBytes(cursor, piece, mark->msecs, sent_);
        } else if (options_.ansi) {
            ansi_.feed(piece, runs_);
            for (const AnsiRun& run : runs_) {
                drawBytes(cursor, ansi_.text(run, piece), mark->msecs, ansiFormat(run.attributes));
            }
        } else {
            drawBytes(cursor, piece, mark->msecs, plain_);
        }
        position = end;
        if (end == markEnd)
            ++mark;
    }
    drawNotesUpTo(bytes.size());
}

void ViewRenderer::drawNote(QTextCursor& cursor, const QString& text) {
    composer_.endLine([&](const QString& rest, bool) { cursor.insertText(rest, plain_); });
    cursor.insertText(text + u'\n', note_);
}

void ViewRenderer::drawBytes(QTextCursor& cursor, QByteArrayView bytes, qint64 msecs,
                             const QTextCharFormat& format) {
    composer_.compose(bytes, msecs, [&](const QString& text, bool stamp) {
        cursor.insertText(text, stamp ? stamp_ : format);
    });
}

void ViewRenderer::drawHex(QTextCursor& cursor, const RawLog& log, qsizetype from) {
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
        if (skip + length < kHexRowBytes) {
            unfinishedRowPosition_ = cursor.position();
            unfinishedRowOffset_ = log.firstOffset() + quint64(row);
        }
        const RawLog::Mark& first = log.markAt(row);
        if (options_.timestamps != TimestampMode::None)
            cursor.insertText(composer_.stamp(first.msecs), stamp_);
        const int rowStart = cursor.position();
        const QString text =
            HexRow(QByteArrayView(bytes.constData() + row, length), offset, skip);
        cursor.insertText(text + u'\n', plain_);
        // Sent bytes in their own colour, in the hex columns and the printable column.
        const qsizetype bar = text.indexOf(u'|');
        const qsizetype digits = text.indexOf(u' ');
        for (qsizetype i = 0; i < length; ++i) {
            if (!log.markAt(row + i).sent)
                continue;
            const qsizetype slot = skip + i;
            const qsizetype hexColumn = digits + 2 + 3 * slot + (slot >= 8 ? 1 : 0);
            for (const auto& [column, width] :
                 {std::pair<qsizetype, int>{hexColumn, 2}, {bar + 1 + slot, 1}}) {
                QTextCursor part(cursor.document());
                part.setPosition(rowStart + int(column));
                part.setPosition(rowStart + int(column) + width, QTextCursor::KeepAnchor);
                part.setCharFormat(sent_);
            }
        }
        cursor.movePosition(QTextCursor::End);
    }
}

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
