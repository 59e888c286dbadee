#pragma once

#include "logs/logfile.h"
#include "text/viewformat.h"
#include "text/viewrenderer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// What a terminal's log holds: the bytes as received, or the text as the view shows it.
enum class LogFormat { Raw, Text };

// A terminal's log settings beyond its record.
struct LogSettings {
    LogFormat format = LogFormat::Raw;
    bool append = false;
    bool startOnOpen = false;
    QString lastPath; // the file chosen last
};

// Written into the terminal's companion-file entry: only what differs from the defaults.
void AddLogExtras(const LogSettings& settings, QJsonObject& json);
LogSettings LogExtrasFromJson(const QJsonObject& json);

// A new log file's place: "<folder>/<terminal name>-<yyyyMMdd-HHmmss>.log", the name's
// characters that file systems refuse replaced by "_".
QString DefaultLogPath(const QString& folder, const QString& terminalName, const QDateTime& time);
// The folder "logs" beside the settings file.
QString LogFolder();

// The text log's form of bytes: what the view with `options` shows for them (stamps, hex rows,
// names, ANSI sequences hidden), as UTF-8 with CR LF line ends. Sent bytes are the ones the
// console echoes. A hex row is written when it is full, or by finish().
class TextLogFormatter {
public:
    void setOptions(const ViewOptions& options, int rxMode);
    void add(QByteArrayView bytes, qint64 msecs, bool sent, QByteArray& out);
    // A note of the console's own, on a line of its own (not in hex rows, which hold bytes).
    void note(const QString& text, QByteArray& out);
    // The unfinished hex row, if any.
    void finish(QByteArray& out);

private:
    void addHex(QByteArrayView bytes, qint64 msecs, QByteArray& out);
    void appendText(const QString& text, QByteArray& out);

    ViewTextComposer composer_;
    AnsiInterpreter ansi_;
    std::vector<AnsiRun> runs_;
    QByteArray row_;      // the unfinished hex row
    qint64 rowMsecs_ = 0; // when its first byte came
    quint64 offset_ = 0;  // of the row's first byte
};

// One terminal's log to a file: raw received bytes, or text as shown. Never drops a byte it
// was given; a file that fails stops the log (failed()) while the terminal goes on.
class TerminalLog : public QObject {
    Q_OBJECT
public:
    explicit TerminalLog(QObject* parent = nullptr);

    bool start(const QString& path, LogFormat format, bool append, QString* error = nullptr);
    // Writes what waits (an unfinished hex row too) and closes the file durably.
    void stop();
    bool isOn() const { return file_.isOpen(); }
    QString path() const { return path_; }
    qint64 size() const { return file_.size(); }

    // How the view shows the bytes, for the text format; takes effect at once.
    void setViewOptions(const ViewOptions& options, int rxMode);
    void received(QByteArrayView bytes, qint64 msecs);
    // Sent bytes the console echoes (text format only).
    void echoed(QByteArrayView bytes, qint64 msecs);
    // A note the console shows between the bytes (text format only: a raw log holds the
    // channel's bytes and nothing else).
    void note(const QString& text);

signals:
    void failed(const QString& reason);
    void sizeChanged(qint64 size);

private:
    LogFile file_;
    QString path_;
    LogFormat format_ = LogFormat::Raw;
    ViewOptions viewOptions_;
    int rxMode_ = 2;
    TextLogFormatter formatter_;
    QByteArray text_;
};
