#pragma once

#include "text/storedcommands.h"

#include <QList>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;

// A terminal's stored commands as a row of buttons under its console (hidden until shown),
// one per command: a click sends it, its menu lets it repeat. The first nine are also sent by
// Ctrl+1 ... Ctrl+9 while the focus is in the terminal window; the note panel says why a
// command the channel refused was not sent. A repeat sends at once and then
// every interval until it is stopped, or until the channel refuses a send: then it stops by
// itself and the note panel says so. A round that comes while the channel has not written all
// its output yet is skipped, and the note panel counts the skipped rounds, so a repeat faster
// than the line never piles output up. The bar's own commands ("Commands bar", "Edit
// commands...", and a "Commands" menu to send or repeat each) are actions of the window.
class CommandBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShortcutCount = 9;

    // What the bar needs of its terminal window.
    struct Channel {
        // Sends bytes the way the send line does (echoed when local echo is on); false, with
        // the reason in `why` ("The socket is not connected."), when the channel refuses them.
        std::function<bool(const QByteArray& bytes, QString* why)> send;
        // The terminal's TX line end: what Enter sends.
        std::function<QByteArray()> lineEnd;
        // Bytes the channel has taken and not written yet.
        std::function<qint64()> pending;
    };

    // The bar is a child of `window`, and its actions belong to it; `notePanel` (a status-bar
    // panel) shows which commands repeat and why a repeat stopped.
    CommandBar(Channel channel, QLabel* notePanel, QWidget* window);

    QList<StoredCommand> commands() const;
    // Takes a new list: running repeats stop, the buttons and actions are made anew.
    void setCommands(const QList<StoredCommand>& commands);

    // For the window's Options menu and the console's context menu.
    QList<QAction*> menuActions() const { return menuActions_; }

    bool isShown() const { return shown_; }
    void setShown(bool shown);

    // Sends command `index` once; false, with the reason in `why`, when the channel refused it.
    bool send(int index, QString* why = nullptr);
    void setRepeating(int index, bool repeating);
    bool isRepeating(int index) const;

    QToolButton* button(int index) const;
    // "Send" (Ctrl+1 ... Ctrl+9 for the first nine) and the checkable "Repeat" of a command.
    QAction* sendAction(int index) const;
    QAction* repeatAction(int index) const;

    // Opens the Edit commands dialog over the window; what it gives on OK becomes the list.
    void editCommands();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    // Shown or hidden, the list changed, or the bar needs another height: the window lays
    // itself out and keeps the list.
    void settingsChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry {
        StoredCommand command;
        QToolButton* button = nullptr;
        QAction* send = nullptr;
        QAction* repeat = nullptr;
        QTimer* timer = nullptr;
        int skipped = 0; // rounds of the running repeat skipped while output waited
    };

    void rebuild();
    void clearEntries();
    // A click or shortcut: sends once; a refusal is said in the note panel.
    void sendOnce(int index);
    void repeatTick(int index);
    void stopRefused(int index, const QString& why);
    // The button's mark and the repeat action's check, without placing the buttons.
    void markRepeating(int index);
    void showRepeatState(int index);
    void showNote();
    // Places the buttons in rows within `width`; returns the height they take.
    int placeButtons(int width, bool move) const;

    Channel channel_;
    QLabel* notePanel_ = nullptr;
    QWidget* window_ = nullptr;
    QList<Entry> entries_;
    QList<QAction*> menuActions_;
    QAction* shownAction_ = nullptr;
    QAction* editAction_ = nullptr;
    QMenu* commandsMenu_ = nullptr;
    QToolButton* editButton_ = nullptr;
    QString stoppedNote_; // why a repeat stopped or a command was not sent
    bool shown_ = false;
};
