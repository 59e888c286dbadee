#pragma once

#include "app/filedialog.h"

#include <QList>
#include <QMainWindow>

class Navigator;
class QMdiArea;
class QMdiSubWindow;
class TerminalWindow;

// The main window: menus, the navigator panel at the left and the MDI area that holds the
// terminal windows.
class mdiMain : public QMainWindow {
    Q_OBJECT
public:
    explicit mdiMain(QWidget* parent = nullptr);
    ~mdiMain() override;

    Navigator* navigator() const { return navigator_; }
    QMdiArea* mdiArea() const { return mdiArea_; }
    MainFileDialog& dlgMain() { return dlgMain_; }

    // The terminal window activated last; nullptr when none is open.
    TerminalWindow* activeTerminal() const;
    QList<TerminalWindow*> terminalWindows() const;
    TerminalWindow* terminalWindowByTag(const QString& tag) const;

    // Brings the window of that navigator key to the front, or opens one.
    void OpenTerminal(const QString& key);

    // Puts a new terminal window into the MDI area (the sub-window deletes it on close) and
    // wires its file drop to the send-file command.
    QMdiSubWindow* addTerminalWindow(TerminalWindow* window);

private:
    Navigator* navigator_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    MainFileDialog dlgMain_;
};
