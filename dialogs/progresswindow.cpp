#include "dialogs/progresswindow.h"

#include "widgets/twips.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Design geometry in twips: left, top, width, height.
constexpr TwipsRect kLabel0{120, 120, 6255, 375};
constexpr TwipsRect kLabel1{120, 600, 6255, 195};
constexpr TwipsRect kBar{60, 960, 6375, 315};
constexpr TwipsRect kCancel{0, 1440, 1035, 375}; // left is centred when shown

// The client area: 240 twips wider than the first line, ending 120 twips below Cancel.
constexpr int kClientWidth = kLabel0.width + 240;
constexpr int kClientHeight = kCancel.top + kCancel.height + 120;

} // namespace

ProgressWindow::ProgressWindow(QWidget* owner)
    : QDialog(owner,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      owner_(owner) {
    setObjectName(QStringLiteral("frmProgress"));
    setModal(false);

    for (int i = 0; i < 2; ++i) {
        labels_[i] = new QLabel(this);
        labels_[i]->setObjectName(QStringLiteral("lblProgress%1").arg(i));
        labels_[i]->setTextFormat(Qt::PlainText);
        labels_[i]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    labels_[0]->setWordWrap(true);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("pbrProgress"));
    bar_->setAccessibleName(QStringLiteral("pbrProgress"));
    bar_->setTextVisible(false);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cmdCancel"));
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &ProgressWindow::pressCancel);

    placeControls();
}

ProgressWindow::~ProgressWindow() {
    // Unloading the window, for whatever reason, gives the main window back to the user.
    if (owner_)
        owner_->setEnabled(true);
}

void ProgressWindow::placeControls() {
    labels_[0]->setGeometry(TwipsToPixels(kLabel0));
    labels_[1]->setGeometry(TwipsToPixels(kLabel1));
    bar_->setGeometry(TwipsToPixels(kBar));
    TwipsRect cancel = kCancel;
    cancel.left = (kClientWidth - kCancel.width) / 2;
    cancelButton_->setGeometry(TwipsToPixels(cancel));
    setFixedSize(TwipsToPixelsX(kClientWidth), TwipsToPixelsY(kClientHeight));
}

void ProgressWindow::centreOverOwner() {
    if (!owner_)
        return;
    QWidget* window = owner_->window();
    const QRect area = window->frameGeometry();
    QRect mine(QPoint(0, 0), frameGeometry().size().expandedTo(size()));
    mine.moveCenter(area.center());
    move(mine.topLeft());
}

void ProgressWindow::showProgress(const QString& title, const QString& label1,
                                  const QString& label2, qint16 barMax) {
    setWindowTitle(title);
    placeControls();
    labels_[0]->setText(label1);
    labels_[1]->setText(label2);
    bar_->setRange(0, barMax);
    bar_->setValue(0);
    centreOverOwner();
    show();
    centreOverOwner(); // again, now that the frame is known
    activateWindow();
    cancelButton_->setFocus();
    cancelPressed_ = false;
    if (owner_) {
        owner_->setEnabled(false);
        // A window stays usable while its owner is disabled only when enabled explicitly.
        setEnabled(true);
    }
}

bool ProgressWindow::incrementBar() {
    if (bar_->value() >= bar_->maximum())
        return false;
    bar_->setValue(bar_->value() + 1);
    return true;
}

void ProgressWindow::setBarValue(qint16 value) {
    bar_->setValue(qBound(bar_->minimum(), int(value), bar_->maximum()));
}

QLabel* ProgressWindow::label(int index) const {
    return (index == 0 || index == 1) ? labels_[index] : nullptr;
}

void ProgressWindow::pressCancel() {
    cancelPressed_ = true;
    emit cancelPressed();
}

void ProgressWindow::reject() {
    pressCancel();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    // The close control is Cancel: the window stays until the send has ended and unloads it.
    pressCancel();
    event->ignore();
}
