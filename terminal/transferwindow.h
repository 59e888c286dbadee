#pragma once

#include "transfer/transferengine.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress of a file transfer: the file, bytes done of its size, the rate, retries and
// errors, and Cancel. It stays up, not modal, while the terminal goes on.
class TransferWindow : public QDialog {
    Q_OBJECT
public:
    TransferWindow(const QString& title, QWidget* parent = nullptr);

    void showProgress(const TransferProgress& progress);
    // The transfer is over: the window goes.
    void finish();
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

protected:
    void reject() override; // Esc and the window's close button cancel

private:
    QLabel* file_ = nullptr;
    QLabel* bytes_ = nullptr;
    QLabel* rate_ = nullptr;
    QLabel* retries_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QElapsedTimer clock_;
    bool finished_ = false;
};
