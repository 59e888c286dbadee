/*
 * Builds a window's display commands in the order they are offered: a separator, then Scrollback
 * with a submenu of one checkable entry per capacity from ScrollbackCapacities, then Save
 * scrollback, Find, Font, Reset zoom and Highlight rules, each forwarded as a signal. The
 * scrollback entries share one action group, and showScrollback sets their check marks from
 * outside without raising a choice.
 */
#include "terminal/displayactions.h"

#include "terminal/consoleextras.h"
#include "text/scrollback.h"

#include <QAction>
#include <QActionGroup>
#include <QLocale>
#include <QMenu>
#include <QWidget>

// The actions are parented to the window and the group to this object. The separator goes first in
// actions_ and divides these commands from any that come before them in a menu.
DisplayActions::DisplayActions(QWidget* window) : QObject(window) {
    auto* separator = new QAction(window);
    separator->setSeparator(true);
    actions_.append(separator);

    auto* scrollback = NewWindowAction(window, "actScrollback", QStringLiteral("Scrollback"), false);
    auto* menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("mnuScrollback"));
    menu->setTitle(QStringLiteral("Scrollback"));
    auto* lengths = new QActionGroup(this);
    for (const qsizetype lines : ScrollbackCapacities()) {
        // Capacity 0 is labelled Classic. The others use English digit grouping whatever the
        // system locale, so 10000 becomes "10,000 lines" with the object name actScrollback10000.
        const QString text = lines == 0 ? QStringLiteral("Classic")
                                        : QStringLiteral("%1 lines").arg(QLocale(QLocale::English).toString(qlonglong(lines)));
        auto* length = new QAction(text, menu);
        length->setObjectName(QStringLiteral("actScrollback%1").arg(lines == 0 ? QStringLiteral("Classic") : QString::number(lines)));
        length->setCheckable(true);
        // Only the zero capacity starts checked, and the group's default exclusive policy keeps
        // one entry checked at a time.
        length->setChecked(lines == 0);
        lengths->addAction(length);
        menu->addAction(length);
        lengths_.append(length);
        // `lines` is captured by value, so each entry emits its own capacity.
        connect(length, &QAction::triggered, this, [this, lines] { emit scrollbackChosen(lines); });
    }
    scrollback->setMenu(menu);
    actions_.append(scrollback);

    QAction* save = NewWindowAction(window, "actSaveScrollback", QStringLiteral("Save scrollback..."), false);
    connect(save, &QAction::triggered, this, &DisplayActions::saveScrollbackRequested);
    actions_.append(save);
    find_ = NewWindowAction(window, "actFind", QStringLiteral("Find..."), false);
    find_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(find_, &QAction::triggered, this, &DisplayActions::findRequested);
    actions_.append(find_);
    QAction* font = NewWindowAction(window, "actFont", QStringLiteral("Font..."), false);
    connect(font, &QAction::triggered, this, &DisplayActions::fontRequested);
    actions_.append(font);
    QAction* zoom = NewWindowAction(window, "actResetZoom", QStringLiteral("Reset zoom"), false);
    connect(zoom, &QAction::triggered, this, &DisplayActions::resetZoomRequested);
    actions_.append(zoom);
    QAction* rules = NewWindowAction(window, "actHighlightRules", QStringLiteral("Highlight rules..."), false);
    connect(rules, &QAction::triggered, this, &DisplayActions::highlightRulesRequested);
    actions_.append(rules);
}

// Walks the capacities in the same order the entries were built, so index i names the same entry.
// setChecked does not raise triggered, so scrollbackChosen stays silent. A value not in the list
// leaves every check unchanged.
void DisplayActions::showScrollback(qsizetype lines) {
    const QList<qsizetype> capacities = ScrollbackCapacities();
    for (int i = 0; i < capacities.size() && i < lengths_.size(); ++i) {
        if (capacities[i] == lines)
            lengths_[i]->setChecked(true);
    }
}
