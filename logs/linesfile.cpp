/*
 * Saves the console's lines through a QSaveFile, which writes beside the target and replaces it
 * only on commit, so a failure at any step leaves a file already there untouched; the lines go out
 * as UTF-8 with CR LF, gathered into pieces of about 1 MiB per write.
 */
#include "logs/linesfile.h"

#include "model/filecheck.h"
#include "text/consolelines.h"

#include <QSaveFile>

bool WriteLinesFile(const ConsoleLines& lines, const QString& path, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString notRegular = NotRegularFileReason(path);
    if (!notRegular.isEmpty())
        return fail(notRegular);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // Written in pieces: a long scrollback is never held twice in memory.
    QByteArray piece;
    constexpr qsizetype kPiece = 1 << 20;
    // An empty last line is only where the next one would start.
    qint64 end = lines.endLine();
    if (end > lines.firstLine() && lines.lineText(end - 1).isEmpty())
        --end;
    for (qint64 line = lines.firstLine(); line < end; ++line) {
        piece += lines.lineText(line).toUtf8();
        piece += "\r\n";
        if (piece.size() >= kPiece || line + 1 == end) {
            if (file.write(piece) != piece.size()) {
                const QString reason = file.errorString();
                file.cancelWriting();
                return fail(reason);
            }
            piece.clear();
        }
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}
