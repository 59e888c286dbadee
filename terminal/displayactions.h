#pragma once

#include <QList>
#include <QObject>

class QAction;
class QActionGroup;
class QWidget;

// A console's commands about what it keeps and how it draws it: Scrollback (a menu of
// lengths), Save scrollback, Find (Ctrl+Shift+F), Font, Reset zoom and Highlight rules.
class DisplayActions : public QObject {
    Q_OBJECT
public:
    explicit DisplayActions(QWidget* window);

    QList<QAction*> actions() const { return actions_; }
    QAction* find() const { return find_; }
    // Checks the entry of `lines` without raising scrollbackChosen.
    void showScrollback(qsizetype lines);

signals:
    void scrollbackChosen(qsizetype lines);
    void saveScrollbackRequested();
    void findRequested();
    void fontRequested();
    void resetZoomRequested();
    void highlightRulesRequested();

private:
    QList<QAction*> actions_;
    QList<QAction*> lengths_;
    QAction* find_ = nullptr;
};
