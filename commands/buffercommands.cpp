/*
 * Carries out the buffer commands of a terminal window: clearing its buffers, and saving its raw
 * console bytes, its shown text or its console scrollback to a file. Each save command checks
 * first that there is something to save and tells the user when not, then asks for a path, writes,
 * and reports any failure with the path and reason. SaveActiveBuffer and SaveShownText both write
 * through WriteBufferFile, which adds a closing CR LF and turns each failing step into a reason
 * string.
 */
#include "commands/buffercommands.h"

#include "commands/commandtarget.h"
#include "logs/linesfile.h"
#include "model/filecheck.h"
#include "terminal/consolewindow.h"
#include "terminal/terminalwindow.h"
#include "widgets/filedialog.h"
#include "widgets/userprompts.h"

#include <QFile>

namespace {
const QString kClearTitle = QStringLiteral("Clear Buffer");
const QString kSaveTitle = QStringLiteral("Save Buffer");
const QString kSaveShownTitle = QStringLiteral("Save as shown");
} // namespace

void ClearActiveBuffers(const CommandContext& context) {
    TerminalWindow* window = CommandTarget(context, kClearTitle);
    if (!window)
        return;
    // The channel buffers and the display buffer are both emptied, so the stored data and what the
    // console shows start over together.
    window->clearChannelBuffers();
    window->setDisplayBuffer(QByteArray());
}

void SaveActiveBuffer(const CommandContext& context) {
    TerminalWindow* window = CommandTarget(context, kSaveTitle);
    if (!window)
        return;
    // The file gets the console text as it is now, whatever arrives while the dialog is up.
    const QByteArray text = window->displayBuffer();
    if (text.isEmpty()) {
        Prompts().message(&context.window, QStringLiteral("There is no data to save."), kSaveTitle,
                          UserPrompts::Icon::Information);
        return;
    }
    const QString path = context.fileDialog.getSaveFileName(&context.window, kSaveTitle);
    // An empty path ends the command without any message.
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteBufferFile(path, text, &error)) {
        Prompts().message(&context.window,
                          FailureText(QStringLiteral("Error writing file: "), path, error),
                          kSaveTitle, UserPrompts::Icon::Exclamation);
    }
}

void SaveShownText(const CommandContext& context, TerminalWindow* window) {
    if (!window)
        return;
    const QString shown = window->shownText();
    if (shown.isEmpty()) {
        Prompts().message(&context.window, QStringLiteral("There is no data to save."),
                          kSaveShownTitle, UserPrompts::Icon::Information);
        return;
    }
    const QString path = context.fileDialog.getSaveFileName(&context.window, kSaveShownTitle);
    if (path.isEmpty() || !MayReplaceFile(&context.window, path, kSaveShownTitle))
        return;
    QString text = shown;
    // "a\nb" becomes "a\r\nb" here, and WriteBufferFile's trailing CR LF makes it "a\r\nb\r\n" on
    // disk.
    text.replace(u'\n', QStringLiteral("\r\n"));
    QString error;
    // The last line ends in CR LF like every other.
    if (!WriteBufferFile(path, text.toUtf8(), &error)) {
        Prompts().message(&context.window,
                          FailureText(QStringLiteral("Error writing file: "), path, error),
                          kSaveShownTitle, UserPrompts::Icon::Exclamation);
    }
}

void SaveScrollback(const CommandContext& context, ConsoleWindow* window) {
    const QString title = QStringLiteral("Save scrollback");
    if (!window)
        return;
    // A scrollback of a single line with no live text counts as empty, just like one with no
    // lines.
    if (window->lines().lineCount() == 0 ||
        (window->lines().lineCount() == 1 && window->lines().liveText().isEmpty())) {
        Prompts().message(&context.window, QStringLiteral("There is no data to save."), title,
                          UserPrompts::Icon::Information);
        return;
    }
    const QString path = context.fileDialog.getSaveFileName(&context.window, title);
    if (path.isEmpty() || !MayReplaceFile(&context.window, path, title))
        return;
    QString error;
    if (!WriteLinesFile(window->lines(), path, &error)) {
        Prompts().message(&context.window,
                          FailureText(QStringLiteral("Error writing file: "), path, error), title,
                          UserPrompts::Icon::Exclamation);
    }
}

bool WriteBufferFile(const QString& path, const QByteArray& text, QString* error) {
    // A non-empty reason fails the write before the file is opened, so nothing at that path is
    // truncated.
    const QString notRegular = NotRegularFileReason(path);
    if (!notRegular.isEmpty()) {
        if (error)
            *error = notRegular;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The text and the closing CR LF must each be written whole and then flushed; any short write
    // fails the save.
    if (file.write(text) != text.size() || file.write("\r\n", 2) != 2 || !file.flush()) {
        // Take the reason before closing: a clean close forgets an earlier write error.
        if (error)
            *error = file.errorString();
        file.close();
        return false;
    }
    file.close();
    // Closing can still fail after a good flush, so the error left by close is checked separately.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
