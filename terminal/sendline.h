#pragma once

#include "terminal/viewformat.h"

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

// A line to type a whole message into before sending it: text with escapes (\r \n \t \\ \xNN)
// or hex bytes ("01 03 00 0A"). Enter sends it, with the terminal's TX line end after text
// unless that is switched off; a line that cannot be read is marked and nothing is sent. Up
// and Down walk the lines sent before (the last 100).
class SendLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHistorySize = 100;

    explicit SendLine(QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    SendLineMode mode() const;
    void setMode(SendLineMode mode);
    bool appendsLineEnd() const;
    void setAppendsLineEnd(bool append);
    // What a text line ends with (the TX mode's line end).
    void setLineEnd(const QByteArray& lineEnd) { lineEnd_ = lineEnd; }

    // Oldest first.
    QStringList history() const { return history_; }
    void setHistory(const QStringList& history);

    // Sends what the line holds, as Enter does.
    void send();

signals:
    void bytesReady(const QByteArray& bytes);
    // The mode, the line-end switch or the history changed.
    void settingsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const SendLineResult& result);
    void clearError();
    void walkHistory(int step);

    QLineEdit* edit_ = nullptr;
    QComboBox* modeList_ = nullptr;
    QCheckBox* lineEndBox_ = nullptr;
    QByteArray lineEnd_ = "\r";
    QStringList history_;
    int historyIndex_ = 0; // history_.size() = the line being typed
    QString typed_;        // what was typed before walking the history
};
