#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

// The progress window of a file send: a fixed-size tool window over the main window with two
// text lines, a bar and Cancel. While it is shown its owner (the main window) is disabled;
// unloading it (deleting it) enables the owner again.
//
// Cancel, Esc and the window's own close control only raise isCancelPressed() and signal
// cancelPressed(); the window stays until whoever showed it deletes it, so a send loop never
// outlives the window it reads.
class ProgressWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* owner);
    ~ProgressWindow() override;

    // Sets the caption, the two lines and the bar range 0..barMax, shows the window over its
    // owner, clears isCancelPressed and disables the owner.
    void showProgress(const QString& title, const QString& label1, const QString& label2,
                      qint16 barMax);
    // Advances the bar by one; false (bar unchanged) when it is already at its maximum.
    bool incrementBar();
    // Puts the bar at `value`, kept within 0..barMax.
    void setBarValue(qint16 value);
    bool isCancelPressed() const { return cancelPressed_; }

    // The text lines: 0 (what is being sent) and 1 (the byte count), `lblProgress` 0 and 1.
    QLabel* label(int index) const;
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void reject() override; // Esc

signals:
    // Cancel, Esc or the close control, each time.
    void cancelPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void pressCancel();
    void placeControls();
    void centreOverOwner();

    QPointer<QWidget> owner_;
    QLabel* labels_[2] = {nullptr, nullptr};
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    bool cancelPressed_ = false;
};
