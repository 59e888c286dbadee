/*
 * Shows a transfer's progress in a dialog that is not modal, with four selectable labels, a bar
 * and a Cancel button. showProgress rewrites every field from one TransferProgress and formats
 * numbers in the English locale; the rate uses the time since the window was built. Cancel, Esc
 * and the close button only emit cancelRequested. The dialog closes and deletes itself only
 * through finish().
 */
#include "terminal/transferwindow.h"

#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* Value(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TransferWindow::TransferWindow(const QString& title, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgTransfer"));
    setWindowTitle(title);
    setModal(false);
    file_ = Value(this, "lblTransferFile");
    bytes_ = Value(this, "lblTransferBytes");
    rate_ = Value(this, "lblTransferRate");
    retries_ = Value(this, "lblTransferRetries");
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("prgTransfer"));
    bar_->setAccessibleName(QStringLiteral("Transfer progress"));
    // A 0 to 0 range makes the bar a busy indicator until a size is known.
    bar_->setRange(0, 0);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("btnTransferCancel"));
    connect(cancel_, &QPushButton::clicked, this, &TransferWindow::cancelRequested);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), file_);
    form->addRow(QStringLiteral("Bytes:"), bytes_);
    form->addRow(QStringLiteral("Rate:"), rate_);
    form->addRow(QStringLiteral("Retries:"), retries_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    setMinimumWidth(360);
    clock_.start();
    // An empty progress shows the waiting text and the busy bar until the first report.
    showProgress(TransferProgress());
}

void TransferWindow::showProgress(const TransferProgress& progress) {
    const QLocale english(QLocale::English);
    file_->setText(progress.file.isEmpty() ? QStringLiteral("(waiting for the other side)")
                                           : progress.file);
    // A negative total means the size is unknown, and then only the bytes done are shown.
    bytes_->setText(progress.total >= 0
                        ? QStringLiteral("%1 of %2").arg(english.toString(progress.done),
                                                         english.toString(progress.total))
                        : english.toString(progress.done));
    // The rate is the bytes of all files over the window's lifetime: 50,000 bytes after 2,000 ms
    // gives 25,000 B/s. At 0 ms it shows 0 rather than divide by zero.
    const qint64 ms = clock_.elapsed();
    rate_->setText(QStringLiteral("%1 B/s").arg(english.toString(
        ms > 0 ? qlonglong(double(progress.bytesDoneAllFiles) * 1000.0 / double(ms)) : 0)));
    retries_->setText(QStringLiteral("%1, errors: %2")
                          .arg(english.toString(progress.retries),
                               english.toString(progress.errors)));
    // The bar counts in tenths of a percent: 512 of 2048 bytes gives 250, and done beyond the
    // total is held at 1000. A zero or unknown total gives the busy bar.
    if (progress.total > 0) {
        bar_->setRange(0, 1000);
        bar_->setValue(int(std::min<qint64>(1000, progress.done * 1000 / progress.total)));
    } else {
        bar_->setRange(0, 0);
    }
}

void TransferWindow::finish() {
    // Set first so that the reject below really closes instead of asking to cancel.
    finished_ = true;
    QDialog::reject();
    // deleteLater removes the window once control is back in the event loop, and a QPointer to it
    // then reads null.
    deleteLater();
}

void TransferWindow::reject() {
    // Until finish() is called, Esc or the title bar's close button leaves the window up and asks
    // for a cancel.
    if (finished_)
        QDialog::reject();
    else
        emit cancelRequested();
}
