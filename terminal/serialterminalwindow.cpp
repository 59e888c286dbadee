#include "terminal/serialterminalwindow.h"

#include "model/terminalrecord.h"
#include "terminal/consolebuffer.h"
#include "terminal/consoleview.h"
#include "terminal/lineend.h"
#include "terminal/serialchoices.h"
#include "terminal/serialportservice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

constexpr int kConsoleTopTwips = 1440;
constexpr int kRowTops[3] = {180, 540, 900};
constexpr int kRowHeight = 315;
constexpr int kLabelDrop = 60;
constexpr int kLabelHeight = 255;

// The speeds offered: those the port service takes; "NONE" when it takes none.
QStringList SpeedEntries(SerialPortService& port) {
    QStringList entries = AcceptedSpeedTexts(port);
    if (entries.isEmpty())
        entries.append(QStringLiteral("NONE"));
    return entries;
}

} // namespace

SerialTerminalWindow::SerialTerminalWindow(TerminalHost& host, const QString& tag, QWidget* parent)
    : ConsoleWindow(host, tag, kConsoleTopTwips, parent) {
    setObjectName(QStringLiteral("frmTerminal"));
    serialPort_ = new SerialPortService(this);
    serialPort_->setObjectName(QStringLiteral("comTerminal"));

    struct Column {
        int labelLeft;
        int controlLeft;
        int width;
    };
    constexpr Column columns[3] = {{120, 900, 1035}, {2040, 3000, 1275}, {4380, 5160, 1575}};
    auto addList = [this, &columns](const char* name, const char* labelName, const QString& text,
                                    int column, int row) {
        auto* list = new QComboBox(settingsFrame());
        list->setObjectName(QLatin1String(name));
        list->setAccessibleName(text);
        auto* label = new QLabel(text, settingsFrame());
        label->setObjectName(QLatin1String(labelName));
        label->setBuddy(list);
        const Column& c = columns[column];
        placeInFrame(list, c.controlLeft, kRowTops[row], c.width, kRowHeight);
        placeInFrame(label, c.labelLeft, kRowTops[row] + kLabelDrop, c.controlLeft - c.labelLeft,
                     kLabelHeight);
        return list;
    };
    speedList_ = addList("cmbSpeed", "lblSpeed", QStringLiteral("Speed:"), 0, 0);
    dataBitsList_ = addList("cmbData", "lblData", QStringLiteral("Data bits:"), 0, 1);
    stopBitsList_ = addList("cmbStop", "lblStop", QStringLiteral("Stop bits:"), 0, 2);
    parityList_ = addList("cmbParity", "lblParity", QStringLiteral("Parity:"), 1, 0);
    handshakeList_ = addList("cmbHandshake", "lblHandshake", QStringLiteral("Handshake:"), 1, 1);
    placeInFrame(localEchoBox(), columns[1].controlLeft, 960, 1095, 255);
    for (int i = 0; i < 2; ++i) {
        placeInFrame(modeList(i), columns[2].controlLeft, kRowTops[i], columns[2].width,
                     kRowHeight);
        placeInFrame(modeLabel(i), columns[2].labelLeft, kRowTops[i] + kLabelDrop,
                     columns[2].controlLeft - columns[2].labelLeft, kLabelHeight);
    }
    charTestButton_ = new QPushButton(QStringLiteral("Char test"), settingsFrame());
    charTestButton_->setObjectName(QStringLiteral("cmdCharTest"));
    charTestButton_->setAccessibleName(QStringLiteral("Char test"));
    placeInFrame(charTestButton_, columns[2].controlLeft, kRowTops[2], 855, kRowHeight);

    // Tab order: column by column, top to bottom.
    QWidget* order[] = {speedList_,      dataBitsList_,  stopBitsList_, parityList_,
                        handshakeList_,  localEchoBox(), modeList(0),   modeList(1),
                        charTestButton_, view()};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    for (QComboBox* list : {speedList_, dataBitsList_, stopBitsList_, parityList_, handshakeList_,
                            modeList(0), modeList(1)})
        connect(list, &QComboBox::currentIndexChanged, this, &SerialTerminalWindow::applySettings);
    connect(localEchoBox(), &QCheckBox::toggled, this, &SerialTerminalWindow::applySettings);
    connect(charTestButton_, &QPushButton::clicked, this, &SerialTerminalWindow::charTest);
    connect(serialPort_, &SerialPortService::dataReceived, this,
            &SerialTerminalWindow::onDataReceived);
    connect(serialPort_, &SerialPortService::portLost, this, &SerialTerminalWindow::showSettings);
}

void SerialTerminalWindow::fillList(QComboBox* list, const QStringList& entries,
                                    const QString& selected) {
    {
        const QSignalBlocker blocker(list);
        list->clear();
        list->addItems(entries);
        list->setCurrentIndex(-1);
    }
    selectEntry(list, selected);
}

void SerialTerminalWindow::loadRecord(const QStringList& fields) {
    setWindowTitle(fields.at(SerialField::Name));

    portField_ = fields.at(SerialField::Port);
    bool numbered = false;
    const int commPort = portField_.mid(3).toInt(&numbered);
    portNumberSet_ = numbered && serialPort_->setCommPort(commPort);

    const QStringList speeds = SpeedEntries(*serialPort_);
    {
        const QSignalBlocker blocker(speedList_);
        speedList_->clear();
        speedList_->addItems(speeds);
        speedList_->setCurrentIndex(-1);
    }
    speedList_->setCurrentIndex(0);
    const int speedIndex = speedList_->findText(fields.at(SerialField::Speed),
                                                Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (speedIndex >= 0)
        speedList_->setCurrentIndex(speedIndex);

    fillList(dataBitsList_, DataBitsTexts(), fields.at(SerialField::DataBits));
    fillList(stopBitsList_, StopBitsTexts(), fields.at(SerialField::StopBits));
    fillList(parityList_, ParityTexts(), fields.at(SerialField::Parity));
    fillList(handshakeList_, HandshakeTexts(), fields.at(SerialField::Handshake));
    fillList(modeList(0), LineEndModeTexts(), fields.at(SerialField::ModeTx));
    fillList(modeList(1), LineEndModeTexts(), fields.at(SerialField::ModeRx));
    localEchoBox()->setChecked(RecordInteger(fields.at(SerialField::LocalEcho), 0) == 1);

    view()->clear();
    view()->setFocus();
    serialPort_->discardOutput();
    serialPort_->discardInput();
}

QString SerialTerminalWindow::settingsText() const {
    return entryText(speedList_) + u',' + entryText(parityList_).left(1) + u',' +
           entryText(dataBitsList_) + u',' + entryText(stopBitsList_);
}

void SerialTerminalWindow::applySettings() {
    for (const QComboBox* list : {speedList_, dataBitsList_, stopBitsList_, parityList_,
                                  handshakeList_, modeList(0), modeList(1)}) {
        if (list->currentIndex() < 0)
            return;
    }
    if (serialPort_->isOpen())
        serialPort_->close();
    // A settings text the service refuses (the speed "NONE") leaves the port closed; the
    // status then says so.
    const bool settingsTaken = serialPort_->setSettings(settingsText());
    serialPort_->setHandshaking(handshakeList_->currentIndex());
    if (settingsTaken && portNumberSet_)
        serialPort_->open();
    showSettings();
    updateRecord();
}

QString SerialTerminalWindow::portText() const {
    return portNumberSet_ ? QStringLiteral("COM") + QString::number(serialPort_->commPort())
                          : portField_;
}

void SerialTerminalWindow::showSettings() {
    const int commPort = serialPort_->commPort();
    const QString text =
        portText() + u',' + serialPort_->settings().toUpper() + u',' +
        QString::number(serialPort_->handshaking()) + QStringLiteral(",TX:") +
        entryText(modeList(0)) + QStringLiteral(",RX:") + entryText(modeList(1)) + u',' +
        (localEchoBox()->isChecked() ? u'1' : u'0') +
        (serialPort_->isOpen() ? QStringLiteral(",PORT:OPEN") : QStringLiteral(",PORT:CLOSED"));
    const QString device = portNumberSet_ ? SerialPortService::DeviceForPort(commPort) : QString();
    setStatusText(text, device.isEmpty() ? QString()
                                         : QStringLiteral("COM%1 = %2").arg(commPort).arg(device));
    setStatusReason(serialPort_->isOpen() || !portNumberSet_ ? QString()
                                                             : serialPort_->openProblem());
}

void SerialTerminalWindow::updateRecord() {
    QStringList fields{kSerialKind,
                       windowTitle(),
                       portText(),
                       entryText(speedList_),
                       entryText(dataBitsList_),
                       entryText(stopBitsList_),
                       entryText(parityList_),
                       entryText(handshakeList_),
                       entryText(modeList(0)),
                       entryText(modeList(1)),
                       localEchoBox()->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
    fields.append(geometryFields());
    storeRecord(fields);
}

void SerialTerminalWindow::onDataReceived() {
    // Every waiting byte goes through the receive path, in order. They are taken from the
    // port at once rather than one call per byte: the translation still sees them one by one.
    receiveBytes(serialPort_->takeInput());
}

void SerialTerminalWindow::charTest() {
    showInViewOnly(CharTestText());
}

bool SerialTerminalWindow::sendData(const QByteArray& sendData, QString* error) {
    return serialPort_->output(sendData, error);
}

bool SerialTerminalWindow::sendToChannel(const QByteArray& data) {
    return serialPort_->output(data);
}

void SerialTerminalWindow::clearChannelBuffers() {
    serialPort_->discardInput();
    serialPort_->discardOutput();
}

void SerialTerminalWindow::closeChannel() {
    if (serialPort_->isOpen())
        serialPort_->close();
}

void OpenSerialTerminal(TerminalHost& host, const QString& key) {
    const QStringList fields = TerminalRecordFields(host, key, RecordKind::Serial);
    if (!fields.isEmpty())
        (new SerialTerminalWindow(host, key))->openFromRecord(fields);
}
