/*
 * Serial terminal window: the constructor places the settings lists in three twip-measured columns
 * inside the settings frame and wires every list and the echo box to ApplySettings. loadRecord
 * fills each list with its signals blocked, then selects the record's entries with signals live,
 * so selections can reach ApplySettings. ApplySettings closes the port, passes it the composed
 * settings text and the handshake index, and reopens it only when both the settings and the port
 * number were accepted. It then refreshes the status and writes the record back. Bytes from the
 * service's dataReceived signal go into the console's receive path.
 */
#include "terminal/frmterminal.h"

#include "app/mdimain.h"
#include "app/navigator.h"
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

// Every position and size is in twips. Rows are 360 twips apart, and each label sits 60 twips
// below the top of its control so the two line up.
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

frmTerminal::frmTerminal(mdiMain& main, const QString& tag, QWidget* parent)
    : ConsoleWindow(main, tag, kConsoleTopTwips, parent) {
    setObjectName(QStringLiteral("frmTerminal"));
    comTerminal_ = new SerialPortService(this);
    comTerminal_->setObjectName(QStringLiteral("comTerminal"));

    struct Column {
        int labelLeft;
        int controlLeft;
        int width;
    };
    // Each column gives label left, control left and control width. A label is as wide as the gap
    // to its control: column 0's labels are 900 − 120 = 780 twips.
    constexpr Column columns[3] = {{120, 900, 1035}, {2040, 3000, 1275}, {4380, 5160, 1575}};
    // Makes one settings list with a label as its buddy, and uses the label text as the list's
    // accessible name.
    auto addList = [this, &columns](const char* name, const char* labelName, const QString& text,
                                    int column, int row) {
        auto* list = new QComboBox(fraSettings());
        list->setObjectName(QLatin1String(name));
        list->setAccessibleName(text);
        auto* label = new QLabel(text, fraSettings());
        label->setObjectName(QLatin1String(labelName));
        label->setBuddy(list);
        const Column& c = columns[column];
        placeInFrame(list, c.controlLeft, kRowTops[row], c.width, kRowHeight);
        placeInFrame(label, c.labelLeft, kRowTops[row] + kLabelDrop, c.controlLeft - c.labelLeft,
                     kLabelHeight);
        return list;
    };
    cmbSpeed_ = addList("cmbSpeed", "lblSpeed", QStringLiteral("Speed:"), 0, 0);
    cmbData_ = addList("cmbData", "lblData", QStringLiteral("Data bits:"), 0, 1);
    cmbStop_ = addList("cmbStop", "lblStop", QStringLiteral("Stop bits:"), 0, 2);
    cmbParity_ = addList("cmbParity", "lblParity", QStringLiteral("Parity:"), 1, 0);
    cmbHandshake_ = addList("cmbHandshake", "lblHandshake", QStringLiteral("Handshake:"), 1, 1);
    // The echo box sits under column 1's handshake list, in the space of a third row.
    placeInFrame(chkLocalEcho(), columns[1].controlLeft, 960, 1095, 255);
    // Column 2 holds the TX and RX line-end lists in rows 0 and 1; the Char test button takes row
    // 2.
    for (int i = 0; i < 2; ++i) {
        placeInFrame(cmbMode(i), columns[2].controlLeft, kRowTops[i], columns[2].width, kRowHeight);
        placeInFrame(lblMode(i), columns[2].labelLeft, kRowTops[i] + kLabelDrop,
                     columns[2].controlLeft - columns[2].labelLeft, kLabelHeight);
    }
    cmdCharTest_ = new QPushButton(QStringLiteral("Char test"), fraSettings());
    cmdCharTest_->setObjectName(QStringLiteral("cmdCharTest"));
    cmdCharTest_->setAccessibleName(QStringLiteral("Char test"));
    placeInFrame(cmdCharTest_, columns[2].controlLeft, kRowTops[2], 855, kRowHeight);

    // Tab order: column by column, top to bottom.
    QWidget* order[] = {cmbSpeed_,      cmbData_,   cmbStop_,   cmbParity_,   cmbHandshake_,
                        chkLocalEcho(), cmbMode(0), cmbMode(1), cmdCharTest_, view()};
    // Chains each control to the next, so Tab ends on the console view.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    for (QComboBox* list :
         {cmbSpeed_, cmbData_, cmbStop_, cmbParity_, cmbHandshake_, cmbMode(0), cmbMode(1)})
        connect(list, &QComboBox::currentIndexChanged, this, &frmTerminal::ApplySettings);
    connect(chkLocalEcho(), &QCheckBox::toggled, this, &frmTerminal::ApplySettings);
    connect(cmdCharTest_, &QPushButton::clicked, this, &frmTerminal::CharTest);
    connect(comTerminal_, &SerialPortService::dataReceived, this, &frmTerminal::onDataReceived);
    // A lost port only refreshes the status; it does not try to reopen the port.
    connect(comTerminal_, &SerialPortService::portLost, this, &frmTerminal::ShowSettings);
}

// Clears, refills and unselects with signals blocked, so no index change on the way reaches
// ApplySettings. Only the final selection is made with signals live.
void frmTerminal::fillList(QComboBox* list, const QStringList& entries, const QString& selected) {
    {
        const QSignalBlocker blocker(list);
        list->clear();
        list->addItems(entries);
        list->setCurrentIndex(-1);
    }
    selectEntry(list, selected);
}

void frmTerminal::loadRecord(const QStringList& fields) {
    setWindowTitle(fields.at(SerialField::Name));

    portField_ = fields.at(SerialField::Port);
    bool numbered = false;
    // Drops the first three characters and parses the rest: "COM3" gives 3, while "COMx" fails and
    // leaves numbered false.
    const int commPort = portField_.mid(3).toInt(&numbered);
    portNumberSet_ = numbered && comTerminal_->setCommPort(commPort);

    const QStringList speeds = SpeedEntries(*comTerminal_);
    {
        const QSignalBlocker blocker(cmbSpeed_);
        cmbSpeed_->clear();
        cmbSpeed_->addItems(speeds);
        cmbSpeed_->setCurrentIndex(-1);
    }
    // Selects the first speed with signals live, as the fallback. An exact, case-sensitive match
    // on the record's speed then replaces it; a speed not offered keeps the first entry.
    cmbSpeed_->setCurrentIndex(0);
    const int speedIndex = cmbSpeed_->findText(fields.at(SerialField::Speed),
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (speedIndex >= 0)
        cmbSpeed_->setCurrentIndex(speedIndex);

    fillList(cmbData_, DataBitsTexts(), fields.at(SerialField::DataBits));
    fillList(cmbStop_, StopBitsTexts(), fields.at(SerialField::StopBits));
    fillList(cmbParity_, ParityTexts(), fields.at(SerialField::Parity));
    fillList(cmbHandshake_, HandshakeTexts(), fields.at(SerialField::Handshake));
    fillList(cmbMode(0), LineEndModeTexts(), fields.at(SerialField::ModeTx));
    fillList(cmbMode(1), LineEndModeTexts(), fields.at(SerialField::ModeRx));
    // The box is checked only when the field reads as the integer 1; an unreadable field counts as
    // 0.
    chkLocalEcho()->setChecked(RecordInteger(fields.at(SerialField::LocalEcho), 0) == 1);

    // Starts from an empty view, with both port buffers discarded, so nothing received or queued
    // before the load shows up.
    view()->clear();
    view()->setFocus();
    comTerminal_->discardOutput();
    comTerminal_->discardInput();
}

// Speed, first letter of parity, data bits and stop bits, comma-separated. For example, 9600,
// "None", 8 and 1 give "9600,N,8,1".
QString frmTerminal::settingsText() const {
    return entryText(cmbSpeed_) + u',' + entryText(cmbParity_).left(1) + u',' +
           entryText(cmbData_) + u',' + entryText(cmbStop_);
}

// Does nothing while any list has no selection, which is how fillList leaves each list until its
// entry is chosen.
void frmTerminal::ApplySettings() {
    for (const QComboBox* list :
         {cmbSpeed_, cmbData_, cmbStop_, cmbParity_, cmbHandshake_, cmbMode(0), cmbMode(1)}) {
        if (list->currentIndex() < 0)
            return;
    }
    if (comTerminal_->isOpen())
        comTerminal_->close();
    // A settings text the service refuses (the speed "NONE") leaves the port closed; the
    // status then says so.
    const bool settingsTaken = comTerminal_->setSettings(settingsText());
    // Passes the list position itself as the handshaking value.
    comTerminal_->setHandshaking(cmbHandshake_->currentIndex());
    // Both conditions are needed: an unparsed or refused port number keeps the port closed even
    // with good settings.
    if (settingsTaken && portNumberSet_)
        comTerminal_->open();
    // Each accepted change refreshes the status line and rewrites the stored record.
    ShowSettings();
    UpdateRecord();
}

// When the number was accepted, gives "COM" plus the service's port number, for example "COM3".
// Otherwise gives the record's field unchanged.
QString frmTerminal::portText() const {
    return portNumberSet_ ? QStringLiteral("COM") + QString::number(comTerminal_->commPort())
                          : portField_;
}

void frmTerminal::ShowSettings() {
    const int commPort = comTerminal_->commPort();
    // For example "COM3,9600,N,8,1,0,TX:…,RX:…,1,PORT:OPEN". The settings come from the service in
    // upper case; the handshake appears as its number.
    const QString text =
        portText() + u',' + comTerminal_->settings().toUpper() + u',' +
        QString::number(comTerminal_->handshaking()) + QStringLiteral(",TX:") +
        entryText(cmbMode(0)) + QStringLiteral(",RX:") + entryText(cmbMode(1)) + u',' +
        (chkLocalEcho()->isChecked() ? u'1' : u'0') +
        (comTerminal_->isOpen() ? QStringLiteral(",PORT:OPEN") : QStringLiteral(",PORT:CLOSED"));
    // The device name is looked up only for an accepted port number; without one, the second
    // status part is empty.
    const QString device = portNumberSet_ ? SerialPortService::DeviceForPort(commPort) : QString();
    setStatusText(text, device.isEmpty() ? QString()
                                         : QStringLiteral("COM%1 = %2").arg(commPort).arg(device));
}

void frmTerminal::UpdateRecord() {
    // Fields in order: kind, title, port, speed, data bits, stop bits, parity, handshake, TX mode,
    // RX mode and echo flag, followed by the geometry fields.
    QStringList fields{kSerialKind,
                       windowTitle(),
                       portText(),
                       entryText(cmbSpeed_),
                       entryText(cmbData_),
                       entryText(cmbStop_),
                       entryText(cmbParity_),
                       entryText(cmbHandshake_),
                       entryText(cmbMode(0)),
                       entryText(cmbMode(1)),
                       chkLocalEcho()->isChecked() ? QStringLiteral("1") : QStringLiteral("0")};
    fields.append(geometryFields());
    storeRecord(fields);
}

void frmTerminal::onDataReceived() {
    // Every waiting byte goes through the receive path, in order. They are taken from the
    // port at once rather than one call per byte: the translation still sees them one by one.
    receiveBytes(comTerminal_->takeInput());
}

void frmTerminal::CharTest() {
    showInViewOnly(CharTestText());
}

// The overridden entry point can report an error text; sendToChannel below passes none.
bool frmTerminal::TerminalSend(const QByteArray& sendData, QString* error) {
    return comTerminal_->output(sendData, error);
}

bool frmTerminal::sendToChannel(const QByteArray& data) {
    return comTerminal_->output(data);
}

// Unlike closeChannel, this leaves the port open and only drops what is pending in both
// directions.
void frmTerminal::ClearChannelBuffers() {
    comTerminal_->discardInput();
    comTerminal_->discardOutput();
}

void frmTerminal::closeChannel() {
    if (comTerminal_->isOpen())
        comTerminal_->close();
}

void OpenSerialTerminal(mdiMain& main, const QString& key) {
    // An empty field list means no serial record was found for the key, and no window is created.
    const QStringList fields = TerminalRecordFields(main, key, RecordKind::Serial);
    if (!fields.isEmpty())
        (new frmTerminal(main, key))->openFromRecord(fields);
}
