#pragma once

#include "model/recordstore.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <set>

// The navigator tree `tvwNavigator`: the group nodes "Serial" and "Ethernet", one terminal
// node per record (its tag is the live copy of the record) and the record's property lines
// below it. Nodes are kept in the order they were added ("node index order").
class Navigator : public QTreeWidget, public RecordStore {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    // The most terminal nodes the navigator holds: what the record table can save at exit.
    static constexpr int kMaxTerminals = 1001;
    int terminalCount() const { return terminalCount_; }

    // Removes every node and adds the two group nodes.
    void resetNodes();

    // Adds one record; returns its new key ("S1", "E2"), or "" when the record is invalid or
    // the navigator already holds kMaxTerminals terminals (then the user is told so).
    QString addTerminal(const QString& record) override;
    // Sets the property lines of a terminal node from its tag.
    void describeTerminal(const QString& key);

    // The tag of the terminal node with that key; "" when there is none.
    QString recordOf(const QString& key) const;
    // Replaces the tag of the terminal node with that key and refreshes its property lines.
    bool setRecord(const QString& key, const QString& record);
    // Removes a terminal node with its property lines.
    bool removeTerminal(const QString& key);

    QTreeWidgetItem* itemForKey(const QString& key) const;
    static QString keyOf(const QTreeWidgetItem* item);
    static QString tagOf(const QTreeWidgetItem* item);
    // The selected node's key, "" when nothing is selected.
    QString selectedKey() const;

    // All node keys / texts in node index order.
    QStringList nodeKeys() const;
    QStringList nodeTexts() const override;
    // The tags of the terminal nodes in node index order (what is saved at exit).
    QStringList terminalRecords() const;
    // The keys of the terminal nodes in the same order.
    QStringList terminalKeys() const;

signals:
    // A double-click while a terminal node is selected (its expanded state is kept).
    void terminalDoubleClicked(const QString& key);
    // The right button alone was released while a terminal node is selected.
    void terminalMenuRequested(const QPoint& globalPos);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const QString& key, const QString& text,
                             const QString& tag);
    void scrollLater(const QString& key);

    QList<QTreeWidgetItem*> nodes_;                 // node index order
    QHash<QString, QTreeWidgetItem*> byKey_;        // key -> node
    std::set<int> serialNumbers_, ethernetNumbers_; // numbers of the terminal keys in use
    int terminalCount_ = 0;
    QString scrollTarget_; // the node to bring into view once the event loop runs
};
