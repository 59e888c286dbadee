#pragma once

#include "commands/commandtarget.h"
#include "model/settings.h"
#include "terminal/terminalhost.h"
#include "widgets/filedialog.h"
#include "widgets/twips.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMargins>
#include <QRect>

class Navigator;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QWidget;
class TerminalWindow;
class TimelineLog;

// The main window: menus, the navigator panel at the left and the MDI area that holds the
// terminal windows.
class MainWindow : public QMainWindow, public TerminalHost {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Navigator* navigator() const { return navigator_; }
    QMdiArea* mdiArea() const { return mdiArea_; }
    SharedFileDialog& fileDialog() { return fileDialog_; }
    // What the buffer and file commands act through.
    CommandContext commandContext();

    // What start-up read and exit writes: the settings path (empty = nothing is saved at
    // exit), the main-window values as read and the record table.
    AppSettings& settings() { return settings_; }
    const AppSettings& settings() const { return settings_; }

    // The terminal window activated last; nullptr when none is open.
    TerminalWindow* activeTerminal() const;
    QList<TerminalWindow*> terminalWindows() const;
    TerminalWindow* terminalWindowByTag(const QString& tag) const;
    // The navigator key of the terminal whose record is named `name` (exactly); the first in
    // node order when several are. Empty when there is none.
    QString terminalKeyByName(const QString& name) const;

    // Brings the window of that navigator key to the front, or opens one.
    void openTerminal(const QString& key);
    // Open Port... (F2): the Open port dialog; the terminal it adds opens at once.
    void openPort();
    // Shows the window (restored when minimised) in front of the others.
    void bringToFront();

    // The terminal windows' host: the navigator holds their records; a new terminal window
    // goes into the MDI area (the sub-window deletes it on close) with its file drop wired to
    // the send-file command.
    QString terminalRecord(const QString& key) const override;
    void storeTerminalRecord(const QString& key, const QString& record) override;
    QMdiSubWindow* addTerminalWindow(TerminalWindow* window) override;
    QJsonObject terminalExtras(const QString& key) const override;
    void storeTerminalExtras(const QString& key, const QJsonObject& extras) override;
    ConsoleWindow* consoleByName(const QString& name, QString* why) const override;
    // Start-up hands over the extras read from the companion file, by navigator key.
    void setTerminalExtras(const QHash<QString, QJsonObject>& extras) { extras_ = extras; }
    // A companion file that could not be read and could not be moved aside either is left as
    // it is at exit instead of being rewritten.
    void keepExtrasFile() { extrasFileKept_ = true; }

    // Places the window's outer frame: `frame` in twips, its top left counted from `origin`.
    // The window system's frame is taken off the inside once it is known, and the frame is
    // held at the minimum size.
    void placeFrame(const TwipsRect& frame, const QPoint& origin);

    // The outer window's geometry and state as SaveSettings wants them (twips, 0/1/2). Sides
    // the user has not moved since placeFrame keep their twips exactly.
    WindowPlacement currentPlacement() const;

    // Where a failed rewrite of the settings file at exit is reported: a message box (Exit, the
    // close box) or standard error (closed by a signal or the session's end, with nobody to
    // answer a box).
    enum class SaveFailureReport { MessageBox, StandardError };
    void setSaveFailureReport(SaveFailureReport report) { saveFailureReport_ = report; }

    // True once the unload has run (terminal windows closed, settings written).
    bool isUnloaded() const { return unloaded_; }

    // Window commands of the Ports menu.
    void tileHorizontally();
    void tileVertically();
    void cascade();

    // The navigator's context commands, acting on the selected node.
    void openSelectedTerminal();
    void deleteSelectedTerminal();

    // The log of every terminal's lines (Options > Start timeline log...).
    TimelineLog* timeline() const { return timeline_; }
    bool startTimeline(const QString& path, bool append = false);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // How far the window system's frame reaches beyond the inside on each side.
    QMargins frameExtent() const;
    void followFrameExtent();
    void createMenus();
    void rebuildWindowList();
    void rebuildOptionsMenu();
    void showTreeMenu(const QPoint& globalPos);
    void unload();
    void chooseTimelineFile();
    void stopTimeline();

    QWidget* navigatorPanel_ = nullptr;
    Navigator* navigator_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QMenu* portsMenu_ = nullptr;
    QMenu* treeMenu_ = nullptr;
    QMenu* optionsMenu_ = nullptr;
    QAction* serialPortsAction_ = nullptr; // the last entry of the Options menu
    // One log of every terminal's lines, started and stopped from the Options menu.
    TimelineLog* timeline_ = nullptr;
    QAction* timelineStartAction_ = nullptr;
    QAction* timelineStopAction_ = nullptr;
    QHash<QString, QJsonObject> extras_; // by navigator key; none for a terminal at defaults
    QList<QAction*> windowListActions_;
    SharedFileDialog fileDialog_;
    AppSettings settings_;
    TwipsRect placedTwips_;
    QRect placedFrame_; // pixels; null until placed
    QMargins frameExtent_;
    SaveFailureReport saveFailureReport_ = SaveFailureReport::MessageBox;
    bool unloaded_ = false;
    bool extrasFileKept_ = false;
};

// The address of the product's wiki page, opened by Help > Varnel Wiki.
extern const char* const kWikiAddress;
