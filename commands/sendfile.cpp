#include "commands/sendfile.h"

#include "app/filedialog.h"
#include "app/userprompts.h"
#include "commands/commandtarget.h"
#include "commands/filecheck.h"
#include "dialogs/progresswindow.h"
#include "terminal/terminalwindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>

#include <limits>

namespace {

const QString kTitle = QStringLiteral("Send File");
const QString kOpenFailure = QStringLiteral("Error opening file: ");
const QString kReadFailure = QStringLiteral("Error reading file: ");

void ShowFailure(QWidget& owner, const QString& fixedText, const QString& path,
                 const QString& description) {
    Prompts().message(&owner, FailureText(fixedText, path, description), kTitle,
                      UserPrompts::Icon::Exclamation);
}

} // namespace

bool ProgressBarMax(qint64 size, qint16* barMax) {
    if (size < 0 || size + 1 > std::numeric_limits<qint16>::max())
        return false;
    *barMax = qint16(size + 1);
    return true;
}

QString ProgressCountText(qint64 count, qint64 length) {
    return QStringLiteral("%1 of %2 bytes send").arg(count).arg(length);
}

void SendFile(QWidget& owner, const QString& path, TerminalWindow* window) {
    // One send at a time: the disabled main window keeps commands and drops away, and this
    // keeps a second file from being mixed into the first byte by byte should one get through.
    static bool sending = false;
    if (!window || sending)
        return;
    const QScopedValueRollback<bool> busy(sending, true);
    QPointer<QWidget> ownerAlive(&owner);
    QPointer<TerminalWindow> target(window);

    const QString notRegular = NotRegularFileReason(path);
    if (!notRegular.isEmpty()) {
        ShowFailure(owner, kOpenFailure, path, notRegular);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowFailure(owner, kOpenFailure, path, file.errorString());
        return;
    }
    const qint64 size = file.size();
    qint16 barMax = 0;
    if (!ProgressBarMax(size, &barMax)) {
        file.close();
        ShowFailure(owner, kOpenFailure, path, QStringLiteral("Overflow"));
        return;
    }

    // Owned by the main window; deleted below, which enables the main window again.
    QPointer<ProgressWindow> progress = new ProgressWindow(&owner);
    progress->showProgress(kTitle, QStringLiteral("File: ") + path,
                           QStringLiteral("0 of 0 bytes send"), barMax);

    QString failure; // the description when the send failed
    qint64 count = 0;
    char byte = 0;
    // The bytes the file held when it was opened, each exactly once and in order.
    while (count < size) {
        if (!file.getChar(&byte)) {
            if (file.error() != QFileDevice::NoError)
                failure = file.errorString();
            break; // a file that shrank meanwhile simply ends early
        }
        if (!target) {
            failure = QStringLiteral("The terminal window was closed.");
            break;
        }
        QString error;
        if (!target->sendData(QByteArray(1, byte), &error)) {
            failure = error.isEmpty() ? QStringLiteral("The data could not be sent.") : error;
            break;
        }
        ++count;
        // Clicks on Cancel, received data and timers run between the bytes.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!ownerAlive)
            return; // the program is gone: nothing left to report to
        // A progress window that went away counts as Cancel.
        if (!progress || progress->isCancelPressed())
            break;
        progress->incrementBar();
        progress->label(1)->setText(ProgressCountText(count, size));
    }

    file.close();
    if (progress) {
        progress->hide();
        delete progress.data(); // enables the main window again
    }
    // When the main window was closed meanwhile (the program is ending), its terminals went
    // with it: nobody is left to tell, and a message box would hold up the exit.
    if (!failure.isNull() && owner.isVisible())
        ShowFailure(owner, kReadFailure, path, failure);
}

void SendFileToActive(const CommandContext& context) {
    TerminalWindow* window = CommandTarget(context, kTitle);
    if (!window)
        return;
    QPointer<TerminalWindow> target(window);
    const QString path = context.fileDialog.getOpenFileName(&context.window, kTitle);
    if (path.isEmpty() || !target)
        return;
    SendFile(context.window, path, target);
}
