/*
 * Runs a console window over one serial port. The constructor lays out the settings lists in twips
 * and connects them, the line actions and the port's signals to handlers; loadRecord fills the
 * lists from a record's fields with signals blocked. Each change of a list or the echo box goes
 * through applySettings. It pushes the settings text and handshake to the port and reopens a local
 * port, then refreshes the status via showSettings and writes the record back via updateRecord.
 * After a loss, a DeviceWatch drives tryReopen until the port opens again, unless releasePort has
 * set released_.
 */
#include "terminal/serialterminalwindow.h"

#include "channels/devicewatch.h"
#include "channels/lineend.h"
#include "channels/outputlimits.h"
#include "channels/serialchoices.h"
#include "channels/serialportservice.h"
#include "model/terminalrecord.h"
#include "terminal/serialextras.h"
#include "text/consolebuffer.h"
#include "widgets/consoleview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>

#include <algorithm>

namespace {

// The console starts below the three settings rows. Their tops are 180, 540 and 900 and each is
// 315 high, so the last ends at 1215.
constexpr int kConsoleTopTwips = 1440;
constexpr int kRowTops[3] = {180, 540, 900};
constexpr int kRowHeight = 315;
// A row-0 label spans 240 to 495 and its list 180 to 495, so both end at the same height.
constexpr int kLabelDrop = 60;
constexpr int kLabelHeight = 255;
// Used to cut the remote prefix off a device name in the "connecting to" reason.
const int kRemotePrefixSize = int(SerialPortService::kRemotePrefix.size());

// A speed the user typed or a record holds: a whole number from 1 up, or 0 when it is none.
int SpeedOf(const QString& text) {
    // " 9600 " gives 9600, while "96a", "-5" and "9600.5" give 0.
    bool ok = false;
    const int speed = text.trimmed().toInt(&ok);
    return ok && speed > 0 ? speed : 0;
}

// Where `speed` belongs among ascending speed texts.
int SpeedPosition(const QStringList& speeds, int speed) {
    // Returns the index of the first entry whose number exceeds speed, or the list size if none
    // does. Among 300, 1200, 9600, a speed of 2400 gives 2, so inserting there keeps the order
    // ascending.
    return int(std::find_if(speeds.cbegin(), speeds.cend(),
                            [speed](const QString& each) { return each.toInt() > speed; }) -
               speeds.cbegin());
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
    // Each column holds a label's left, its list's left and the list's width. The label fills the
    // gap between them, e.g. 900 - 120 = 780 in the first column.
    constexpr Column columns[3] = {{120, 900, 1035}, {2040, 3000, 1275}, {4380, 5160, 1575}};
    // The buddy lets the label's shortcut focus the list, and the list's accessible name repeats
    // the label text.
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
    // The echo box sits in the second column under parity and handshake; the handshake row ends at
    // 855, above 960.
    placeInFrame(localEchoBox(), columns[1].controlLeft, 960, 1095, 255);
    // The two line-end mode lists from the base window take rows 0 and 1 of the third column; the
    // char test button takes row 2.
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
    // Each step links a widget to the next one, ending in the console view.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    // Every index change, including those made by the fill functions once their blockers end, runs
    // applySettings.
    for (QComboBox* list : {speedList_, dataBitsList_, stopBitsList_, parityList_, handshakeList_,
                            modeList(0), modeList(1)})
        connect(list, &QComboBox::currentIndexChanged, this, &SerialTerminalWindow::applySettings);
    connect(localEchoBox(), &QCheckBox::toggled, this, &SerialTerminalWindow::applySettings);
    connect(charTestButton_, &QPushButton::clicked, this, &SerialTerminalWindow::charTest);
    connect(serialPort_, &SerialPortService::dataReceived, this,
            &SerialTerminalWindow::onDataReceived);
    connect(serialPort_, &SerialPortService::portLost, this, &SerialTerminalWindow::portLost);
    connect(serialPort_, &SerialPortService::outputWritten, this,
            &SerialTerminalWindow::outputWritten);
    connect(serialPort_, &SerialPortService::connected, this,
            &SerialTerminalWindow::remoteConnected);
    connect(serialPort_, &SerialPortService::serverStateChanged, this,
            &SerialTerminalWindow::showSettings);

    // Any other speed the driver may take can be typed into the speed list.
    speedList_->setEditable(true);
    // NoInsert stops the box from appending typed text itself; takeTypedSpeed inserts the speed in
    // ascending place instead.
    speedList_->setInsertPolicy(QComboBox::NoInsert);
    // No completion: "300" would otherwise become the listed 3000000 as it is typed.
    speedList_->setCompleter(nullptr);
    connect(speedList_->lineEdit(), &QLineEdit::editingFinished, this,
            &SerialTerminalWindow::takeTypedSpeed);

    // The watch's lookAgain, from the poll or a folder change, runs tryReopen.
    deviceWatch_ = new DeviceWatch(kReopenPollMs, this);
    connect(deviceWatch_, &DeviceWatch::lookAgain, this, &SerialTerminalWindow::tryReopen);

    lineActions_ = new SerialLineActions(this);
    addChannelActions(lineActions_->actions());
    linesPanel_ = addStatusPanel("sbrTerminalLines");
    connect(lineActions_->dtr(), &QAction::toggled, serialPort_,
            &SerialPortService::setDataTerminalReady);
    connect(lineActions_->rts(), &QAction::toggled, serialPort_,
            &SerialPortService::setRequestToSend);
    connect(lineActions_->sendBreak(), &QAction::triggered, this, &SerialTerminalWindow::sendBreak);
    connect(lineActions_->linesShown(), &QAction::toggled, this,
            &SerialTerminalWindow::setLinesShown);
    connect(lineActions_, &SerialLineActions::breakLengthChosen, this,
            &SerialTerminalWindow::storeExtras);
    connect(serialPort_, &SerialPortService::inputLinesChanged, this,
            &SerialTerminalWindow::showInputLines);
    connect(serialPort_, &SerialPortService::breakEnded, this, &SerialTerminalWindow::showSettings);
}

// Clearing and adding happen with signals blocked and no selection. Only selectEntry, after the
// blocker ends, can raise a change.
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
    // "COM12".mid(3) is "12". The first three characters are not checked, so "XYZ5" also gives 5.
    // "COMx" fails here and "COM0" fails setCommPort, leaving portNumberSet_ false.
    const int commPort = portField_.mid(3).toInt(&numbered);
    portNumberSet_ = numbered && serialPort_->setCommPort(commPort);

    fillSpeedList(fields.at(SerialField::Speed));

    fillList(dataBitsList_, DataBitsTexts(), fields.at(SerialField::DataBits));
    fillList(stopBitsList_, StopBitsTexts(), fields.at(SerialField::StopBits));
    fillList(parityList_, ParityTexts(), fields.at(SerialField::Parity));
    fillList(handshakeList_, HandshakeTexts(), fields.at(SerialField::Handshake));
    fillList(modeList(0), LineEndModeTexts(), fields.at(SerialField::ModeTx));
    fillList(modeList(1), LineEndModeTexts(), fields.at(SerialField::ModeRx));
    // Only a LocalEcho value of 1 checks the box.
    localEchoBox()->setChecked(RecordInteger(fields.at(SerialField::LocalEcho), 0) == 1);

    // The view is cleared and both port buffers emptied, so nothing from before this record shows
    // or is sent.
    clearView();
    view()->setFocus();
    serialPort_->discardOutput();
    serialPort_->discardInput();
}

// The listed speeds, and the record's own speed in its place among them when it is another
// whole number; a record speed that is no number selects the first entry.
void SerialTerminalWindow::fillSpeedList(const QString& selected) {
    // A record speed of 4800 that is not offered is inserted before the first larger entry; an
    // offered speed is not added twice.
    QStringList speeds = AcceptedSpeedTexts(*serialPort_);
    const int speed = SpeedOf(selected);
    if (speed > 0 && !speeds.contains(QString::number(speed)))
        speeds.insert(SpeedPosition(speeds, speed), QString::number(speed));
    {
        const QSignalBlocker blocker(speedList_);
        speedList_->clear();
        speedList_->addItems(speeds);
        speedList_->setCurrentIndex(-1);
    }
    // Selecting entry 0 unblocked is the fallback, so a record speed that is no number keeps the
    // first entry. Each of these index changes can run applySettings.
    speedList_->setCurrentIndex(0);
    const int speedIndex =
        speedList_->findText(speed > 0 ? QString::number(speed) : selected,
                             Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (speedIndex >= 0)
        speedList_->setCurrentIndex(speedIndex);
}

// A speed typed into the list and confirmed (Enter, or the focus moving on) becomes the
// port's speed; a typed speed not listed yet joins the list in its place. Anything that is no
// whole number from 1 up puts the chosen speed back in the box.
void SerialTerminalWindow::takeTypedSpeed() {
    const QString typed = speedList_->lineEdit()->text();
    const int speed = SpeedOf(typed);
    const QString chosen = entryText(speedList_);
    // Typing the speed already chosen, or anything that is no positive whole number, only restores
    // the edit text.
    if (speed <= 0 || QString::number(speed) == chosen) {
        speedList_->lineEdit()->setText(chosen);
        return;
    }
    // A missing speed is inserted at SpeedPosition with signals blocked, so the setCurrentIndex
    // below raises the single change. For example, 14400 typed among 9600 and 19200 goes between
    // them.
    int index = speedList_->findText(QString::number(speed), Qt::MatchExactly);
    if (index < 0) {
        QStringList listed;
        for (int i = 0; i < speedList_->count(); ++i)
            listed.append(speedList_->itemText(i));
        index = SpeedPosition(listed, speed);
        const QSignalBlocker blocker(speedList_);
        speedList_->insertItem(index, QString::number(speed));
    }
    speedList_->setCurrentIndex(index);
}

QString SerialTerminalWindow::settingsText() const {
    // Only parity's first letter is used: 9600, NONE, 8 and 1 give "9600,N,8,1".
    return entryText(speedList_) + u',' + entryText(parityList_).left(1) + u',' +
           entryText(dataBitsList_) + u',' + entryText(stopBitsList_);
}

void SerialTerminalWindow::applySettings() {
    for (const QComboBox* list : {speedList_, dataBitsList_, stopBitsList_, parityList_,
                                  handshakeList_, modeList(0), modeList(1)}) {
        // A list with no selection, such as one mid-fill, stops here, so no half-built settings
        // reach the port.
        if (list->currentIndex() < 0)
            return;
    }
    // Notes about a return or lost bytes end with any settings change.
    returnNote_.clear();
    lostNote_.clear();
    // A port on a server takes new settings over its connection; a local one opens again.
    const bool keepOpen = serialPort_->isRemote();
    if (serialPort_->isOpen() && !keepOpen)
        serialPort_->close();
    // A settings text the service refuses leaves the port closed; the status then says so.
    const bool settingsTaken = serialPort_->setSettings(settingsText());
    // The index 0 to 3 follows the list order NONE, XON/XOFF, RTS/CTS, Both.
    serialPort_->setHandshaking(handshakeList_->currentIndex());
    // A remote port that refused the new settings is closed, as a local one would be.
    if (keepOpen && !settingsTaken)
        serialPort_->close();
    // A released port stays closed and unwatched. Otherwise a working open, or a remote port kept
    // open, ends any device watch; a failed open leaves the watch as it was.
    if (released_)
        deviceWatch_->stop();
    else if (settingsTaken && portNumberSet_ && (keepOpen || serialPort_->open()))
        deviceWatch_->stop();
    showSettings();
    updateRecord();
}

QString SerialTerminalWindow::portText() const {
    // Once the service took the number, e.g. "COM3"; otherwise the record's field exactly as it
    // was written.
    return portNumberSet_ ? QStringLiteral("COM") + QString::number(serialPort_->commPort())
                          : portField_;
}

void SerialTerminalWindow::showSettings() {
    const int commPort = serialPort_->commPort();
    // The settings part comes from the service, not the lists, so the text shows what the port
    // reports, e.g. "COM3,9600,N,8,1,0,TX:...,RX:...,1,PORT:OPEN".
    const QString text =
        portText() + u',' + serialPort_->settings().toUpper() + u',' +
        QString::number(serialPort_->handshaking()) + QStringLiteral(",TX:") +
        entryText(modeList(0)) + QStringLiteral(",RX:") + entryText(modeList(1)) + u',' +
        (localEchoBox()->isChecked() ? u'1' : u'0') +
        (serialPort_->isOpen() ? QStringLiteral(",PORT:OPEN") : QStringLiteral(",PORT:CLOSED"));
    const QString device = portNumberSet_ ? SerialPortService::DeviceForPort(commPort) : QString();
    QString tip =
        device.isEmpty() ? QString() : QStringLiteral("COM%1 = %2").arg(commPort).arg(device);
    // What a server says its port runs at, once it has told all of it.
    const QString reported = serialPort_->serverSettings();
    // A server report with an empty field, such as "9600,,8,1", stays out of the tip until it is
    // complete.
    if (!reported.isEmpty() && !reported.split(u',').contains(QString()))
        tip += QStringLiteral("; the server reports %1").arg(reported);
    setStatusText(text, tip);
    QStringList reasons;
    // Only the first matching reason is taken: released, connecting, open, device gone while
    // watched, then the open problem. lostNote_ is added in every case, and empty entries are
    // dropped.
    if (released_)
        reasons << QStringLiteral("released for another program");
    else if (serialPort_->connecting())
        reasons << QStringLiteral("connecting to %1").arg(device.mid(kRemotePrefixSize));
    else if (serialPort_->isOpen())
        reasons << returnNote_ << serialPort_->serverTrouble();
    else if (portNumberSet_ && deviceWatch_->isActive() && !serialPort_->deviceAvailable())
        reasons << QStringLiteral("the device went away; waiting for it to come back");
    else if (portNumberSet_)
        reasons << serialPort_->openProblem();
    reasons << lostNote_;
    reasons.removeAll(QString());
    setStatusReason(reasons.join(QStringLiteral("; ")));

    const bool open = serialPort_->isOpen();
    // RTS is not offered while the handshake drives it. Break is offered only on an open port with
    // no break running; breakEnded re-runs this to offer it again.
    lineActions_->rts()->setEnabled(!serialPort_->handshakeDrivesRts());
    lineActions_->sendBreak()->setEnabled(open && !serialPort_->breakActive());
}

void SerialTerminalWindow::portLost() {
    // The window keeps its text and settings and watches for the device to come back.
    returnNote_.clear();
    // Output dropped by the loss becomes lostNote_. The watch starts only for a number the service
    // took, because its folders come from that number.
    const qint64 dropped = serialPort_->lostOutput();
    lostNote_ = dropped > 0
                    ? QStringLiteral("%1 bytes not sent: the connection was lost").arg(dropped)
                    : QString();
    // A reopen that was waiting for a server connection is abandoned.
    returnPending_ = false;
    if (portNumberSet_)
        watchForDevice();
    showSettings();
}

void SerialTerminalWindow::releasePort() {
    released_ = true;
    returnNote_.clear();
    // The watch stops before the close, so tryReopen cannot take the port back. takePort clears
    // the flag and goes through applySettings, which opens with the lists' settings.
    deviceWatch_->stop();
    if (serialPort_->isOpen())
        serialPort_->close();
    showSettings();
}

void SerialTerminalWindow::takePort() {
    released_ = false;
    applySettings();
}

QTimer* SerialTerminalWindow::reopenTimer() const {
    return deviceWatch_->poll();
}

void SerialTerminalWindow::watchForDevice() {
    // The folders come from the service for the current port number and are fetched afresh on each
    // call.
    deviceWatch_->watch(SerialPortService::DeviceFolders(serialPort_->commPort()));
}

void SerialTerminalWindow::tryReopen() {
    // An open or released port needs no watch.
    if (serialPort_->isOpen() || released_) {
        deviceWatch_->stop();
        return;
    }
    // The links on the way may lead elsewhere now: the watch follows them.
    watchForDevice();
    // Device not there yet: the watch keeps running.
    if (!serialPort_->deviceAvailable())
        return;
    // The node may be there before it may be opened (its permissions still being set): the
    // watch goes on until an open works, showing why it did not.
    if (serialPort_->open()) {
        deviceWatch_->stop();
        // A server's port is back once its connection is up.
        returnPending_ = serialPort_->connecting();
        if (!returnPending_)
            noteReturn();
    }
    showSettings();
}

void SerialTerminalWindow::noteReturn() {
    // Stamps the local time, e.g. "the device came back at 14:05:09".
    returnNote_ = QStringLiteral("the device came back at %1")
                      .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
}

void SerialTerminalWindow::remoteConnected() {
    // Only a connection that completes a reopen earns the return note; the flag is cleared on
    // every connection.
    if (returnPending_)
        noteReturn();
    returnPending_ = false;
    showSettings();
}

void SerialTerminalWindow::showInputLines(int lines) {
    // A closed port gives empty text, which hides the panel. The spoken form serves as both
    // tooltip and accessible name, and the panel shows only while the indicators are chosen.
    const QString text = serialPort_->isOpen() ? DescribeInputLines(lines) : QString();
    linesPanel_->setText(text);
    linesPanel_->setToolTip(serialPort_->isOpen() ? SpeakInputLines(lines) : QString());
    linesPanel_->setAccessibleName(linesPanel_->toolTip());
    linesPanel_->setVisible(lineActions_->linesShown()->isChecked() && !text.isEmpty());
}

void SerialTerminalWindow::setLinesShown(bool shown) {
    // Line watching follows the check, and the current lines are shown at once when it is turned
    // on. The extras are stored on every call.
    serialPort_->setWatchingInputLines(shown);
    if (!shown)
        linesPanel_->hide();
    else
        showInputLines(serialPort_->inputLines());
    storeExtras();
}

void SerialTerminalWindow::sendBreak() {
    // The length comes from the checked submenu entry; showSettings then withholds Send break
    // while it runs.
    serialPort_->sendBreak(lineActions_->breakMs());
    showSettings();
}

void SerialTerminalWindow::writeChannelExtras(QJsonObject& json) const {
    SerialExtrasSettings settings;
    settings.linesShown = lineActions_->linesShown()->isChecked();
    settings.breakMs = lineActions_->breakMs();
    // Only non-default values reach json.
    AddSerialExtras(settings, json);
}

void SerialTerminalWindow::readChannelExtras(const QJsonObject& json) {
    const SerialExtrasSettings settings = SerialExtrasFromJson(json);
    // The checks are set silently, so setLinesShown is called here to start or stop line watching
    // and the panel; this also stores the extras.
    lineActions_->showSettings(settings);
    setLinesShown(settings.linesShown);
}

void SerialTerminalWindow::updateRecord() {
    // Eleven leading fields, in the order kind, name, port, speed, data bits, stop bits, parity,
    // handshake, TX mode, RX mode and echo, with the geometry fields after them.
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
    // Returns false, with the service's reason in error when given, if the output fails.
    return serialPort_->output(sendData, error);
}

qint64 SerialTerminalWindow::pendingOutput() const {
    return serialPort_->outBufferCount();
}

qint64 SerialTerminalWindow::lineBytesPerSecond() const {
    // Worked out from the port's current settings text.
    return SerialLineBytesPerSecond(serialPort_->settings());
}

void SerialTerminalWindow::discardPendingOutput() {
    serialPort_->discardOutput();
}

void SerialTerminalWindow::clearChannelBuffers() {
    // Both directions are emptied, input first.
    serialPort_->discardInput();
    serialPort_->discardOutput();
}

void SerialTerminalWindow::closeChannel() {
    if (serialPort_->isOpen())
        serialPort_->close();
}

void OpenSerialTerminal(TerminalHost& host, const QString& key) {
    const QStringList fields = TerminalRecordFields(host, key, RecordKind::Serial);
    // A record that yields no fields opens no window. Otherwise the window is created without a
    // parent and set up from the fields.
    if (!fields.isEmpty())
        (new SerialTerminalWindow(host, key))->openFromRecord(fields);
}
