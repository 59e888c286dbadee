#pragma once

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "terminal/terminalwindow.h"

#include <QCloseEvent>
#include <QMdiSubWindow>

// A terminal window without a port or socket, for tests of the main window: it carries a
// navigator key as its tag and, when it closes, writes `finalRecord` (when not empty) into
// its node, as a real terminal window writes its record back when it unloads.
class StubTerminal final : public TerminalWindow {
public:
    StubTerminal(MainWindow& main, const QString& key, const QString& caption,
                 const QString& finalRecord = QString())
        : main_(main), key_(key), finalRecord_(finalRecord) {
        setWindowTitle(caption);
    }

    // Creates one inside the main window's MDI area and shows it.
    static StubTerminal* open(MainWindow& main, const QString& key, const QString& caption,
                              const QString& finalRecord = QString()) {
        auto* window = new StubTerminal(main, key, caption, finalRecord);
        main.addTerminalWindow(window)->show();
        return window;
    }

    QMdiSubWindow* subWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

    QString tag() const override { return key_; }
    const QByteArray& displayBuffer() const override { return buffer_; }
    void setDisplayBuffer(const QByteArray& text) override { buffer_ = text; }
    bool sendData(const QByteArray&, QString* error = nullptr) override {
        if (error)
            *error = QStringLiteral("no channel");
        return false;
    }
    void showSettings() override {}
    void clearChannelBuffers() override {}

    int closeCount = 0;
    bool wroteBack = false; // the final record reached its node

protected:
    void closeEvent(QCloseEvent* event) override {
        ++closeCount;
        if (!finalRecord_.isEmpty())
            wroteBack = main_.navigator()->setRecord(key_, finalRecord_);
        event->accept();
    }

private:
    MainWindow& main_;
    QString key_;
    QString finalRecord_;
    QByteArray buffer_;
};
