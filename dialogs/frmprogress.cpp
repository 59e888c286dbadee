#include "dialogs/frmprogress.h"

#include "app/twips.h"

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

frmProgress::frmProgress(QWidget* owner)
    : QDialog(owner,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      owner_(owner) {
    setObjectName(QStringLiteral("frmProgress"));
    setModal(false);

    for (int i = 0; i < 2; ++i) {
        lblProgress_[i] = new QLabel(this);
        lblProgress_[i]->setObjectName(QStringLiteral("lblProgress%1").arg(i));
        lblProgress_[i]->setTextFormat(Qt::PlainText);
        lblProgress_[i]->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    lblProgress_[0]->setWordWrap(true);

    pbrProgress_ = new QProgressBar(this);
    pbrProgress_->setObjectName(QStringLiteral("pbrProgress"));
    pbrProgress_->setAccessibleName(QStringLiteral("pbrProgress"));
    pbrProgress_->setTextVisible(false);

    cmdCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel_->setAutoDefault(false);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmProgress::pressCancel);

    placeControls();
}

frmProgress::~frmProgress() {
    // Unloading the window, for whatever reason, gives the main window back to the user.
    if (owner_)
        owner_->setEnabled(true);
}

void frmProgress::placeControls() {
    lblProgress_[0]->setGeometry(TwipsToPixels(kLabel0));
    lblProgress_[1]->setGeometry(TwipsToPixels(kLabel1));
    pbrProgress_->setGeometry(TwipsToPixels(kBar));
    TwipsRect cancel = kCancel;
    cancel.left = (kClientWidth - kCancel.width) / 2;
    cmdCancel_->setGeometry(TwipsToPixels(cancel));
    setFixedSize(TwipsToPixelsX(kClientWidth), TwipsToPixelsY(kClientHeight));
}

void frmProgress::centreOverOwner() {
    if (!owner_)
        return;
    QWidget* window = owner_->window();
    const QRect area = window->frameGeometry();
    QRect mine(QPoint(0, 0), frameGeometry().size().expandedTo(size()));
    mine.moveCenter(area.center());
    move(mine.topLeft());
}

void frmProgress::ShowProgress(const QString& title, const QString& label1, const QString& label2,
                               qint16 barMax) {
    setWindowTitle(title);
    placeControls();
    lblProgress_[0]->setText(label1);
    lblProgress_[1]->setText(label2);
    pbrProgress_->setRange(0, barMax);
    pbrProgress_->setValue(0);
    centreOverOwner();
    show();
    centreOverOwner(); // again, now that the frame is known
    activateWindow();
    cmdCancel_->setFocus();
    cancelPressed_ = false;
    if (owner_) {
        owner_->setEnabled(false);
        // A window stays usable while its owner is disabled only when enabled explicitly.
        setEnabled(true);
    }
}

bool frmProgress::IncrementBar() {
    if (pbrProgress_->value() >= pbrProgress_->maximum())
        return false;
    pbrProgress_->setValue(pbrProgress_->value() + 1);
    return true;
}

QLabel* frmProgress::lblProgress(int index) const {
    return (index == 0 || index == 1) ? lblProgress_[index] : nullptr;
}

void frmProgress::pressCancel() {
    cancelPressed_ = true;
}

void frmProgress::reject() {
    pressCancel();
}

void frmProgress::closeEvent(QCloseEvent* event) {
    // The close control is Cancel: the window stays until the send has ended and unloads it.
    pressCancel();
    event->ignore();
}
