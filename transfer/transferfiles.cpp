/*
 * Joins the transfer engines to the file system. It turns a local file into a TransferSource,
 * makes names sent by the other side usable in a folder, and gives ReceivedFiles as a TransferSink
 * that writes either into a folder or into one fixed file. It also maps protocols to and from
 * names and formats the one-line result the console prints after a transfer.
 */
#include "transfer/transferfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <memory>

namespace {

QString Number(qint64 value) {
    // English locale adds group separators, e.g. 2048000 gives "2,048,000".
    return QLocale(QLocale::English).toString(qlonglong(value));
}

} // namespace

std::optional<TransferSource> FileSource(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (error)
            *error = info.exists() ? QStringLiteral("not a regular file")
                                   : QStringLiteral("no such file");
        return std::nullopt;
    }
    // The shared pointer lets every copy of the read lambda keep the same open file alive.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        if (error)
            *error = file->errorString();
        return std::nullopt;
    }
    TransferSource source;
    source.name = info.fileName();
    source.size = file->size();
    source.modified = info.lastModified().toSecsSinceEpoch();
    const QFile::Permissions p = info.permissions();
    // Qt permission flags are mapped to Unix permission bits, with the regular-file type bit set.
    source.mode = 0100000 | ((p & QFile::ReadOwner) ? 0400 : 0) |
                  ((p & QFile::WriteOwner) ? 0200 : 0) | ((p & QFile::ExeOwner) ? 0100 : 0) |
                  ((p & QFile::ReadGroup) ? 040 : 0) | ((p & QFile::WriteGroup) ? 020 : 0) |
                  ((p & QFile::ExeGroup) ? 010 : 0) | ((p & QFile::ReadOther) ? 04 : 0) |
                  ((p & QFile::WriteOther) ? 02 : 0) | ((p & QFile::ExeOther) ? 01 : 0);
    source.read = [file](qint64 offset, qint64 length) -> QByteArray {
        // A failed seek returns an empty result, which the engines treat as a changed or
        // unreadable file.
        if (!file->seek(offset))
            return QByteArray();
        return file->read(length);
    };
    return source;
}

QString SafeReceivedName(const QString& senderName) {
    QString name = senderName;
    // Only the last part of a path: a sender cannot place a file anywhere but the folder.
    name.replace(u'\\', u'/');
    // Backslashes count as separators too, so "..\\dir/a:b.txt" becomes "a:b.txt" and then
    // "a_b.txt".
    name = name.section(u'/', -1);
    QString safe;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' ||
            c == u'<' || c == u'>' || c == u'|' || c.unicode() == 0x7F)
            safe += u'_';
        else
            safe += c;
    }
    safe = safe.trimmed();
    // Leading dots are stripped, so ".profile" becomes "profile", and ".." ends up empty and then
    // "received".
    while (safe.startsWith(u'.'))
        safe.remove(0, 1);
    if (safe.isEmpty())
        safe = QStringLiteral("received");
    return safe;
}

QString UnusedPath(const QString& folder, const QString& name) {
    const QDir dir(folder);
    QString path = dir.filePath(name);
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    for (int n = 1;; ++n) {
        // Example: if "log.txt" exists, this tries "log (1).txt", then "log (2).txt". For
        // "a.tar.gz" it tries "a.tar (1).gz".
        path = dir.filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (!QFileInfo::exists(path))
            return path;
    }
}

std::unique_ptr<ReceivedFiles> ReceivedFiles::IntoFolder(const QString& folder) {
    std::unique_ptr<ReceivedFiles> files(new ReceivedFiles);
    files->folder_ = folder;
    return files;
}

std::unique_ptr<ReceivedFiles> ReceivedFiles::IntoFile(const QString& path) {
    std::unique_ptr<ReceivedFiles> files(new ReceivedFiles);
    files->file_ = path;
    return files;
}

TransferSink ReceivedFiles::sink() {
    TransferSink sink;
    // The lambdas hold this, so the ReceivedFiles must outlive the sink. The size and time the
    // sender announced are ignored.
    sink.open = [this](const QString& name, qint64, qint64) { return open(name); };
    sink.write = [this](QByteArrayView bytes) { return write(bytes); };
    sink.close = [this](bool complete) { close(complete); };
    return sink;
}

bool ReceivedFiles::open(const QString& name) {
    // Any file still open is closed before the next one opens.
    close(false);
    QString path;
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (!file_.isEmpty()) {
        path = file_;
        // In single-file mode every announced file goes to the same path, which is truncated each
        // time.
        mode |= QIODevice::Truncate;
    } else {
        path = UnusedPath(folder_, SafeReceivedName(name));
        mode |= QIODevice::NewOnly; // never over a file that appeared meanwhile
    }
    current_ = std::make_unique<QFile>(path);
    // On failure the error is kept and false refuses the file.
    if (!current_->open(mode)) {
        error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path),
                                              current_->errorString());
        current_.reset();
        return false;
    }
    paths_.append(path);
    return true;
}

bool ReceivedFiles::write(QByteArrayView bytes) {
    // With no file open the write fails without recording an error.
    if (!current_)
        return false;
    if (current_->write(bytes.data(), bytes.size()) != bytes.size()) {
        error_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(current_->fileName()),
                                              current_->errorString());
        return false;
    }
    return true;
}

void ReceivedFiles::close(bool complete) {
    Q_UNUSED(complete); // a file cut short stays, named in the console's failure line
    if (!current_)
        return;
    // Only the first error is kept, so a flush failure never hides an earlier write error.
    if (!current_->flush() && error_.isEmpty())
        error_ = current_->errorString();
    current_->close();
    current_.reset();
}

bool ProtocolByName(const QString& name, TransferProtocol* protocol) {
    for (const TransferProtocol each :
         {TransferProtocol::Xmodem, TransferProtocol::Ymodem, TransferProtocol::Zmodem}) {
        // The input is trimmed and compared without case, so " ymodem " matches. On no match,
        // protocol is left untouched.
        if (name.trimmed().compare(ProtocolName(each), Qt::CaseInsensitive) == 0) {
            *protocol = each;
            return true;
        }
    }
    return false;
}

QString ProtocolName(TransferProtocol protocol) {
    switch (protocol) {
    case TransferProtocol::Xmodem:
        return QStringLiteral("XMODEM");
    case TransferProtocol::Ymodem:
        return QStringLiteral("YMODEM");
    case TransferProtocol::Zmodem:
        break;
    }
    // ZMODEM falls out of the switch, so every path returns a name.
    return QStringLiteral("ZMODEM");
}

QString TransferSummary(TransferProtocol protocol, TransferDirection direction,
                        const TransferProgress& progress, const QStringList& files,
                        qint64 elapsedMs, bool succeeded, const QString& failure) {
    const bool sending = direction == TransferDirection::Send;
    const QString name = ProtocolName(protocol);
    const qint64 bytes = progress.bytesDoneAllFiles;
    if (!succeeded) {
        // Example: "ZMODEM: receiving failed after 1,024 bytes: timeout".
        return QStringLiteral("%1: %2 failed after %3 bytes: %4")
            .arg(name, sending ? QStringLiteral("sending") : QStringLiteral("receiving"),
                 Number(bytes), failure);
    }
    QString what;
    if (files.size() == 1)
        what = QFileInfo(files.first()).fileName();
    else
        what = QStringLiteral("%1 files").arg(files.size());
    const double seconds = double(elapsedMs) / 1000.0;
    // Example: 2,048,000 bytes in 4000 ms gives "4.0 s" and 512,000 B/s. An elapsed time of 0
    // gives a rate of 0.
    const qint64 rate = elapsedMs > 0 ? qint64(double(bytes) * 1000.0 / double(elapsedMs)) : 0;
    return QStringLiteral("%1: %2 %3, %4 bytes in %5 s (%6 B/s), %7 %8")
        .arg(name, sending ? QStringLiteral("sent") : QStringLiteral("received"), what,
             Number(bytes), QLocale(QLocale::English).toString(seconds, 'f', 1), Number(rate),
             Number(progress.retries),
             progress.retries == 1 ? QStringLiteral("retry") : QStringLiteral("retries"));
}
