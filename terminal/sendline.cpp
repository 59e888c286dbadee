/*
 * Lets the user type a message, then sends it when Enter is pressed. ParseSendLine reads the line
 * in the chosen mode, and lineEnd_ is appended in text mode when the box is checked. The bytes go
 * to sender_, and only a line the sender accepts is added to the history and cleared. Errors turn
 * the edit red and put the reason in its tooltip; clearError uses a non-empty tooltip to tell that
 * something is marked. An event filter on the edit turns Up and Down into history steps.
 */
#include "terminal/sendline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>

SendLine::SendLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sendLine"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("txtSendLine"));
    edit_->setAccessibleName(QStringLiteral("Send line"));
    edit_->setPlaceholderText(QStringLiteral("Text to send (\\r \\n \\t \\\\ \\xNN), Enter sends"));
    // The filter catches Up and Down before the line edit handles them.
    edit_->installEventFilter(this);
    modeList_ = new QComboBox(this);
    modeList_->setObjectName(QStringLiteral("cmbSendMode"));
    modeList_->setAccessibleName(QStringLiteral("Send line mode"));
    modeList_->addItems({QStringLiteral("Text"), QStringLiteral("Hex")});
    lineEndBox_ = new QCheckBox(QStringLiteral("Line end"), this);
    lineEndBox_->setObjectName(QStringLiteral("chkSendLineEnd"));
    lineEndBox_->setAccessibleName(QStringLiteral("Append the TX line end"));
    lineEndBox_->setChecked(true);
    layout->addWidget(edit_, 1);
    layout->addWidget(modeList_);
    layout->addWidget(lineEndBox_);

    connect(edit_, &QLineEdit::returnPressed, this, &SendLine::send);
    connect(edit_, &QLineEdit::textEdited, this, &SendLine::clearError);
    connect(modeList_, &QComboBox::currentIndexChanged, this, [this] {
        edit_->setPlaceholderText(mode() == SendLineMode::Hex
                                      ? QStringLiteral("Hex bytes (01 03 00 0A), Enter sends")
                                      : QStringLiteral("Text to send (\\r \\n \\t \\\\ \\xNN), "
                                                       "Enter sends"));
        // send appends the line end only in text mode, so the box is disabled in hex mode.
        lineEndBox_->setEnabled(mode() == SendLineMode::Text);
        clearError();
        emit settingsChanged();
    });
    connect(lineEndBox_, &QCheckBox::toggled, this, &SendLine::settingsChanged);
}

SendLineMode SendLine::mode() const {
    // Index 1 is "Hex", in the order of the items added at construction.
    return modeList_->currentIndex() == 1 ? SendLineMode::Hex : SendLineMode::Text;
}

void SendLine::setMode(SendLineMode mode) {
    modeList_->setCurrentIndex(mode == SendLineMode::Hex ? 1 : 0);
}

bool SendLine::appendsLineEnd() const {
    return lineEndBox_->isChecked();
}

void SendLine::setAppendsLineEnd(bool append) {
    lineEndBox_->setChecked(append);
}

void SendLine::setHistory(const QStringList& history) {
    // Given 150 lines, the last 100 are kept. The index then points past the end, at the line
    // being typed.
    history_ = history.mid(std::max<qsizetype>(0, history.size() - kHistorySize));
    historyIndex_ = int(history_.size());
}

void SendLine::send() {
    const QString text = edit_->text();
    const SendLineResult result = ParseSendLine(text, mode());
    if (!result.ok()) {
        showError(result);
        return;
    }
    QByteArray bytes = result.bytes;
    if (mode() == SendLineMode::Text && appendsLineEnd())
        bytes += lineEnd_;
    // Empty bytes, such as an empty line with the line end off, skip the sender, but the box is
    // still cleared. A missing sender counts as a refusal.
    if (!bytes.isEmpty()) {
        QString why;
        if (!sender_ || !sender_(bytes, &why)) {
            mark(QStringLiteral("Not sent: ") +
                 (why.isEmpty() ? QStringLiteral("the terminal refused it.") : why));
            return;
        }
    }
    // The same line sent twice in a row is stored once, and past 100 lines the oldest is dropped.
    if (!text.isEmpty() && (history_.isEmpty() || history_.last() != text)) {
        history_.append(text);
        if (history_.size() > kHistorySize)
            history_.removeFirst();
    }
    historyIndex_ = int(history_.size());
    typed_.clear();
    edit_->clear();
    clearError();
    emit settingsChanged();
}

void SendLine::showError(const SendLineResult& result) {
    // The wrong part is selected, the box turns red and says why.
    edit_->setSelection(int(result.errorStart), int(std::max<qsizetype>(1, result.errorLength)));
    mark(result.errorMessage);
}

void SendLine::mark(const QString& message) {
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: #ffd8d8; }"));
    edit_->setToolTip(message);
    edit_->setAccessibleDescription(message);
}

void SendLine::clearError() {
    if (edit_->toolTip().isEmpty())
        return;
    edit_->setStyleSheet(QString());
    edit_->setToolTip(QString());
    edit_->setAccessibleDescription(QString());
}

void SendLine::walkHistory(int step) {
    const int next = historyIndex_ + step;
    if (next < 0 || next > history_.size())
        return;
    if (historyIndex_ == history_.size())
        typed_ = edit_->text();
    historyIndex_ = next;
    edit_->setText(next == history_.size() ? typed_ : history_.at(next));
    clearError();
}

bool SendLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true consumes Up and Down, so the line edit never sees them. Other keys pass
        // on.
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            walkHistory(key == Qt::Key_Up ? -1 : 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
