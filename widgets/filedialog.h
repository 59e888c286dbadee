#pragma once

#include <QString>

class QWidget;

// The main window's one file dialog: Save buffer and Send file share it, so the
// last chosen file name is offered again by the next one. Goes through the prompts interface.
class SharedFileDialog {
public:
    QString getSaveFileName(QWidget* parent, const QString& title);
    QString getOpenFileName(QWidget* parent, const QString& title);
    QString lastFileName() const { return lastFileName_; }

private:
    QString lastFileName_;
};
