/*
 * Lists the serial devices found under the by-id folder and the remote RFC 2217 ports, and lets
 * the user give a device a COM number, remove a device's link, or add and remove remote ports.
 * Each table row stands for the entry at the same index in devices_ or remotePorts_, so every
 * handler reads its choice through the current row. After each change the handler re-reads both
 * lists through showDevices or showRemotePorts, choosing the affected entry again. Any error is
 * shown only after that, so the message appears over tables that already show the current state.
 */
#include "dialogs/serialportsdialog.h"

#include "model/inipath.h"
#include "widgets/userprompts.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The column order must match the order of the texts that showDevices puts in each row, with the
// COM number first.
const QStringList kColumnTitles{QStringLiteral("COM number"),    QStringLiteral("Device"),
                                QStringLiteral("Description"),   QStringLiteral("Maker"),
                                QStringLiteral("Serial number"), QStringLiteral("By-id path")};

// %1 the COM number, %2 the device its link leads to now, %3 the device chosen.
const QString kTakeNumberQuestion =
    QStringLiteral("COM%1 leads to %2 now. Give COM%1 to %3 instead?");

// Filled by showRemotePorts at columns 0 and 1.
const QStringList kRemoteColumnTitles{QStringLiteral("COM number"),
                                      QStringLiteral("RFC 2217 server")};
// %1 the COM number.
const QString kShadowedNote = QStringLiteral("%1 (not used: a link COM%2 is there)");

// The range of both COM number boxes, COM1 to COM255.
constexpr int kFirstNumber = 1;
constexpr int kLastNumber = 255;
// The height is scaled by 3/2 in buildControls, so the dialog opens at 760 by 540 to leave room
// for the remote table.
constexpr QSize kFirstSize(760, 360); // pixels; room for a by-id name beside the other columns

// Turns the enum into the table's column index, so the enum's order must follow kColumnTitles.
int Column(SerialPortsColumn column) {
    return static_cast<int>(column);
}

// The flags leave out ItemIsEditable, so a cell cannot be edited even if the edit triggers were
// changed.
QTableWidgetItem* Cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

// Three cases, checked in order: no number at all, a number given by a link, or otherwise the
// device's built-in number.
QString NumberTip(const SerialDevice& device) {
    if (device.commPort == 0)
        return QStringLiteral("No COM number leads to this device.");
    if (device.linked)
        return QStringLiteral("A link in %1").arg(QDir::toNativeSeparators(PortLinksFolder()));
    return QStringLiteral("The built-in number of this device");
}

// A push button that Enter does not press unless it has the focus.
QPushButton* NewButton(QWidget* parent, const QString& objectName, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // The button text doubles as its accessible name.
    button->setAccessibleName(text);
    button->setAutoDefault(false);
    return button;
}

// A read-only table of whole rows, one chosen at a time; Tab leaves it for the next control.
QTableWidget* NewRowTable(QWidget* parent, const char* objectName, const QStringList& titles) {
    auto* table = new QTableWidget(0, int(titles.size()), parent);
    table->setObjectName(QLatin1String(objectName));
    table->setHorizontalHeaderLabels(titles);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setTabKeyNavigation(false);
    table->verticalHeader()->hide();
    // The last column takes up any spare width once the others have been sized to their contents.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setWordWrap(false);
    return table;
}

// The label of `buddy`, whose text is also the buddy's accessible name.
QLabel* NewBuddyLabel(QWidget* parent, const char* objectName, const QString& text,
                      QWidget* buddy) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(objectName));
    label->setBuddy(buddy);
    buddy->setAccessibleName(text);
    return label;
}

} // namespace

// showDevices with an empty name ends with the first device chosen, when there is one, and sets
// the buttons to match.
SerialPortsDialog::SerialPortsDialog(QWidget* parent, const QString& byIdFolder)
    : QDialog(parent), byIdFolder_(byIdFolder) {
    setObjectName(QStringLiteral("frmSerialPorts"));
    setWindowTitle(kSerialPortsTitle);
    setAccessibleName(kSerialPortsTitle);
    buildControls();
    showDevices(QString());
    table_->setFocus();
}

SerialPortsDialog::~SerialPortsDialog() = default;

// Creates both halves of the dialog, chains the tab order and connects the handlers.
void SerialPortsDialog::buildControls() {

    table_ = NewRowTable(this, "tblSerialPorts", kColumnTitles);
    auto* tableLabel =
        NewBuddyLabel(this, "lblSerialPorts", QStringLiteral("Serial devices:"), table_);

    numberBox_ = new QSpinBox(this);
    numberBox_->setObjectName(QStringLiteral("spnComNumber"));
    numberBox_->setRange(kFirstNumber, kLastNumber);
    auto* numberLabel = new QLabel(QStringLiteral("COM number:"), this);
    numberLabel->setObjectName(QStringLiteral("lblComNumber"));
    numberLabel->setBuddy(numberBox_);
    numberBox_->setAccessibleName(numberLabel->text());

    assignButton_ = NewButton(this, QStringLiteral("cmdAssignPort"), QStringLiteral("Assign"));
    assignButton_->setDefault(true); // Enter in the COM number box assigns
    removeButton_ =
        NewButton(this, QStringLiteral("cmdRemoveMapping"), QStringLiteral("Remove mapping"));
    refreshButton_ = NewButton(this, QStringLiteral("cmdRefreshPorts"), QStringLiteral("Refresh"));
    closeButton_ = NewButton(this, QStringLiteral("cmdClose"), QStringLiteral("Close"));

    auto* controls = new QHBoxLayout;
    controls->addWidget(numberLabel);
    controls->addWidget(numberBox_);
    controls->addWidget(assignButton_);
    controls->addWidget(removeButton_);
    controls->addStretch();
    controls->addWidget(refreshButton_);
    controls->addWidget(closeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tableLabel);
    layout->addWidget(table_, 2);
    layout->addLayout(controls);
    // Must run before the tab order and the connections below, because they use the remote table,
    // its boxes and its buttons.
    layout->addLayout(buildRemoteControls(), 1);
    // 760 by 360 times 3/2 gives 760 by 540 pixels.
    resize(kFirstSize.width(), kFirstSize.height() * 3 / 2);

    // Each widget tabs to the next one in this list, from the device table down to Close.
    const QList<QWidget*> order{table_,         numberBox_,       assignButton_,
                                removeButton_,  remoteTable_,     remoteNumberBox_,
                                serverBox_,     addServerButton_, removeServerButton_,
                                refreshButton_, closeButton_};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));

    // Blocked while showDevices refills the table, which then calls chooseDevice once itself.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &SerialPortsDialog::chooseDevice);
    connect(assignButton_, &QPushButton::clicked, this, &SerialPortsDialog::assignPort);
    connect(removeButton_, &QPushButton::clicked, this, &SerialPortsDialog::removeMapping);
    connect(refreshButton_, &QPushButton::clicked, this, &SerialPortsDialog::refresh);
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(addServerButton_, &QPushButton::clicked, this, &SerialPortsDialog::addServer);
    connect(removeServerButton_, &QPushButton::clicked, this, &SerialPortsDialog::removeServer);
    // Keeps Remove server enabled only on a row that exists in remotePorts_, and copies that row's
    // number and server into the boxes so it can be edited and added again.
    connect(remoteTable_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        const int row = remoteTable_->currentRow();
        removeServerButton_->setEnabled(row >= 0 && row < remotePorts_.size());
        if (row >= 0 && row < remotePorts_.size()) {
            remoteNumberBox_->setValue(remotePorts_.at(row).commPort);
            serverBox_->setText(remotePorts_.at(row).server);
        }
    });
}

// Returns a layout with no parent, which becomes owned by the layout that buildControls adds it
// to.
QLayout* SerialPortsDialog::buildRemoteControls() {
    remoteTable_ = NewRowTable(this, "tblRemotePorts", kRemoteColumnTitles);
    auto* tableLabel = NewBuddyLabel(this, "lblRemotePorts",
                                     QStringLiteral("Remote ports (RFC 2217):"), remoteTable_);

    remoteNumberBox_ = new QSpinBox(this);
    remoteNumberBox_->setObjectName(QStringLiteral("spnRemoteNumber"));
    remoteNumberBox_->setRange(kFirstNumber, kLastNumber);
    auto* numberLabel = new QLabel(QStringLiteral("COM n&umber:"), this);
    numberLabel->setObjectName(QStringLiteral("lblRemoteNumber"));
    numberLabel->setBuddy(remoteNumberBox_);
    remoteNumberBox_->setAccessibleName(QStringLiteral("Remote COM number:"));

    serverBox_ = new QLineEdit(this);
    serverBox_->setObjectName(QStringLiteral("txtServer"));
    serverBox_->setPlaceholderText(QStringLiteral("raspberrypi.local:2000"));
    auto* serverLabel = new QLabel(QStringLiteral("&Server (host:port):"), this);
    serverLabel->setObjectName(QStringLiteral("lblServer"));
    serverLabel->setBuddy(serverBox_);
    serverBox_->setAccessibleName(QStringLiteral("Server (host:port):"));

    addServerButton_ =
        NewButton(this, QStringLiteral("cmdAddServer"), QStringLiteral("Add server"));
    removeServerButton_ =
        NewButton(this, QStringLiteral("cmdRemoveServer"), QStringLiteral("Remove server"));
    // Enter in the server box adds the server, as Add server does.
    connect(serverBox_, &QLineEdit::returnPressed, this, &SerialPortsDialog::addServer);

    auto* controls = new QHBoxLayout;
    controls->addWidget(numberLabel);
    controls->addWidget(remoteNumberBox_);
    controls->addWidget(serverLabel);
    controls->addWidget(serverBox_, 1);
    controls->addWidget(addServerButton_);
    controls->addWidget(removeServerButton_);
    auto* layout = new QVBoxLayout;
    layout->addWidget(tableLabel);
    layout->addWidget(remoteTable_);
    layout->addLayout(controls);
    // Passing 0 asks for no particular port to be chosen.
    showRemotePorts(0);
    return layout;
}

// Re-reads the remote ports and chooses the row whose COM number is numberToSelect; with no such
// row, no row is current.
void SerialPortsDialog::showRemotePorts(int numberToSelect) {
    remotePorts_ = ListRemotePorts();
    // The blocker lasts to the end of the method, so the setCurrentCell below does not run the
    // selection handler, and the Remove server button is set by hand instead.
    QSignalBlocker quiet(remoteTable_->selectionModel());
    // Clearing to 0 rows first drops every old item before the new rows are made.
    remoteTable_->setRowCount(0);
    remoteTable_->setRowCount(remotePorts_.size());
    int selected = -1;
    for (int row = 0; row < remotePorts_.size(); ++row) {
        const RemotePort& port = remotePorts_.at(row);
        // A file that names no server is listed with what is wrong with it.
        const QString named = port.server.isEmpty() ? port.problem : port.server;
        // For example, server "host:2000" on COM5 shows as "host:2000 (not used: a link COM5 is
        // there)".
        const QString server = port.shadowed ? kShadowedNote.arg(named, QString::number(port.commPort)) : named;
        remoteTable_->setItem(row, 0, Cell(QStringLiteral("COM%1").arg(port.commPort)));
        remoteTable_->setItem(row, 1, Cell(server));
        remoteTable_->item(row, 0)->setToolTip(
            QDir::toNativeSeparators(RemotePortPath(port.commPort)));
        if (port.commPort == numberToSelect)
            selected = row;
    }
    remoteTable_->resizeColumnsToContents();
    // With selected -1 this passes (-1, -1), which leaves no current cell.
    remoteTable_->setCurrentCell(selected, selected >= 0 ? 0 : -1);
    removeServerButton_->setEnabled(selected >= 0);
}

// Unlike assignPort, this asks before taking the number from any device its link leads to now.
void SerialPortsDialog::addServer() {
    const int number = remoteNumberBox_->value();
    const QString server = serverBox_->text().trimmed();
    const QString holder = PortLinkDevice(number);
    if (!holder.isEmpty() &&
        !Prompts().askYesNo(this, kTakeNumberQuestion.arg(number).arg(holder, server),
                            kSerialPortsTitle))
        return;
    QString error;
    const bool added = AssignRemotePort(number, server, &error);
    const SerialDevice* chosen = chosenDevice();
    showDevices(chosen ? chosen->device : QString());
    // The device table is re-read too, since giving a number to a server can change which COM
    // number a listed device has.
    showRemotePorts(number);
    if (!added)
        showError(error);
}

// Does nothing without a valid remote row; afterwards no remote row is chosen.
void SerialPortsDialog::removeServer() {
    const int row = remoteTable_->currentRow();
    if (row < 0 || row >= remotePorts_.size())
        return;
    QString error;
    const bool removed = RemoveRemotePort(remotePorts_.at(row).commPort, &error);
    showRemotePorts(0);
    if (!removed)
        showError(error);
}

// devices_ is replaced here, so any SerialDevice pointer taken from chosenDevice before the call
// must not be used after it.
void SerialPortsDialog::showDevices(const QString& deviceToSelect) {
    devices_ = ListSerialDevices(byIdFolder_);
    // Devices that are not present are drawn in the palette's disabled text colour.
    const QColor missing = palette().color(QPalette::Disabled, QPalette::Text);
    // Filling the table moves its current row; the buttons follow once it is full.
    QSignalBlocker quiet(table_->selectionModel());
    table_->setRowCount(0);
    table_->setRowCount(devices_.size());
    // The first row is chosen unless a row's device equals deviceToSelect.
    int selected = devices_.isEmpty() ? -1 : 0;
    for (int row = 0; row < devices_.size(); ++row) {
        const SerialDevice& device = devices_.at(row);
        // A device with number 0 has an empty COM number cell.
        const QString number =
            device.commPort ? QStringLiteral("COM%1").arg(device.commPort) : QString();
        const QString where =
            device.present ? device.device : device.device + QStringLiteral(" (not present)");
        const QStringList texts{
            number,         where, device.description, device.manufacturer, device.serialNumber,
            device.byIdPath};
        for (int column = 0; column < texts.size(); ++column) {
            QTableWidgetItem* item = Cell(texts.at(column));
            if (!device.present)
                item->setForeground(missing);
            table_->setItem(row, column, item);
        }
        table_->item(row, Column(SerialPortsColumn::ComNumber))->setToolTip(NumberTip(device));
        if (device.device == deviceToSelect)
            selected = row;
    }
    table_->resizeColumnsToContents();
    if (selected >= 0)
        table_->setCurrentCell(selected, Column(SerialPortsColumn::ComNumber));
    else
        table_->setCurrentCell(-1, -1);
    // Unblocked before chooseDevice so the buttons and the number box follow the row now current.
    quiet.unblock();
    chooseDevice();
}

void SerialPortsDialog::refresh() {
    const SerialDevice* chosen = chosenDevice();
    showDevices(chosen ? chosen->device : QString());
    // The remote row is read before showRemotePorts replaces remotePorts_, and its COM number is
    // used to choose the same port again.
    const int remoteRow = remoteTable_->currentRow();
    showRemotePorts(remoteRow >= 0 && remoteRow < remotePorts_.size()
                        ? remotePorts_.at(remoteRow).commPort
                        : 0);
}

// Points into devices_, so it is valid only until the next showDevices.
const SerialDevice* SerialPortsDialog::chosenDevice() const {
    const int row = table_->currentRow();
    return row >= 0 && row < devices_.size() ? &devices_.at(row) : nullptr;
}

void SerialPortsDialog::chooseDevice() {
    const SerialDevice* chosen = chosenDevice();
    assignButton_->setEnabled(chosen != nullptr);
    // Only a device whose number comes from a link has a mapping to remove.
    removeButton_->setEnabled(chosen && chosen->linked);
    // A device with no number leaves the box at its last value.
    if (chosen && chosen->commPort != 0)
        numberBox_->setValue(chosen->commPort);
}

// No question is asked when the number already leads to the chosen device.
void SerialPortsDialog::assignPort() {
    const SerialDevice* chosen = chosenDevice();
    if (!chosen)
        return;
    // Copied because showDevices replaces devices_, which `chosen` points into.
    const QString device = chosen->device;
    const int number = numberBox_->value();
    const QString holder = PortLinkDevice(number);
    if (!holder.isEmpty() && holder != device &&
        !Prompts().askYesNo(this, kTakeNumberQuestion.arg(number).arg(holder, device),
                            kSerialPortsTitle))
        return;
    QString error;
    const bool assigned = AssignPort(device, number, &error, byIdFolder_);
    showDevices(device);
    if (!assigned)
        showError(error);
}

void SerialPortsDialog::removeMapping() {
    const SerialDevice* chosen = chosenDevice();
    if (!chosen || !chosen->linked)
        return;
    // Kept by value so the same device can be chosen again after showDevices replaces devices_.
    const QString device = chosen->device;
    QString error;
    const bool removed = RemovePortLink(chosen->commPort, &error);
    showDevices(device);
    if (!removed)
        showError(error);
}

void SerialPortsDialog::showError(const QString& text) {
    Prompts().message(this, text, kSerialPortsTitle, UserPrompts::Icon::Exclamation);
}

void ShowSerialPortsDialog(QWidget* parent) {
    // Runs modally, and the dialog is destroyed when exec returns.
    SerialPortsDialog dialog(parent);
    dialog.exec();
}
