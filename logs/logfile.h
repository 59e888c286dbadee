#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

// A log file that grows while it is open. What is written waits in memory at most
// kFlushMs (or until kBufferBytes wait) and is then appended to the file; close() writes the
// rest and makes the file durable (fsync). A write that fails closes the file and reports why;
// nothing else is lost: every byte given before the failure that fitted is in the file.
class LogFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kFlushMs = 500;
    static constexpr qsizetype kBufferBytes = 1024 * 1024;

    explicit LogFile(QObject* parent = nullptr);
    ~LogFile() override; // closes

    // Opens `path` (made if missing) to append to, or emptied first unless `append`.
    bool open(const QString& path, bool append, QString* error = nullptr);
    void write(QByteArrayView bytes);
    // Appends what waits now; false (and failed()) when the file refused it.
    bool flush();
    // Appends what waits, makes the file durable and closes it; nothing when it is closed.
    void close();

    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    // The bytes in the file and those still waiting.
    qint64 size() const { return written_ + buffer_.size(); }

signals:
    // The file refused a write and is closed now.
    void failed(const QString& reason);
    // What waited is in the file now; `size` bytes in all.
    void flushed(qint64 size);

private:
    QFile file_;
    QByteArray buffer_;
    QTimer flushTimer_;
    qint64 written_ = 0;
};
