#include "commands/sendfile.h"

#include "commands/commandtarget.h"
#include "commands/filefeeder.h"
#include "dialogs/progresswindow.h"
#include "model/filecheck.h"
#include "terminal/terminalwindow.h"
#include "widgets/filedialog.h"
#include "widgets/userprompts.h"

#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QTimer>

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

qint64 SendPieceBytes(qint64 size, bool datagrams) {
    if (!datagrams)
        return kStreamPieceBytes;
    return size <= kBytewiseFileSize ? 1 : kLargeFileDatagramBytes;
}

qint16 ProgressBarMax(qint64 size) {
    return size <= kBytewiseFileSize ? qint16(qMax<qint64>(0, size) + 1) : kPerMille;
}

qint16 ProgressBarValue(qint64 count, qint64 size) {
    count = qBound<qint64>(0, count, qMax<qint64>(0, size));
    return size <= kBytewiseFileSize ? qint16(count) : qint16(count * kPerMille / size);
}

QString ProgressCountText(qint64 count, qint64 length) {
    return QStringLiteral("%1 of %2 bytes send").arg(count).arg(length);
}

void SendFile(QWidget& owner, const QString& path, TerminalWindow* window) {
    // One send at a time: the disabled main window keeps commands and drops away, and this
    // keeps a second file from being mixed into the first should one get through.
    static bool sending = false;
    if (!window || sending)
        return;
    const QScopedValueRollback<bool> busy(sending, true);
    QPointer<QWidget> ownerAlive(&owner);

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
    // The bytes the file holds now are sent, each exactly once and in order.
    const qint64 size = file.size();

    // Owned by the main window; deleted below, which enables the main window again.
    QPointer<ProgressWindow> progress = new ProgressWindow(&owner);
    progress->showProgress(kTitle, QStringLiteral("File: ") + path,
                           QStringLiteral("0 of 0 bytes send"), ProgressBarMax(size));
    FileFeeder feeder(file, size, SendPieceBytes(size, window->sendsDatagrams()), *window);
    const auto showCount = [&] {
        progress->label(1)->setText(ProgressCountText(feeder.written(), size));
        progress->setBarValue(ProgressBarValue(feeder.written(), size));
    };

    // The send runs until it ends by itself, Cancel is pressed or the progress window goes
    // away (with the main window), whichever comes first.
    QEventLoop loop;
    QObject::connect(&feeder, &FileFeeder::finished, &loop, &QEventLoop::quit);
    QObject::connect(progress, &ProgressWindow::cancelPressed, &loop, &QEventLoop::quit);
    QObject::connect(progress, &QObject::destroyed, &loop, &QEventLoop::quit);
    QTimer countTimer;
    countTimer.setInterval(kCountIntervalMs);
    QObject::connect(&countTimer, &QTimer::timeout, progress, showCount);
    countTimer.start();
    feeder.start();
    if (feeder.state() == FileFeeder::State::Running)
        loop.exec();
    // Nothing more is handed over, whatever ended the loop, and what the channel still holds
    // of a cancelled send is dropped.
    feeder.stop();
    countTimer.stop();
    if (!ownerAlive)
        return; // the program is gone: nothing left to report to

    if (progress) {
        showCount();
        progress->hide();
        delete progress.data(); // enables the main window again
    }
    // When the main window was closed meanwhile (the program is ending), its terminals went
    // with it: nobody is left to tell, and a message box would hold up the exit.
    if (feeder.state() == FileFeeder::State::Failed && owner.isVisible())
        ShowFailure(owner, kReadFailure, path, feeder.failure());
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
