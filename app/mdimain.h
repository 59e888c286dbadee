#pragma once

#include "app/filedialog.h"
#include "model/settings.h"

#include <QList>
#include <QMainWindow>

class Navigator;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QWidget;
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

    // What start-up read and exit writes: the settings path (empty = nothing is saved at
    // exit), the main-window values as read and the record table.
    AppSettings& settings() { return settings_; }
    const AppSettings& settings() const { return settings_; }

    // The terminal window activated last; nullptr when none is open.
    TerminalWindow* activeTerminal() const;
    QList<TerminalWindow*> terminalWindows() const;
    TerminalWindow* terminalWindowByTag(const QString& tag) const;

    // Brings the window of that navigator key to the front, or opens one.
    void OpenTerminal(const QString& key);

    // Puts a new terminal window into the MDI area (the sub-window deletes it on close) and
    // wires its file drop to the send-file command.
    QMdiSubWindow* addTerminalWindow(TerminalWindow* window);

    // The window's geometry and state as SaveSettings wants them (twips, 0/1/2).
    WindowPlacement currentPlacement() const;

    // True once the unload has run (terminal windows closed, settings written).
    bool isUnloaded() const { return unloaded_; }

    // Window commands of the Ports menu.
    void TileHorizontally();
    void TileVertically();
    void Cascade();

    // The navigator's context commands, acting on the selected node.
    void OpenSelectedTerminal();
    void DeleteSelectedTerminal();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    void rebuildWindowList();
    void showTreeMenu(const QPoint& globalPos);
    void Unload();

    QWidget* picNavigator_ = nullptr;
    Navigator* navigator_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QMenu* mnuPorts_ = nullptr;
    QMenu* mnuTree_ = nullptr;
    QList<QAction*> windowListActions_;
    MainFileDialog dlgMain_;
    AppSettings settings_;
    bool unloaded_ = false;
};

// The address of the product's wiki page, opened by Help > Varnel Wiki.
extern const char* const kWikiAddress;
