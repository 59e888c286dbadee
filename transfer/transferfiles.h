#pragma once

#include "transfer/transferengine.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A file on disk as a transfer's source: its name (without folders), size, time and mode; the
// bytes are read as the engine asks. Empty, with the reason in `error`, when it cannot be
// opened or is no regular file.
std::optional<TransferSource> FileSource(const QString& path, QString* error);

// The name a received file gets on disk from the name the sender gave: the last part of the
// sender's path, without characters a file name cannot hold; "received" when nothing is left.
// A name the sender gives can never reach outside the folder.
QString SafeReceivedName(const QString& senderName);
// `name` in `folder`, or "name (1).ext", "name (2).ext", ... when a file of that name is there.
QString UnusedPath(const QString& folder, const QString& name);

// Where received files go, and what became of them.
class ReceivedFiles {
public:
    // Into `folder`, each under the sender's name made safe, never over a file that is there.
    static std::unique_ptr<ReceivedFiles> IntoFolder(const QString& folder);
    // Into the one file `path` (which the user chose and agreed to replace): XMODEM.
    static std::unique_ptr<ReceivedFiles> IntoFile(const QString& path);

    // The sink an engine writes to; it stays valid as long as this object.
    TransferSink sink();
    // The paths written, complete or not, in order.
    QStringList paths() const { return paths_; }
    // Why the last file could not be opened or written; empty when nothing failed.
    QString error() const { return error_; }

private:
    ReceivedFiles() = default;
    bool open(const QString& name);
    bool write(QByteArrayView bytes);
    void close(bool complete);

    QString folder_;
    QString file_; // set for a single named file
    std::unique_ptr<class QFile> current_;
    QStringList paths_;
    QString error_;
};

// The line a console shows when a transfer ends, for example
// "YMODEM: sent fw.bin, 398,976 bytes in 50.6 s (7,883 B/s), 0 retries" or
// "ZMODEM: receiving failed after 1,024 bytes: timeout".
QString TransferSummary(TransferProtocol protocol, TransferDirection direction,
                        const TransferProgress& progress, const QStringList& files,
                        qint64 elapsedMs, bool succeeded, const QString& failure);

// The protocol's name as users know it.
QString ProtocolName(TransferProtocol protocol);
// The protocol of a name ProtocolName gives, in any case, spaces around allowed; false when
// `name` names none.
bool ProtocolByName(const QString& name, TransferProtocol* protocol);
