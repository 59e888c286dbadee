#pragma once

#include "text/viewformat.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;

// A line to type a whole message into before sending it: text with escapes (\r \n \t \\ \xNN)
// or hex bytes ("01 03 00 0A"). Enter sends it, with the terminal's TX line end after text
// unless that is switched off; a line that cannot be read is marked and nothing is sent. A
// line the channel refuses stays in the box, marked with the reason, and is not kept in the
// history. Up and Down walk the lines sent before (the last 100).
class SendLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHistorySize = 100;
    // Hands bytes to the channel; false, with the reason in `why`, when it refuses them.
    using Sender = std::function<bool(const QByteArray& bytes, QString* why)>;

    explicit SendLine(QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    SendLineMode mode() const;
    void setMode(SendLineMode mode);
    bool appendsLineEnd() const;
    void setAppendsLineEnd(bool append);
    // What a text line ends with (the TX mode's line end).
    void setLineEnd(const QByteArray& lineEnd) { lineEnd_ = lineEnd; }
    void setSender(Sender sender) { sender_ = std::move(sender); }

    // Oldest first.
    QStringList history() const { return history_; }
    void setHistory(const QStringList& history);

    // Sends what the line holds, as Enter does.
    void send();

signals:
    // The mode, the line-end switch or the history changed.
    void settingsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const SendLineResult& result);
    // Marks the box: red, with `message` as its tooltip and accessible description.
    void mark(const QString& message);
    void clearError();
    void walkHistory(int step);

    QLineEdit* edit_ = nullptr;
    QComboBox* modeList_ = nullptr;
    QCheckBox* lineEndBox_ = nullptr;
    QByteArray lineEnd_ = "\r";
    Sender sender_;
    QStringList history_;
    int historyIndex_ = 0; // history_.size() = the line being typed
    QString typed_;        // what was typed before walking the history
};
