#pragma once

#include "logs/logfile.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

// How a terminal's view reads its bytes, and so how its timeline lines show them: in the code
// page (the Text view), as UTF-8, or as hex byte values.
enum class TimelineText { CodePage, Utf8, Hex };

// One log file for every terminal: each line a terminal receives or sends, in the order the
// lines end, as "12:34:56.789 [name] < text" (received) or "... > text" (sent), stamped with
// the time its first byte came. A line ends at CR, LF or CR LF; a line that has not ended after
// kIdleLineMs is written as it stands, and so is every unfinished line when the log stops. The
// text is the terminal's bytes read as its view reads them (TimelineText): control bytes by
// name ("<ESC>", a tab kept), the rest in the code page or as UTF-8; or every byte as hex
// ("4F 4B"). The file is UTF-8.
class TimelineLog : public QObject {
    Q_OBJECT
public:
    static constexpr int kIdleLineMs = 1000;

    explicit TimelineLog(QObject* parent = nullptr);

    bool start(const QString& path, bool append, QString* error = nullptr);
    void stop();
    bool isOn() const { return file_.isOpen(); }
    QString path() const { return path_; }

    // Bytes of the terminal `source` (any value that tells terminals apart) called `name`.
    void add(quintptr source, const QString& name, QByteArrayView bytes, qint64 msecs, bool sent,
             TimelineText text = TimelineText::CodePage);
    // Writes the unfinished lines of `source` (it closes).
    void finishTerminal(quintptr source);

    // One finished line as the file holds it, CR LF included.
    static QByteArray FormatLine(const QString& terminal, QByteArrayView line, qint64 msecs,
                                 bool sent, TimelineText text = TimelineText::CodePage);

signals:
    void failed(const QString& reason);

private:
    struct Partial {
        QString name;
        QByteArray bytes;
        qint64 msecs = 0;
        TimelineText text = TimelineText::CodePage; // as the terminal reads its bytes now
        QElapsedTimer waiting; // since its first byte
        bool afterCr = false;  // an LF next belongs to the CR that ended the last line
    };
    void writeLine(Partial& partial, bool sent);
    void writeIdleLines();

    LogFile file_;
    QString path_;
    QHash<quintptr, Partial> received_; // by source
    QHash<quintptr, Partial> sent_;
    QTimer idleTimer_;
};
