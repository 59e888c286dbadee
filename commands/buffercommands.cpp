#include "commands/buffercommands.h"

#include "app/mdimain.h"
#include "app/userprompts.h"
#include "commands/commandtarget.h"
#include "commands/filecheck.h"
#include "terminal/terminalwindow.h"

#include <QFile>
#include <QPlainTextEdit>

namespace {
const QString kClearTitle = QStringLiteral("Clear Buffer");
const QString kSaveTitle = QStringLiteral("Save Buffer");
} // namespace

void ClearActiveBuffers(mdiMain& main) {
    TerminalWindow* window = CommandTarget(main, kClearTitle);
    if (!window)
        return;
    window->ClearChannelBuffers();
    window->setDisplayBuffer(QByteArray());
    if (auto* view = window->findChild<QPlainTextEdit*>(QStringLiteral("txtTerminal")))
        view->clear();
}

void SaveActiveBuffer(mdiMain& main) {
    TerminalWindow* window = CommandTarget(main, kSaveTitle);
    if (!window)
        return;
    // The file gets the console text as it is now, whatever arrives while the dialog is up.
    const QByteArray text = window->displayBuffer();
    if (text.isEmpty()) {
        Prompts().message(&main, QStringLiteral("There is no data to save."), kSaveTitle,
                          UserPrompts::Icon::Information);
        return;
    }
    const QString path = main.dlgMain().getSaveFileName(&main, kSaveTitle);
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteBufferFile(path, text, &error)) {
        Prompts().message(&main, FailureText(QStringLiteral("Error writing file: "), path, error),
                          kSaveTitle, UserPrompts::Icon::Exclamation);
    }
}

bool WriteBufferFile(const QString& path, const QByteArray& text, QString* error) {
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
    if (file.write(text) != text.size() || file.write("\r\n", 2) != 2 || !file.flush()) {
        // Take the reason before closing: a clean close forgets an earlier write error.
        if (error)
            *error = file.errorString();
        file.close();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
