/*
 * Keeps a terminal's log settings in JSON, names default log files and writes one terminal's log.
 * TerminalLog hands received bytes straight to a LogFile in the raw format; in the text format it
 * runs received, echoed and noted data through a TextLogFormatter into the reused buffer text_ and
 * writes that. The formatter composes view text, or collects bytes into hex rows; finish() is
 * called before view options change and before closing, so no partial row is lost.
 */
#include "logs/terminallog.h"

#include "model/inipath.h"

#include <QDir>

namespace {

const QString kLogFormat = QStringLiteral("logFormat");
const QString kLogAppend = QStringLiteral("logAppend");
const QString kLogOnOpen = QStringLiteral("logOnOpen");
const QString kLogFile = QStringLiteral("logFile");

} // namespace

// Keys are written only for values that differ from LogSettings' defaults, so LogExtrasFromJson
// gives back the same settings from a sparse object.
void AddLogExtras(const LogSettings& settings, QJsonObject& json) {
    if (settings.format == LogFormat::Text)
        json.insert(kLogFormat, QStringLiteral("text"));
    if (settings.append)
        json.insert(kLogAppend, true);
    if (settings.startOnOpen)
        json.insert(kLogOnOpen, true);
    if (!settings.lastPath.isEmpty())
        json.insert(kLogFile, settings.lastPath);
}

LogSettings LogExtrasFromJson(const QJsonObject& json) {
    LogSettings settings;
    // Any format other than "text", or none, reads as Raw; missing booleans read false and a
    // missing path reads empty.
    if (json.value(kLogFormat).toString() == QLatin1String("text"))
        settings.format = LogFormat::Text;
    settings.append = json.value(kLogAppend).toBool(false);
    settings.startOnOpen = json.value(kLogOnOpen).toBool(false);
    settings.lastPath = json.value(kLogFile).toString();
    return settings;
}

QString DefaultLogPath(const QString& folder, const QString& terminalName, const QDateTime& time) {
    QString name = terminalName.trimmed();
    for (QChar& c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    // A name empty after trimming becomes "terminal" and ".x" becomes "terminal.x", so the file
    // name never starts with a dot; "a/b" gives "a_b-<yyyyMMdd-HHmmss>.log".
    if (name.isEmpty() || name.startsWith(u'.'))
        name.prepend(QStringLiteral("terminal"));
    return folder + QDir::separator() + name + u'-' +
           time.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".log");
}

QString LogFolder() {
    return SettingsFolder() + QDir::separator() + QStringLiteral("logs");
}

void TextLogFormatter::setOptions(const ViewOptions& options, int rxMode) {
    composer_.setOptions(options, rxMode);
    // New options reset the ANSI interpreter so state from the old view is not carried over.
    ansi_.reset();
}

void TextLogFormatter::appendText(const QString& text, QByteArray& out) {
    QString lines = text;
    lines.replace(u'\n', QStringLiteral("\r\n"));
    out += lines.toUtf8();
}

void TextLogFormatter::add(QByteArrayView bytes, qint64 msecs, bool sent, QByteArray& out) {
    if (composer_.options().mode == ViewMode::Hex) {
        addHex(bytes, msecs, out);
        return;
    }
    const auto sink = [this, &out](const QString& text, bool) { appendText(text, out); };
    // Sent bytes and views without ANSI go to the composer as they are; received bytes in an ANSI
    // view go through the interpreter first, and the composer gets the text it gives for each run.
    if (sent || !composer_.options().ansi) {
        composer_.compose(bytes, msecs, sink);
        return;
    }
    ansi_.feed(bytes, runs_);
    for (const AnsiRun& run : runs_)
        composer_.compose(ansi_.text(run, bytes), msecs, sink);
}

void TextLogFormatter::note(const QString& text, QByteArray& out) {
    if (composer_.options().mode == ViewMode::Hex)
        return;
    // The composer's unfinished line is ended first so the note starts on a line of its own.
    composer_.endLine([this, &out](const QString& rest, bool) { appendText(rest, out); });
    appendText(text + u'\n', out);
}

void TextLogFormatter::addHex(QByteArrayView bytes, qint64 msecs, QByteArray& out) {
    while (!bytes.isEmpty()) {
        // A row is stamped with the time of its first byte: a row missing 6 bytes takes 6 of 20
        // arriving and is written, and the other 14 start the next row with the same msecs.
        if (row_.isEmpty())
            rowMsecs_ = msecs;
        const qsizetype take = std::min<qsizetype>(kHexRowBytes - row_.size(), bytes.size());
        row_.append(bytes.first(take));
        bytes = bytes.sliced(take);
        if (row_.size() == kHexRowBytes)
            finish(out);
    }
}

void TextLogFormatter::finish(QByteArray& out) {
    if (row_.isEmpty())
        return;
    QString text;
    if (composer_.options().timestamps != TimestampMode::None)
        text = composer_.stamp(rowMsecs_);
    text += HexRow(row_, offset_);
    text += u'\n';
    appendText(text, out);
    // The offset runs on across rows, counting from the formatter's creation.
    offset_ += quint64(row_.size());
    row_.clear();
}

TerminalLog::TerminalLog(QObject* parent) : QObject(parent) {
    connect(&file_, &LogFile::failed, this, &TerminalLog::failed);
    connect(&file_, &LogFile::flushed, this, &TerminalLog::sizeChanged);
}

bool TerminalLog::start(const QString& path, LogFormat format, bool append, QString* error) {
    stop();
    if (!file_.open(path, append, error))
        return false;
    path_ = path;
    format_ = format;
    // A fresh formatter so the hex offset starts at zero and no row from an earlier log carries
    // over.
    formatter_ = TextLogFormatter();
    formatter_.setOptions(viewOptions_, rxMode_);
    emit sizeChanged(file_.size());
    return true;
}

void TerminalLog::stop() {
    if (!file_.isOpen())
        return;
    if (format_ == LogFormat::Text) {
        text_.clear();
        formatter_.finish(text_);
        file_.write(text_);
    }
    file_.close();
}

void TerminalLog::setViewOptions(const ViewOptions& options, int rxMode) {
    viewOptions_ = options;
    rxMode_ = rxMode;
    if (!file_.isOpen() || format_ != LogFormat::Text)
        return;
    // What the old view left unfinished goes first.
    text_.clear();
    formatter_.finish(text_);
    file_.write(text_);
    formatter_.setOptions(options, rxMode);
}

void TerminalLog::received(QByteArrayView bytes, qint64 msecs) {
    if (!file_.isOpen())
        return;
    if (format_ == LogFormat::Raw) {
        file_.write(bytes);
        return;
    }
    text_.clear();
    formatter_.add(bytes, msecs, false, text_);
    file_.write(text_);
}

void TerminalLog::echoed(QByteArrayView bytes, qint64 msecs) {
    if (!file_.isOpen() || format_ != LogFormat::Text)
        return;
    text_.clear();
    formatter_.add(bytes, msecs, true, text_);
    file_.write(text_);
}

void TerminalLog::note(const QString& text) {
    if (!file_.isOpen() || format_ != LogFormat::Text)
        return;
    text_.clear();
    formatter_.note(text, text_);
    file_.write(text_);
}
