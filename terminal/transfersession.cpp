/*
 * Runs one transfer. The constructor wires a TransferPump to the terminal's sendData and
 * pendingOutput, forwards outputWritten to the pump as drain notices, connects progress to a new
 * TransferWindow, and connects its Cancel back to cancel. start() must follow, and feed and cancel
 * do nothing unless the transfer is running. finish() acts once per start, whether it comes from
 * the pump's finished signal or from a refused write, and turns the progress, files and reason
 * into the summary emitted with ended.
 */
#include "terminal/transfersession.h"

#include "terminal/terminalwindow.h"
#include "terminal/transferwindow.h"
#include "transfer/transferfiles.h"
#include "transfer/transferpump.h"

#include <QDir>
#include <QTimer>

TransferSession::TransferSession(TerminalWindow& terminal, TransferProtocol protocol,
                                 TransferDirection direction,
                                 std::unique_ptr<TransferEngine> engine, QStringList files,
                                 std::unique_ptr<ReceivedFiles> received)
    : QObject(&terminal), terminal_(terminal), protocol_(protocol), direction_(direction),
      files_(std::move(files)), received_(std::move(received)) {
    TransferPump::Channel channel;
    // Reports how many bytes the channel took: all of them or none.
    channel.write = [this](const QByteArray& bytes) -> qint64 {
        QString why;
        if (terminal_.sendData(bytes, &why))
            return bytes.size();
        // A channel that refuses bytes (closed, gone) ends the transfer with its reason.
        if (channelError_.isEmpty()) {
            channelError_ = why.isEmpty() ? QStringLiteral("the channel refused the bytes") : why;
            // The failure is finished from the event loop, after the pump's write call has
            // returned. By then the pump may have finished on its own, hence the running_ test.
            QTimer::singleShot(0, this, [this] {
                if (running_)
                    finish(TransferEngine::State::Failed, channelError_);
            });
        }
        return 0;
    };
    channel.pendingOutput = [this] { return terminal_.pendingOutput(); };
    pump_ = new TransferPump(std::move(engine), channel, this);
    connect(&terminal_, &TerminalWindow::outputWritten, pump_, &TransferPump::channelDrained);
    connect(pump_, &TransferPump::finished, this, &TransferSession::finish);
    const QString title = QStringLiteral("%1 %2").arg(
        ProtocolName(protocol_), direction_ == TransferDirection::Send
                                     ? QStringLiteral("send")
                                     : QStringLiteral("receive"));
    // The window is parented to the terminal, not to the session. window_ is a QPointer, so it
    // reads null once the window is deleted.
    window_ = new TransferWindow(title, &terminal_);
    connect(pump_, &TransferPump::progressChanged, window_, &TransferWindow::showProgress);
    connect(window_, &TransferWindow::cancelRequested, this, &TransferSession::cancel);
}

TransferSession::~TransferSession() {
    // A session destroyed while its window is still up closes the window.
    if (window_)
        window_->finish();
}

void TransferSession::start() {
    running_ = true;
    clock_.start();
    window_->show();
    pump_->start();
}

void TransferSession::feed(const QByteArray& bytes) {
    if (running_)
        pump_->feed(bytes);
}

void TransferSession::cancel() {
    if (running_)
        pump_->cancel();
}

void TransferSession::finish(TransferEngine::State state, const QString& failure) {
    // A second finished signal, or the deferred channel failure arriving after the end, does
    // nothing.
    if (!running_)
        return;
    running_ = false;
    const bool succeeded = state == TransferEngine::State::Succeeded;
    QString reason = failure;
    // On a receive, the received files' own error replaces the engine's failure text.
    if (received_ && !received_->error().isEmpty())
        reason = received_->error();
    QStringList files = files_;
    if (received_) {
        // For a receive, the summary lists the paths that were actually written instead of the
        // given list.
        files = received_->paths();
        // A file cut short stays where it is: the line says which.
        if (!succeeded && !files.isEmpty())
            reason += QStringLiteral(" (kept as far as it came: %1)")
                          .arg(QDir::toNativeSeparators(files.last()));
    }
    const QString summary =
        TransferSummary(protocol_, direction_, pump_->engine().progress(), files,
                        clock_.elapsed(), succeeded, reason);
    if (window_)
        window_->finish();
    emit ended(succeeded, summary);
}
