#include "app/navigator.h"

#include "model/terminalrecord.h"

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;
constexpr int kTagRole = Qt::UserRole + 2;

const QStringList& SerialLabels() {
    static const QStringList labels{
        QStringLiteral("Port: "),      QStringLiteral("Speed: "),     QStringLiteral("Data bits: "),
        QStringLiteral("Stop bits: "), QStringLiteral("Parity: "),    QStringLiteral("Handshake: "),
        QStringLiteral("Mode TX: "),   QStringLiteral("Mode RX: "),   QStringLiteral("Local echo: ")};
    return labels;
}

const QStringList& EthernetLabels() {
    static const QStringList labels{QStringLiteral("Protocol: "), QStringLiteral("IP: "),
                                    QStringLiteral("Port: "),     QStringLiteral("Mode TX: "),
                                    QStringLiteral("Mode RX: "),  QStringLiteral("Local Echo: ")};
    return labels;
}

} // namespace

Navigator::Navigator(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("tvwNavigator"));
    setAccessibleName(QStringLiteral("tvwNavigator"));
    setHeaderHidden(true);
    setColumnCount(1);
    setExpandsOnDoubleClick(true);
    Reset();
}

void Navigator::Reset() {
    clear();
    nodes_.clear();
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
    nodes_.append(item);
    return item;
}

QString Navigator::BuildNavigator(const QString& record) {
    const RecordKind kind = KindOfRecord(record);
    if (kind == RecordKind::Invalid)
        return QString();
    const bool serial = kind == RecordKind::Serial;
    const QChar letter = serial ? u'S' : u'E';
    const int lastLine = serial ? 10 : 7;
    const QString key = letter + QString::number(NextTerminalNumber(nodeKeys(), letter));

    QTreeWidgetItem* group = itemForKey(serial ? kSerialKind : kEthernetKind);
    QTreeWidgetItem* node = addNode(group, key, SplitRecord(record).at(1), record);
    group->setExpanded(true);
    for (int k = 2; k <= lastLine; ++k)
        addNode(node, key + QStringLiteral("|P") + QString::number(k), QString(), QString());
    scrollToItem(node);
    DescribeTerminal(key);
    return key;
}

void Navigator::DescribeTerminal(const QString& key) {
    const int position = nodes_.indexOf(itemForKey(key));
    if (position < 0)
        return;
    const qint16 code = ClassifyNodeKey(key);
    const QStringList fields = SplitRecord(tagOf(nodes_.at(position)));
    const QStringList* labels = nullptr;
    if (code == NodeKeyCode::EthernetTerminal && fields.size() == kEthernetFieldCount)
        labels = &EthernetLabels();
    else if (code == NodeKeyCode::SerialTerminal && fields.size() == kSerialFieldCount)
        labels = &SerialLabels();
    if (!labels)
        return;
    for (int j = 1; j <= labels->size() && position + j < nodes_.size(); ++j)
        nodes_.at(position + j)->setText(0, labels->at(j - 1) + fields.at(j + 1));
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
    DescribeTerminal(key);
    return true;
}

bool Navigator::removeTerminal(const QString& key) {
    QTreeWidgetItem* item = itemForKey(key);
    const qint16 code = ClassifyNodeKey(key);
    if (!item || (code != NodeKeyCode::SerialTerminal && code != NodeKeyCode::EthernetTerminal))
        return false;
    for (int i = 0; i < item->childCount(); ++i)
        nodes_.removeOne(item->child(i));
    nodes_.removeOne(item);
    delete item;
    return true;
}

QTreeWidgetItem* Navigator::itemForKey(const QString& key) const {
    for (QTreeWidgetItem* item : nodes_) {
        if (keyOf(item) == key)
            return item;
    }
    return nullptr;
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
    for (const QTreeWidgetItem* item : nodes_) {
        const qint16 code = ClassifyNodeKey(keyOf(item));
        if (code == NodeKeyCode::SerialTerminal || code == NodeKeyCode::EthernetTerminal)
            records.append(tagOf(item));
    }
    return records;
}
