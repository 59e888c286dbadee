/*
 * Turns a list of stored commands into buttons, window actions, "Commands" menu items and one
 * repeat timer per command, and sends their bytes through the Channel callbacks the window gives.
 * setCommands drops every entry and rebuild makes them all anew, so the index each lambda captures
 * always matches its entry. send builds the bytes from the command and the channel's line end;
 * sendOnce, setRepeating and repeatTick call it and keep a refusal in stoppedNote_, which showNote
 * joins with the running repeats into the note panel. placeButtons wraps the buttons into rows,
 * both to move them and to measure the height heightForWidth reports.
 */
#include "terminal/commandbar.h"

#include "terminal/commandsdialog.h"

#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Also the margin above the first row; placeButtons adds none below the last.
constexpr int kGap = 2;                                // pixels between buttons and rows
// Added by markRepeating; it widens the button, which can push it to another row.
const QString kRepeatMark = QStringLiteral("\u21bb "); // ↻ before a repeating command's name

// A name as button or menu text: "&" is no mnemonic there.
QString Literal(const QString& name) {
    // Each "&" is doubled: "R&D" becomes "R&&D", which Qt draws as "R&D" instead of underlining
    // the D.
    return QString(name).replace(u'&', QStringLiteral("&&"));
}

// "The socket is not connected." reads "the socket is not connected" after a colon.
QString AsClause(QString reason) {
    // "The socket is not connected." becomes "the socket is not connected"; "USB unplugged" keeps
    // its capital because its second letter is upper case too.
    reason = reason.trimmed();
    if (reason.endsWith(u'.'))
        reason.chop(1);
    // The size check keeps a one-letter reason as it is.
    if (reason.size() > 1 && reason.at(0).isUpper() && reason.at(1).isLower())
        reason[0] = reason.at(0).toLower();
    // The full stop is chopped before this test, so a reason of only "." also gets the fallback
    // text.
    return reason.isEmpty() ? QStringLiteral("the terminal refused to send") : reason;
}

} // namespace

// The actions and the menu belong to the window, so they stay in its menus while the bar is
// hidden; menuActions_ orders them as separator, show toggle, edit, then the Commands submenu.
CommandBar::CommandBar(Channel channel, QLabel* notePanel, QWidget* window)
    : QWidget(window), channel_(std::move(channel)), notePanel_(notePanel), window_(window) {
    setObjectName(QStringLiteral("commandBar"));
    setAccessibleName(QStringLiteral("Commands bar"));
    // shown_ starts false, so the bar starts hidden to match it.
    hide();

    auto* line = new QAction(window);
    line->setSeparator(true);
    shownAction_ = new QAction(QStringLiteral("Commands bar"), window);
    shownAction_->setObjectName(QStringLiteral("actCommandsBar"));
    shownAction_->setCheckable(true);
    editAction_ = new QAction(QStringLiteral("Edit commands..."), window);
    editAction_->setObjectName(QStringLiteral("actEditCommands"));
    commandsMenu_ = new QMenu(QStringLiteral("Commands"), window);
    commandsMenu_->setObjectName(QStringLiteral("mnuCommands"));
    commandsMenu_->menuAction()->setObjectName(QStringLiteral("actCommands"));
    // Enabled by rebuild only once there is a command to send.
    commandsMenu_->menuAction()->setEnabled(false);
    menuActions_ = {line, shownAction_, editAction_, commandsMenu_->menuAction()};
    connect(shownAction_, &QAction::triggered, this, &CommandBar::setShown);
    connect(editAction_, &QAction::triggered, this, &CommandBar::editCommands);

    editButton_ = new QToolButton(this);
    editButton_->setObjectName(QStringLiteral("cmdEditCommands"));
    editButton_->setDefaultAction(editAction_);
    editButton_->setAccessibleName(editAction_->text());
    // Even with no commands this places the edit button, which is always the last one.
    rebuild();
}

QList<StoredCommand> CommandBar::commands() const {
    QList<StoredCommand> commands;
    // Copies, in the order of the buttons.
    for (const Entry& entry : entries_)
        commands.append(entry.command);
    return commands;
}

void CommandBar::setCommands(const QList<StoredCommand>& commands) {
    // Deleting the timers stops any running repeat of the old list.
    clearEntries();
    for (const StoredCommand& command : commands) {
        Entry entry;
        entry.command = command;
        entries_.append(entry);
    }
    // The old note names a command of the old list; with no timer running either, showNote hides
    // the panel.
    stoppedNote_.clear();
    rebuild();
    showNote();
    emit settingsChanged();
}

void CommandBar::clearEntries() {
    for (const Entry& entry : std::as_const(entries_)) {
        delete entry.button;
        // Deleting an action takes it out of the window and of every menu it was added to.
        delete entry.send;
        delete entry.repeat;
        delete entry.timer;
    }
    entries_.clear();
}

void CommandBar::rebuild() {
    // Removes the previous send and repeat items and the separator before they are added again.
    commandsMenu_->clear();
    QList<QAction*> repeats;
    QWidget* previous = nullptr;
    for (int i = 0; i < entries_.size(); ++i) {
        Entry& entry = entries_[i];
        const QString name = Literal(entry.command.name);

        entry.send = new QAction(QStringLiteral("Send \"%1\"").arg(name), window_);
        entry.send->setObjectName(QStringLiteral("actSendCommand%1").arg(i + 1));
        // Only the first nine get shortcuts: index 0 gets Ctrl+1 and index 8 gets Ctrl+9. The
        // window holds the action, so the shortcut works while the focus is anywhere in the
        // window.
        if (i < kShortcutCount) {
            entry.send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)));
            entry.send->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        }
        window_->addAction(entry.send);
        connect(entry.send, &QAction::triggered, this, [this, i] { sendOnce(i); });

        entry.repeat = new QAction(
            QStringLiteral("Repeat \"%1\" every %2 ms").arg(name).arg(entry.command.repeatMs),
            window_);
        entry.repeat->setObjectName(QStringLiteral("actRepeatCommand%1").arg(i + 1));
        entry.repeat->setCheckable(true);
        // The checked state the user chose may be undone by markRepeating when the first send is
        // refused.
        connect(entry.repeat, &QAction::triggered, this,
                [this, i](bool repeating) { setRepeating(i, repeating); });
        repeats.append(entry.repeat);

        entry.timer = new QTimer(this);
        entry.timer->setObjectName(QStringLiteral("tmrRepeatCommand%1").arg(i + 1));
        // The timer is not single-shot: it fires every repeatMs until it is stopped.
        entry.timer->setInterval(entry.command.repeatMs);
        connect(entry.timer, &QTimer::timeout, this, [this, i] { repeatTick(i); });

        entry.button = new QToolButton(this);
        entry.button->setObjectName(QStringLiteral("cmdCommand%1").arg(i + 1));
        entry.button->setAccessibleName(entry.command.name);
        entry.button->setToolTip(entry.command.text);
        // A click on the main part sends; the arrow opens a menu with Send and Repeat, and the
        // same two actions form the context menu.
        entry.button->setPopupMode(QToolButton::MenuButtonPopup);
        auto* menu = new QMenu(entry.button);
        menu->addActions({entry.send, entry.repeat});
        entry.button->setMenu(menu);
        entry.button->setContextMenuPolicy(Qt::ActionsContextMenu);
        entry.button->addActions({entry.send, entry.repeat});
        connect(entry.button, &QToolButton::clicked, this, [this, i] { sendOnce(i); });
        entry.button->show();
        // The new timer is idle, so the button gets the plain name.
        markRepeating(i);
        if (previous)
            setTabOrder(previous, entry.button);
        previous = entry.button;
        commandsMenu_->addAction(entry.send);
    }
    // Tab order follows the list and ends at the edit button.
    if (previous)
        setTabOrder(previous, editButton_);
    // The Commands menu lists every send action first, then a separator and every repeat action.
    if (!repeats.isEmpty()) {
        commandsMenu_->addSeparator();
        commandsMenu_->addActions(repeats);
    }
    commandsMenu_->menuAction()->setEnabled(!entries_.isEmpty());
    // updateGeometry makes the window ask heightForWidth again for the new set of buttons.
    placeButtons(width(), true);
    updateGeometry();
}

void CommandBar::setShown(bool shown) {
    // The check is set even when nothing changes, so a call from code keeps the menu item right;
    // the signal goes only on a real change.
    shownAction_->setChecked(shown);
    if (shown == shown_)
        return;
    shown_ = shown;
    setVisible(shown);
    emit settingsChanged();
}

bool CommandBar::send(int index, QString* why) {
    // An out-of-range index fails without setting `why`.
    if (index < 0 || index >= entries_.size())
        return false;
    const SendLineResult bytes = CommandBytes(entries_.at(index).command, channel_.lineEnd());
    if (!bytes.ok()) {
        if (why)
            *why = bytes.errorMessage;
        return false;
    }
    // Bytes built without error still depend on the channel, which may refuse them and give the
    // reason.
    return channel_.send(bytes.bytes, why);
}

void CommandBar::sendOnce(int index) {
    QString why;
    if (send(index, &why))
        stoppedNote_.clear();
    else
        stoppedNote_ = QStringLiteral("\"%1\" not sent: %2")
                           .arg(entries_.at(index).command.name, AsClause(why));
    showNote();
}

bool CommandBar::isRepeating(int index) const {
    // The timer's activity is the only record of whether a command repeats.
    return index >= 0 && index < entries_.size() && entries_.at(index).timer->isActive();
}

void CommandBar::setRepeating(int index, bool repeating) {
    if (index < 0 || index >= entries_.size())
        return;
    QTimer* timer = entries_.at(index).timer;
    // Asking to start a repeat that already runs only refreshes its mark.
    if (repeating && !timer->isActive()) {
        // Cleared before the first send, so an old stop message goes even if this one fails and
        // writes a new one.
        stoppedNote_.clear();
        // The first one goes at once; a channel that refuses it lets no repeat start.
        QString why;
        if (!send(index, &why)) {
            // The timer never started here, but stopRefused still writes the note and unchecks the
            // action the user just checked.
            stopRefused(index, why);
            return;
        }
        // The skip count starts again with each run; it then only grows until the next start.
        entries_[index].skipped = 0;
        // Started after the first send, so the next send comes one interval later.
        timer->start();
    } else if (!repeating) {
        timer->stop();
    }
    showRepeatState(index);
}

void CommandBar::repeatTick(int index) {
    // The line has not caught up with the last round (or with other output): this one waits
    // for the next tick rather than queue behind it.
    if (channel_.pending() > 0) {
        ++entries_[index].skipped;
        // Refreshes the count in the note panel; a tick that sends leaves the note as it is.
        showNote();
        return;
    }
    QString why;
    if (!send(index, &why))
        stopRefused(index, why);
}

void CommandBar::stopRefused(int index, const QString& why) {
    entries_.at(index).timer->stop();
    // Reads, for example, "repeat of \"Poll\" stopped: the socket is not connected".
    stoppedNote_ = QStringLiteral("repeat of \"%1\" stopped: %2")
                       .arg(entries_.at(index).command.name, AsClause(why));
    showRepeatState(index);
}

void CommandBar::showRepeatState(int index) {
    // The height before the mark changes, compared below with the height after the buttons move.
    const int before = heightForWidth(width());
    markRepeating(index);
    // The mark makes the button wider; when that moves it to another row, the window lays the
    // bar out again.
    if (placeButtons(width(), true) != before && shown_)
        emit settingsChanged();
    showNote();
}

void CommandBar::markRepeating(int index) {
    const Entry& entry = entries_.at(index);
    const bool repeating = entry.timer->isActive();
    // The action's check follows the timer, not the click that triggered it.
    entry.repeat->setChecked(repeating);
    entry.button->setText((repeating ? kRepeatMark : QString()) + Literal(entry.command.name));
    QFont font = entry.button->font();
    font.setBold(repeating);
    entry.button->setFont(font);
    entry.button->setAccessibleDescription(
        repeating ? QStringLiteral("repeating every %1 ms").arg(entry.command.repeatMs)
                  : QString());
}

// The note joins the last refusal and the running repeats, for example "repeat of \"A\" stopped:
// ...; repeating \"B\" every 500 ms (3 rounds skipped while output waited), \"C\" every 1000 ms";
// with neither, the panel is hidden.
void CommandBar::showNote() {
    QStringList running;
    for (const Entry& entry : std::as_const(entries_)) {
        if (!entry.timer->isActive())
            continue;
        QString part = QStringLiteral("\"%1\" every %2 ms")
                           .arg(entry.command.name)
                           .arg(entry.command.repeatMs);
        if (entry.skipped > 0)
            part += QStringLiteral(" (%1 skipped while output waited)")
                        .arg(entry.skipped == 1 ? QStringLiteral("1 round")
                                                : QStringLiteral("%1 rounds").arg(entry.skipped));
        running.append(part);
    }
    QStringList parts;
    if (!stoppedNote_.isEmpty())
        parts.append(stoppedNote_);
    if (!running.isEmpty())
        parts.append(QStringLiteral("repeating ") + running.join(QStringLiteral(", ")));
    const QString note = parts.join(QStringLiteral("; "));
    notePanel_->setText(note);
    notePanel_->setToolTip(note);
    notePanel_->setVisible(!note.isEmpty());
}

QToolButton* CommandBar::button(int index) const {
    // Pointers returned here and by the two methods below are deleted by the next setCommands.
    return index >= 0 && index < entries_.size() ? entries_.at(index).button : nullptr;
}

QAction* CommandBar::sendAction(int index) const {
    return index >= 0 && index < entries_.size() ? entries_.at(index).send : nullptr;
}

QAction* CommandBar::repeatAction(int index) const {
    return index >= 0 && index < entries_.size() ? entries_.at(index).repeat : nullptr;
}

void CommandBar::editCommands() {
    // The dialog edits a copy; Cancel leaves the bar as it is.
    auto* dialog = new CommandsDialog(commands(), window_);
    // open() returns at once, and the dialog deletes itself when it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const QList<StoredCommand> edited = dialog->commands();
        setCommands(edited);
        // Commands just made are meant to be used: the bar shows them.
        if (!edited.isEmpty())
            setShown(true);
    });
    dialog->open();
}

// Buttons take their size hints; one wraps to a new row when it would pass `width` and is not
// first on its row. For width 100 and hints 60, 60 and 30 wide, 24 high: the first goes at (0, 2);
// 62 + 60 > 100, so the second goes at (0, 28); the third fits at (62, 28); 28 + 24 = 52 is
// returned.
int CommandBar::placeButtons(int width, bool move) const {
    QList<QToolButton*> buttons;
    for (const Entry& entry : entries_)
        buttons.append(entry.button);
    buttons.append(editButton_);
    int x = 0;
    int y = kGap;
    int rowHeight = 0;
    for (QToolButton* button : std::as_const(buttons)) {
        const QSize size = button->sizeHint();
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + kGap;
            rowHeight = 0;
        }
        if (move)
            button->setGeometry(x, y, std::min(size.width(), std::max(width, 1)), size.height());
        x += size.width() + kGap;
        rowHeight = std::max(rowHeight, size.height());
    }
    return y + rowHeight;
}

int CommandBar::heightForWidth(int width) const {
    return placeButtons(width, false);
}

QSize CommandBar::sizeHint() const {
    // The height is measured at the bar's present width.
    return {width(), heightForWidth(width())};
}

void CommandBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The window set the height from heightForWidth; this only moves the buttons for the new
    // width.
    placeButtons(width(), true);
}
