#include "dialogs/openportdialog.h"

#include "channels/endpoint.h"
#include "channels/lineend.h"
#include "channels/serialchoices.h"
#include "channels/serialportservice.h"
#include "dialogs/portsearch.h"
#include "model/codepage.h"
#include "model/inipath.h"
#include "model/recordstore.h"
#include "model/terminalrecord.h"
#include "widgets/endpointprompt.h"
#include "widgets/onelinebox.h"
#include "widgets/twips.h"
#include "widgets/userprompts.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionFrame>

#include <limits>

namespace {

const QString kNone = QStringLiteral("NONE");
const QString kPortPrefix = QStringLiteral("COM");

// The design rectangles, in twips (left, top, width, height; inside a frame relative to it).
constexpr TwipsRect kNavigatorFrame{60, 60, 4455, 735};
constexpr TwipsRect kNameLabel{180, 360, 465, 195};
constexpr TwipsRect kNameBox{1080, 300, 3015, 285};
constexpr TwipsRect kTypeFrame{60, 840, 4455, 1035};
constexpr TwipsRect kSerialOption{120, 240, 2295, 315};
constexpr TwipsRect kEthernetOption{120, 600, 2415, 315};
constexpr TwipsRect kSettingsFrame{60, 1920, 4455, 3555};
constexpr TwipsRect kOkButton{1020, 5640, 1035, 375};
constexpr TwipsRect kCancelButton{2400, 5640, 1035, 375};
constexpr TwipsRect kSerialEcho{1080, 3180, 1395, 255};
constexpr TwipsRect kEthernetEcho{1080, 2100, 1395, 255};
constexpr double kRowPitch = 360;  // the lists of a settings frame, one per row
constexpr double kListLeft = 1080; // every list and text box of a settings frame
constexpr double kListTop = 240;   // the first list of a settings frame
constexpr double kListWidth = 1515;
constexpr double kListHeight = 315;
constexpr double kTextBoxWidth = 1455; // the address and port number boxes
constexpr double kTextBoxHeight = 285;
constexpr double kLabelLeft = 120;
constexpr double kLabelHeight = 195;
constexpr double kLabelDrop = 60;     // a label sits this much lower than its control
constexpr double kClientMargin = 120; // added to the settings frame's width and below OK

const QStringList kSerialLabels{QStringLiteral("Port:"),      QStringLiteral("Speed:"),
                                QStringLiteral("Data bits:"), QStringLiteral("Stop bits:"),
                                QStringLiteral("Parity:"),    QStringLiteral("Handshake:"),
                                QStringLiteral("Mode TX:"),   QStringLiteral("Mode RX:")};
const QStringList kEthernetLabels{QStringLiteral("Protocol:"), QStringLiteral("IP address:"),
                                  QStringLiteral("Port number:"), QStringLiteral("Mode TX:"),
                                  QStringLiteral("Mode RX:")};

enum SerialList { Port, Speed, DataBits, StopBits, Parity, Handshake, SerialModeTx, SerialModeRx };
enum EthernetList { Protocol, EthernetModeTx, EthernetModeRx };
enum EthernetText { Address, PortNumber };

void Place(QWidget* widget, const TwipsRect& r) {
    widget->setGeometry(TwipsToPixels(r));
}

// Check boxes and option buttons are never cut below the width of their caption.
void PlaceButton(QWidget* widget, const TwipsRect& r) {
    QRect pixels = TwipsToPixels(r);
    pixels.setWidth(qMax(pixels.width(), widget->sizeHint().width()));
    widget->setGeometry(pixels);
}

// A label at its design place, sized to its text.
void PlaceLabel(QLabel* label, double left, double top) {
    const QRect design = TwipsToPixels({left, top, 0, kLabelHeight});
    const QSize text = label->sizeHint();
    label->setGeometry(design.left(), design.top(), text.width(),
                       qMax(design.height(), text.height()));
}

// A list is never narrower than its longest entry ("ASCII <CR+LF>" is wider than the design
// allows in most fonts); it grows to the right, where the frame has room.
void WidenToEntries(QComboBox* list) {
    list->resize(qMax(list->width(), list->sizeHint().width()), list->height());
}

// A list at its design place. It follows its entries' width, and resizes itself to them when
// they change or it is shown; its minimum width keeps short entries from shrinking it below
// the design.
void PlaceList(QComboBox* list, const TwipsRect& twips) {
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    Place(list, twips);
    list->setMinimumWidth(list->width());
}

// A one-line box at least wide enough to show `sample` whole, without scrolling.
void WidenToShow(QLineEdit* box, const QString& sample) {
    constexpr int kInnerMargin = 2; // the line edit's own margin on each side of the text
    constexpr int kCursorWidth = 1;
    QStyleOptionFrame option;
    option.initFrom(box);
    option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
    const QMargins text = box->textMargins();
    const int contents = box->fontMetrics().horizontalAdvance(sample) + 2 * kInnerMargin +
                         kCursorWidth + text.left() + text.right();
    const QSize needed = box->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                        QSize(contents, box->height()), box);
    box->resize(qMax(box->width(), needed.width()), box->height());
}

// The design leaves room for labels in a small font only: where a label is wider, the column
// of controls beside it moves right (all by the same amount, so the columns stay aligned).
// With `keepRightEdge` the controls also get narrower by that amount.
void FitLabelColumn(const QList<QLabel*>& labels, const QList<QWidget*>& controls,
                    bool keepRightEdge) {
    constexpr int kGapPixels = 4;
    int needed = 0;
    for (const QLabel* label : labels)
        needed = qMax(needed, label->geometry().right() + 1 + kGapPixels);
    int columnLeft = controls.first()->x();
    for (const QWidget* control : controls)
        columnLeft = qMin(columnLeft, control->x());
    const int shift = needed - columnLeft;
    if (shift <= 0)
        return;
    for (QWidget* control : controls) {
        const QRect r = control->geometry();
        control->setGeometry(r.x() + shift, r.y(), keepRightEdge ? r.width() - shift : r.width(),
                             r.height());
    }
}

// A list growing with its entries (a port with a long description) stops at the right edge of
// its frame; its drop-down still shows the entries whole.
void KeepInsideFrame(QComboBox* list) {
    const QWidget* frame = list->parentWidget();
    const int room = frame->width() - list->x() - TwipsToPixelsX(kLabelLeft);
    list->setMaximumWidth(qMax(room, list->minimumWidth()));
    list->resize(qMin(list->width(), list->maximumWidth()), list->height());
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0));
}

// The COM name of the port list's entry ("COM33" for "COM33  FT232R USB UART"); the entry's
// text for one without a port ("NONE").
QString ChosenPortName(const QComboBox* ports) {
    const QString name = ports->currentData().toString();
    return name.isEmpty() ? ports->currentText() : name;
}

QString Indexed(const char* name, int index) {
    return QLatin1String(name) + QString::number(index);
}

QString CheckState(const QCheckBox* box) {
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

QString TrimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first) == u' ')
        ++first;
    while (last > first && text.at(last - 1) == u' ')
        --last;
    return text.mid(first, last - first);
}

} // namespace

QString CheckNewTerminalName(const QString& typed, const QStringList& nodeTexts) {
    const QString name = TrimBlanks(typed);
    if (name.isEmpty())
        return kEnterNameMessage;
    if (nodeTexts.contains(name, Qt::CaseSensitive))
        return kNameExistsMessage;
    if (typed.contains(kRecordSeparator))
        return kNameSeparatorMessage;
    // The settings file holds one byte per character: any other character would come back as
    // "?" after a restart, and two names could become one.
    const qsizetype unsaved = FirstUnencodable(name);
    if (unsaved >= 0) {
        const qsizetype length = name.at(unsaved).isHighSurrogate() ? 2 : 1;
        return kNameCharacterMessage.arg(name.mid(unsaved, length));
    }
    return QString();
}

const QStringList& NewWindowFields() {
    static const QStringList fields{QStringLiteral("-1"), QStringLiteral("-1"),
                                    QStringLiteral("-1"), QStringLiteral("-1"),
                                    QStringLiteral("0")};
    return fields;
}

OpenPortDialog::OpenPortDialog(const RecordStore& terminals, QWidget* parent)
    : QDialog(parent), terminals_(terminals) {
    setObjectName(QStringLiteral("frmOpenPort"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    portProbe_ = new SerialPortService(this);
    portProbe_->setObjectName(QStringLiteral("comOpen"));
    buildControls();
    prepare();
}

OpenPortDialog::~OpenPortDialog() = default;

void OpenPortDialog::buildControls() {
    auto named = [](QWidget* widget, const QString& name, const QString& accessible) {
        widget->setObjectName(name);
        widget->setAccessibleName(accessible);
    };
    auto labelFor = [&](QWidget* frame, const QString& name, const QString& text,
                        QWidget* control) {
        auto* label = new QLabel(text, frame);
        named(label, name, text);
        label->setBuddy(control);
        control->setAccessibleName(text);
        return label;
    };

    nameFrame_ = new QGroupBox(QStringLiteral("Navigator"), this);
    named(nameFrame_, QStringLiteral("fraNavigator"), QStringLiteral("Navigator"));
    Place(nameFrame_, kNavigatorFrame);
    nameBox_ = new QLineEdit(nameFrame_);
    nameBox_->setObjectName(QStringLiteral("txtNavigator"));
    nameBox_->setMaxLength(std::numeric_limits<int>::max()); // a name has no length limit
    KeepOneLine(nameBox_);
    Place(nameBox_, kNameBox);
    nameLabel_ =
        labelFor(nameFrame_, QStringLiteral("lblNavigator"), QStringLiteral("Name:"), nameBox_);
    PlaceLabel(nameLabel_, kNameLabel.left, kNameLabel.top);
    FitLabelColumn({nameLabel_}, {nameBox_}, true);

    typeFrame_ = new QGroupBox(QStringLiteral("Type"), this);
    named(typeFrame_, QStringLiteral("fraType"), QStringLiteral("Type"));
    Place(typeFrame_, kTypeFrame);
    const QStringList typeTexts{QStringLiteral("Serial port"), QStringLiteral("Ethernet port")};
    const TwipsRect typeRects[] = {kSerialOption, kEthernetOption};
    for (int i = 0; i < typeTexts.size(); ++i) {
        auto* option = new QRadioButton(typeTexts.at(i), typeFrame_);
        named(option, Indexed("optPortType", i), typeTexts.at(i));
        PlaceButton(option, typeRects[i]);
        connect(option, &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked)
                choosePortType(i);
        });
        typeButtons_.append(option);
    }

    serialFrame_ = new QGroupBox(QStringLiteral("Port Settings"), this);
    named(serialFrame_, QStringLiteral("fraTerminal"), QStringLiteral("Port Settings"));
    Place(serialFrame_, kSettingsFrame);
    for (int i = 0; i < kSerialLabels.size(); ++i) {
        auto* list = new QComboBox(serialFrame_);
        list->setObjectName(Indexed("cmbTerminal", i));
        list->setEditable(false);
        PlaceList(list, {kListLeft, kListTop + kRowPitch * i, kListWidth, kListHeight});
        auto* label = labelFor(serialFrame_, Indexed("lblTerminal", i), kSerialLabels.at(i), list);
        PlaceLabel(label, kLabelLeft, kListTop + kRowPitch * i + kLabelDrop);
        serialLabels_.append(label);
        serialLists_.append(list);
    }
    connect(serialLists_.at(Port), &QComboBox::activated, this, &OpenPortDialog::choosePort);
    serialEchoBox_ = new QCheckBox(QStringLiteral("Local echo"), serialFrame_);
    named(serialEchoBox_, QStringLiteral("chkTerminal"), QStringLiteral("Local echo"));
    PlaceButton(serialEchoBox_, kSerialEcho);
    QList<QWidget*> serialColumn(serialLists_.begin(), serialLists_.end());
    serialColumn.append(serialEchoBox_);
    FitLabelColumn(serialLabels_, serialColumn, false);

    networkFrame_ = new QGroupBox(QStringLiteral("Port Settings"), this);
    named(networkFrame_, QStringLiteral("fraWinsock"), QStringLiteral("Port Settings"));
    Place(networkFrame_, kSettingsFrame);
    // Rows: protocol list, address box, port number box, mode TX list, mode RX list.
    QList<QWidget*> rows;
    for (int i = 0; i < kEthernetLabels.size(); ++i) {
        QWidget* control = nullptr;
        const double top = kListTop + kRowPitch * i;
        if (i == 1 || i == 2) {
            auto* box = new QLineEdit(networkFrame_);
            box->setObjectName(Indexed("txtWinsock", i - 1));
            KeepOneLine(box);
            Place(box, {kListLeft, top, kTextBoxWidth, kTextBoxHeight});
            networkBoxes_.append(box);
            control = box;
        } else {
            auto* list = new QComboBox(networkFrame_);
            list->setObjectName(Indexed("cmbWinsock", networkLists_.size()));
            list->setEditable(false);
            PlaceList(list, {kListLeft, top, kListWidth, kListHeight});
            networkLists_.append(list);
            control = list;
        }
        auto* label =
            labelFor(networkFrame_, Indexed("lblWinsock", i), kEthernetLabels.at(i), control);
        PlaceLabel(label, kLabelLeft, top + kLabelDrop);
        networkLabels_.append(label);
        rows.append(control);
    }
    networkEchoBox_ = new QCheckBox(QStringLiteral("Local echo"), networkFrame_);
    named(networkEchoBox_, QStringLiteral("chkWinsock"), QStringLiteral("Local echo"));
    PlaceButton(networkEchoBox_, kEthernetEcho);
    FitLabelColumn(networkLabels_, rows + QList<QWidget*>{networkEchoBox_}, false);
    WidenToShow(networkBoxes_.at(Address), QStringLiteral("255.255.255.255"));

    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    named(okButton_, QStringLiteral("cmdOk"), QStringLiteral("OK"));
    okButton_->setDefault(true);
    Place(okButton_, kOkButton);
    connect(okButton_, &QPushButton::clicked, this, &OpenPortDialog::confirm);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    named(cancelButton_, QStringLiteral("cmdCancel"), QStringLiteral("Cancel"));
    cancelButton_->setAutoDefault(false);
    Place(cancelButton_, kCancelButton);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    // Tab order, top to bottom; the hidden frame's controls are skipped while it is hidden.
    QList<QWidget*> order{nameBox_, typeButtons_.at(0), typeButtons_.at(1)};
    for (QComboBox* list : serialLists_)
        order.append(list);
    order.append(serialEchoBox_);
    order.append(rows);
    order.append(networkEchoBox_);
    order.append(okButton_);
    order.append(cancelButton_);
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void OpenPortDialog::fillList(QComboBox* list, const QStringList& entries,
                              const QString& selected) {
    list->clear();
    list->addItems(entries);
    list->setCurrentIndex(qMax(0, entries.indexOf(selected)));
    WidenToEntries(list);
}

void OpenPortDialog::prepare() {
    newTerminalRecord_.clear();
    setWindowTitle(QStringLiteral("Open new port"));
    // The client area is 120 twips wider than the settings frame and ends 120 twips below OK.
    setFixedSize(TwipsToPixelsX(kSettingsFrame.width + kClientMargin),
                 TwipsToPixelsY(kOkButton.top + kOkButton.height + kClientMargin));
    nameBox_->clear();

    QComboBox* ports = serialLists_.at(Port);
    ports->clear();
    const QList<FoundPort> found = SearchPorts(*portProbe_);
    for (const FoundPort& port : found) {
        if (!port.problem.isEmpty())
            continue;
        ports->addItem(port.listText(), port.name());
        if (port.device != port.name())
            ports->setItemData(ports->count() - 1, port.device, Qt::ToolTipRole);
    }
    if (ports->count() == 0)
        ports->addItem(kNone);
    // Ports that are there but cannot be opened follow, greyed, with the reason: they cannot
    // be chosen. The list keeps the width of the entries that can be; its drop-down shows the
    // reasons whole.
    int choosable = 0;
    for (int i = 0; i < ports->count(); ++i)
        choosable = std::max(choosable, int(ports->itemText(i).size()));
    ports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const FoundPort& port : found) {
        if (port.problem.isEmpty())
            continue;
        ports->addItem(QStringLiteral("%1 (%2)").arg(port.name(), port.problem), port.name());
        ports->setItemData(ports->count() - 1, port.device + QStringLiteral(": ") + port.problem,
                           Qt::ToolTipRole);
        if (auto* model = qobject_cast<QStandardItemModel*>(ports->model()))
            model->item(ports->count() - 1)->setEnabled(false);
        ports->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        ports->setMinimumContentsLength(choosable);
        ports->view()->setMinimumWidth(ports->view()->sizeHintForColumn(0));
    }
    ports->setCurrentIndex(0);
    WidenToEntries(ports);
    KeepInsideFrame(ports);
    choosePort();

    fillList(serialLists_.at(DataBits), DataBitsTexts(), QStringLiteral("8"));
    fillList(serialLists_.at(StopBits), StopBitsTexts(), QStringLiteral("1"));
    fillList(serialLists_.at(Parity), ParityTexts(), kNone);
    fillList(serialLists_.at(Handshake), HandshakeTexts(), kNone);
    const QStringList& modes = LineEndModeTexts();
    fillList(serialLists_.at(SerialModeTx), modes, modes.first());
    fillList(serialLists_.at(SerialModeRx), modes, modes.first());
    serialEchoBox_->setChecked(true);

    fillList(networkLists_.at(Protocol), {QStringLiteral("TCP"), QStringLiteral("UDP")},
             QStringLiteral("TCP"));
    networkBoxes_.at(Address)->clear();
    networkBoxes_.at(PortNumber)->clear();
    fillList(networkLists_.at(EthernetModeTx), modes, modes.first());
    fillList(networkLists_.at(EthernetModeRx), modes, modes.first());
    networkEchoBox_->setChecked(true);

    typeButtons_.at(0)->setChecked(true); // shows the serial frame through its handler
    nameBox_->setFocus();
}

void OpenPortDialog::choosePortType(int index) {
    const bool serial = index == 0;
    serialFrame_->setVisible(serial);
    networkFrame_->setVisible(!serial);
}

void OpenPortDialog::choosePort() {
    QComboBox* ports = serialLists_.at(Port);
    const QString entry = ChosenPortName(ports);
    ports->setToolTip(ports->currentData(Qt::ToolTipRole).toString());
    if (!entry.startsWith(kPortPrefix))
        return;
    QComboBox* speeds = serialLists_.at(Speed);
    speeds->clear();
    speeds->addItems(SearchSpeeds(*portProbe_, entry.mid(kPortPrefix.size()).toInt()));
    if (speeds->count() == 0)
        speeds->addItem(kNone);
    speeds->setCurrentIndex(0);
    WidenToEntries(speeds);
}

QString OpenPortDialog::composeSerialRecord() const {
    QStringList fields{kSerialKind, nameBox_->text()};
    for (const QComboBox* list : serialLists_)
        fields.append(list == serialLists_.at(Port) ? ChosenPortName(list) : list->currentText());
    fields.append(CheckState(serialEchoBox_));
    return ComposeRecord(fields + NewWindowFields());
}

QString OpenPortDialog::composeEthernetRecord() const {
    const QStringList fields{kEthernetKind,
                             nameBox_->text(),
                             networkLists_.at(Protocol)->currentText(),
                             networkBoxes_.at(Address)->text(),
                             networkBoxes_.at(PortNumber)->text(),
                             networkLists_.at(EthernetModeTx)->currentText(),
                             networkLists_.at(EthernetModeRx)->currentText(),
                             CheckState(networkEchoBox_)};
    return ComposeRecord(fields + NewWindowFields());
}

void OpenPortDialog::confirm() {
    const QString message = CheckNewTerminalName(nameBox_->text(), terminals_.nodeTexts());
    if (!message.isEmpty()) {
        Prompts().message(this, message, kApplicationTitle, UserPrompts::Icon::Information);
        return;
    }
    QString record;
    if (typeButtons_.at(0)->isChecked()) {
        if (serialLists_.at(Port)->currentText() == kNone)
            return;
        record = composeSerialRecord();
    } else {
        if (!ValidateEndpoint(networkBoxes_.at(Address)->text(),
                              networkBoxes_.at(PortNumber)->text(), false, this))
            return;
        record = composeEthernetRecord();
    }
    newTerminalRecord_ = record;
    accept();
}

QString ShowOpenPortDialog(QWidget* parent, RecordStore& terminals) {
    QString record;
    {
        OpenPortDialog dialog(terminals, parent);
        dialog.exec();
        record = dialog.newTerminalRecord();
    }
    return record.isEmpty() ? QString() : terminals.addTerminal(record);
}
