/*
 * Writes one shared timeline file for all terminals: add() cuts each terminal's bytes into lines
 * at CR, LF or CR LF, keeps unfinished ones per source in received_ or sent_, and writes each
 * finished line through FormatLine to a LogFile. A timer writes lines left unfinished too long,
 * finishTerminal() writes and drops one source's partial lines, and stop() writes all of them
 * before closing.
 */
#include "logs/timelinelog.h"

#include "model/codepage.h"
#include "text/viewformat.h"

namespace {

constexpr qint64 kMsecsPerDay = 24 * 60 * 60 * 1000;

} // namespace

TimelineLog::TimelineLog(QObject* parent) : QObject(parent) {
    connect(&file_, &LogFile::failed, this, &TimelineLog::failed);
    // Checked twice per kIdleLineMs, so an unfinished line is written roughly 1000 to 1500 ms
    // after its first byte.
    idleTimer_.setInterval(kIdleLineMs / 2);
    connect(&idleTimer_, &QTimer::timeout, this, &TimelineLog::writeIdleLines);
}

bool TimelineLog::start(const QString& path, bool append, QString* error) {
    stop();
    if (!file_.open(path, append, error))
        return false;
    path_ = path;
    idleTimer_.start();
    return true;
}

void TimelineLog::stop() {
    if (!file_.isOpen())
        return;
    idleTimer_.stop();
    for (auto* lines : {&received_, &sent_}) {
        for (auto it = lines->begin(); it != lines->end(); ++it)
            writeLine(it.value(), lines == &sent_);
    }
    received_.clear();
    sent_.clear();
    file_.close();
}

QByteArray TimelineLog::FormatLine(const QString& terminal, QByteArrayView line, qint64 msecs,
                                   bool sent, TimelineText how) {
    QString text;
    // Keeps the time within one day, negative times too: -1 becomes 86399999, the day's last
    // millisecond.
    AppendTimeOfDay(((msecs % kMsecsPerDay) + kMsecsPerDay) % kMsecsPerDay, text);
    text += u'[' + terminal + QStringLiteral("] ") + (sent ? u'>' : u'<') + u' ';
    if (how == TimelineText::Hex) {
        text += QString::fromLatin1(line.toByteArray().toHex(' ').toUpper());
        text += QStringLiteral("\r\n");
        return text.toUtf8();
    }
    qsizetype run = 0; // start of the printable run not yet appended
    // Runs one past the end so the last printable run is appended; bytes from 0x20 up, except
    // 0x7F, count as printable, so bytes 0x80 and above are left to the UTF-8 or code-page
    // decoding.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool end = i == line.size();
        const auto byte = end ? quint8(0) : quint8(line[i]);
        if (!end && byte >= 0x20 && byte != 0x7F)
            continue;
        const QByteArrayView printable = line.sliced(run, i - run);
        text += how == TimelineText::Utf8 ? QString::fromUtf8(printable)
                                          : FromCodePage(printable.toByteArray());
        if (!end && byte != '\t')
            AppendByteName(byte, text);
        else if (!end)
            text += u'\t';
        run = i + 1;
    }
    text += QStringLiteral("\r\n");
    return text.toUtf8();
}

void TimelineLog::writeLine(Partial& partial, bool sent) {
    if (partial.bytes.isEmpty())
        return;
    file_.write(FormatLine(partial.name, partial.bytes, partial.msecs, sent, partial.text));
    partial.bytes.clear();
    partial.waiting.invalidate();
}

void TimelineLog::add(quintptr source, const QString& name, QByteArrayView bytes, qint64 msecs,
                      bool sent, TimelineText text) {
    if (!file_.isOpen())
        return;
    // One partial line per source and direction, made on first use; its name and reading follow
    // the latest call.
    Partial& partial = (sent ? sent_ : received_)[source];
    partial.name = name;
    partial.text = text;
    qsizetype start = 0; // of the bytes not yet taken into the line
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte != '\r' && byte != '\n') {
            if (!partial.waiting.isValid()) { // the line's first byte
                partial.msecs = msecs;
                partial.waiting.start();
            }
            partial.afterCr = false;
            continue;
        }
        partial.bytes.append(bytes.sliced(start, i - start));
        start = i + 1;
        // CR, LF and CR LF each end one line (an empty line too).
        const bool lineFeedOfPair = byte == '\n' && partial.afterCr;
        // afterCr lasts between calls, so a CR ending one chunk and an LF starting the next still
        // make one line end.
        partial.afterCr = byte == '\r';
        if (lineFeedOfPair)
            continue;
        // An empty line has no first byte, so it is stamped with this call's time.
        if (!partial.waiting.isValid())
            partial.msecs = msecs;
        file_.write(FormatLine(name, partial.bytes, partial.msecs, sent, text));
        partial.bytes.clear();
        partial.waiting.invalidate();
    }
    // Bytes after the last line end wait in the partial line; its timer already runs from their
    // first byte.
    partial.bytes.append(bytes.sliced(start));
}

void TimelineLog::finishTerminal(quintptr source) {
    if (!file_.isOpen())
        return;
    for (auto* lines : {&received_, &sent_}) {
        const auto found = lines->find(source);
        if (found != lines->end()) {
            writeLine(found.value(), lines == &sent_);
            // Erased so a later source with the same value starts with no leftover afterCr or
            // stamp.
            lines->erase(found);
        }
    }
}

void TimelineLog::writeIdleLines() {
    for (auto* lines : {&received_, &sent_}) {
        for (auto it = lines->begin(); it != lines->end(); ++it) {
            if (!it->bytes.isEmpty() && it->waiting.isValid() &&
                it->waiting.elapsed() >= kIdleLineMs)
                writeLine(it.value(), lines == &sent_);
        }
    }
}
