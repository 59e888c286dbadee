/*
 * Keeps a tree of two group nodes, terminal nodes and their property lines. Each node is also held
 * in nodes_ (order of adding) and byKey_ (lookup by key), and every add and remove updates both.
 * addTerminal gives a record a key, a node whose tag holds the record, and empty child lines that
 * describeTerminal fills from the record's fields; setRecord swaps the tag and refills them. The
 * mouse and keyboard handlers turn actions on a terminal node into signals.
 */
#include "app/navigator.h"

#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "widgets/twips.h"
#include "widgets/userprompts.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTimer>

namespace {

// Item data roles holding each node's key and tag; the tag is empty on group and property nodes.
constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;

// Labels of the nine serial property lines, matched in order with record fields 2 to 10.
const QStringList& SerialLabels() {
    static const QStringList labels{
        QStringLiteral("Port: "),      QStringLiteral("Speed: "),   QStringLiteral("Data bits: "),
        QStringLiteral("Stop bits: "), QStringLiteral("Parity: "),  QStringLiteral("Handshake: "),
        QStringLiteral("Mode TX: "),   QStringLiteral("Mode RX: "), QStringLiteral("Local echo: ")};
    return labels;
}

// Labels of the six Ethernet property lines, matched in order with record fields 2 to 7.
const QStringList& EthernetLabels() {
    static const QStringList labels{QStringLiteral("Protocol: "), QStringLiteral("IP: "),
                                    QStringLiteral("Port: "),     QStringLiteral("Mode TX: "),
                                    QStringLiteral("Mode RX: "),  QStringLiteral("Local Echo: ")};
    return labels;
}

// The number of a terminal key ("S12" -> 12), as the key numbering reads it.
int TerminalNumber(const QString& key) {
    return NextTerminalNumber(QStringList{key}, key.front()) - 1;
}

} // namespace

Navigator::Navigator(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("tvwNavigator"));
    setAccessibleName(QStringLiteral("tvwNavigator"));
    setHeaderHidden(true);
    setColumnCount(1);
    // The one column is as wide as its longest visible text, so a long name or a line such
    // as "Mode RX: ASCII <CR+LF>" scrolls sideways in the narrow panel instead of being cut.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setExpandsOnDoubleClick(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Creating the group nodes here lets addTerminal always find a group to put a terminal under.
    resetNodes();
}

void Navigator::resetNodes() {
    // clear() deletes the items, so the lists and maps pointing at them are emptied right after;
    // with the number sets empty, the next keys are S1 and E1.
    clear();
    nodes_.clear();
    byKey_.clear();
    serialNumbers_.clear();
    ethernetNumbers_.clear();
    terminalCount_ = 0;
    addNode(nullptr, kSerialKind, QStringLiteral("Serial"), QString());
    addNode(nullptr, kEthernetKind, QStringLiteral("Ethernet"), QString());
}

QTreeWidgetItem* Navigator::addNode(QTreeWidgetItem* parent, const QString& key,
                                    const QString& text, const QString& tag) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, kKeyRole, key);
    item->setData(0, kTagRole, tag);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    // Every node, property lines included, goes into both nodes_ and byKey_; removeTerminal must
    // take it out of both.
    nodes_.append(item);
    byKey_.insert(key, item);
    return item;
}

QString Navigator::addTerminal(const QString& record) {
    const RecordKind kind = KindOfRecord(record);
    if (kind == RecordKind::Invalid)
        return QString();
    // The limit is checked before a number is taken, so a refused record leaves keys and count
    // unchanged.
    if (terminalCount_ >= kMaxTerminals) {
        Prompts().message(this,
                          QStringLiteral("The navigator holds %1 terminals, as many as can be "
                                         "saved. Delete a terminal before adding another one.")
                              .arg(kMaxTerminals),
                          kApplicationTitle, UserPrompts::Icon::Exclamation);
        return QString();
    }
    const bool serial = kind == RecordKind::Serial;
    const QChar letter = serial ? u'S' : u'E';
    // Children P2..P10 for serial and P2..P7 for Ethernet, one per label.
    const int lastLine = serial ? 10 : 7;
    // One more than the highest number in use for the letter (group keys count as 0).
    std::set<int>& numbers = serial ? serialNumbers_ : ethernetNumbers_;
    // Example: with S1, S2 and S3 in use, removing S2 still gives S4 next, but removing S3 instead
    // gives S3 again, since only the highest number counts.
    const int number = numbers.empty() ? 1 : *numbers.rbegin() + 1;
    const QString key = letter + QString::number(number);
    numbers.insert(number);
    ++terminalCount_;

    QTreeWidgetItem* group = itemForKey(serial ? kSerialKind : kEthernetKind);
    // Field 1 of the record is the terminal node's text; its property nodes are appended right
    // after it, which describeTerminal relies on.
    QTreeWidgetItem* node = addNode(group, key, SplitRecord(record).at(1), record);
    group->setExpanded(true);
    for (int k = 2; k <= lastLine; ++k)
        addNode(node, key + QStringLiteral("|P") + QString::number(k), QString(), QString());
    scrollLater(key);
    describeTerminal(key);
    return key;
}

void Navigator::describeTerminal(const QString& key) {
    // Property lines are found by position: the terminal's children follow it directly in nodes_,
    // because addTerminal appends them in a row and removeTerminal takes them out together.
    const int position = nodes_.indexOf(itemForKey(key));
    if (position < 0)
        return;
    const qint16 code = ClassifyNodeKey(key);
    const QStringList fields = SplitRecord(tagOf(nodes_.at(position)));
    const QStringList* labels = nullptr;
    // Lines are written only when the key kind and the field count agree; otherwise they keep
    // their old text.
    if (code == NodeKeyCode::EthernetTerminal && fields.size() == kEthernetFieldCount)
        labels = &EthernetLabels();
    else if (code == NodeKeyCode::SerialTerminal && fields.size() == kSerialFieldCount)
        labels = &SerialLabels();
    if (!labels)
        return;
    // Example for Ethernet: j=1 gets "Protocol: " plus field 2, j=6 gets "Local Echo: " plus field
    // 7; the bound on nodes_ keeps the loop inside the list.
    for (int j = 1; j <= labels->size() && position + j < nodes_.size(); ++j)
        nodes_.at(position + j)->setText(0, labels->at(j - 1) + fields.at(j + 1));
}

void Navigator::scrollLater(const QString& key) {
    // Bringing a node into view lays the whole tree out; when many records arrive at once
    // (start-up) only the last one needs it, so the scroll waits for the event loop.
    const bool pending = !scrollTarget_.isEmpty();
    scrollTarget_ = key;
    if (pending)
        return;
    // Only the first call before the event loop runs starts a timer; later calls just move the
    // target, so fifty records at start-up give one scroll, to the last. A key removed meanwhile
    // finds no item and nothing scrolls.
    QTimer::singleShot(0, this, [this] {
        if (QTreeWidgetItem* item = itemForKey(scrollTarget_))
            scrollToItem(item);
        scrollTarget_.clear();
    });
}

QString Navigator::recordOf(const QString& key) const {
    const QTreeWidgetItem* item = itemForKey(key);
    return item ? tagOf(item) : QString();
}

bool Navigator::setRecord(const QString& key, const QString& record) {
    QTreeWidgetItem* item = itemForKey(key);
    if (!item)
        return false;
    item->setData(0, kTagRole, record);
    describeTerminal(key);
    return true;
}

bool Navigator::removeTerminal(const QString& key) {
    QTreeWidgetItem* item = itemForKey(key);
    if (!item || !IsTerminalNodeKey(key))
        return false;
    // The children leave both lists before the delete below, which destroys them too, so no
    // pointer to a deleted item stays behind.
    for (int i = 0; i < item->childCount(); ++i) {
        byKey_.remove(keyOf(item->child(i)));
        nodes_.removeOne(item->child(i));
    }
    byKey_.remove(key);
    nodes_.removeOne(item);
    std::set<int>& numbers =
        ClassifyNodeKey(key) == NodeKeyCode::SerialTerminal ? serialNumbers_ : ethernetNumbers_;
    // Freeing the number lets a later addTerminal reuse it when it was the highest.
    numbers.erase(TerminalNumber(key));
    --terminalCount_;
    delete item;
    return true;
}

QTreeWidgetItem* Navigator::itemForKey(const QString& key) const {
    return byKey_.value(key, nullptr);
}

QString Navigator::keyOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kKeyRole).toString() : QString();
}

QString Navigator::tagOf(const QTreeWidgetItem* item) {
    return item ? item->data(0, kTagRole).toString() : QString();
}

QString Navigator::selectedKey() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : keyOf(selected.first());
}

QStringList Navigator::nodeKeys() const {
    QStringList keys;
    keys.reserve(nodes_.size());
    for (const QTreeWidgetItem* item : nodes_)
        keys.append(keyOf(item));
    return keys;
}

QStringList Navigator::nodeTexts() const {
    QStringList texts;
    texts.reserve(nodes_.size());
    for (const QTreeWidgetItem* item : nodes_)
        texts.append(item->text(0));
    return texts;
}

QStringList Navigator::terminalRecords() const {
    QStringList records;
    for (const QString& key : terminalKeys())
        records.append(recordOf(key));
    return records;
}

QStringList Navigator::terminalKeys() const {
    QStringList keys;
    for (const QTreeWidgetItem* item : nodes_) {
        if (IsTerminalNodeKey(keyOf(item)))
            keys.append(keyOf(item));
    }
    return keys;
}

void Navigator::mouseDoubleClickEvent(QMouseEvent* event) {
    // The tree's own reaction inverts the expanded state of the node under the pointer; a
    // terminal node keeps the state it had, since the double-click opens its window instead.
    QTreeWidgetItem* under = itemAt(event->position().toPoint());
    // The node and its state are taken before the base handler, which toggles them.
    const bool underExpanded = under && under->isExpanded();
    QTreeWidget::mouseDoubleClickEvent(event);
    // The selection is read after the base handler, since the double-click may have changed it.
    QTreeWidgetItem* selected = itemForKey(selectedKey());
    const QString key = keyOf(selected);
    if (!selected || !IsTerminalNodeKey(key))
        return;
    if (selected == under)
        selected->setExpanded(underExpanded);
    emit terminalDoubleClicked(key);
}

void Navigator::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    // Only a release of the right button with no other button still held counts.
    if (event->button() != Qt::RightButton || event->buttons() != Qt::NoButton)
        return;
    if (IsTerminalNodeKey(selectedKey())) {
        // The menu point is one twip left of and above the pointer.
        const QPoint oneTwip(TwipsToPixelsX(1), TwipsToPixelsY(1));
        emit terminalMenuRequested(event->globalPosition().toPoint() - oneTwip);
    }
}

void Navigator::contextMenuEvent(QContextMenuEvent* event) {
    // The menu key offers the same menu as the right button, below the selected node.
    QTreeWidgetItem* selected = itemForKey(selectedKey());
    // Menus asked for with the mouse are left to mouseReleaseEvent, so only the keyboard reason
    // opens one here.
    if (event->reason() != QContextMenuEvent::Keyboard || !selected ||
        !IsTerminalNodeKey(keyOf(selected)))
        return;
    emit terminalMenuRequested(viewport()->mapToGlobal(visualItemRect(selected).bottomLeft()));
}
