#include "model/filecheck.h"

#include <QFileInfo>

QString NotRegularFileReason(const QString& path) {
    const QFileInfo info(path); // a link is judged by what it points to
    if (!info.exists() || info.isFile())
        return QString();
    if (info.isDir())
        return QStringLiteral("It is a folder, not a file.");
    return QStringLiteral("It is not a regular file (a named pipe, socket or device).");
}
