/*
 * Runs a terminal's plot pane. Incoming bytes become samples in m_store, either as text lines
 * through PlotLineParser or as binary frames through FrameDecoder, and a PlotView draws them above
 * a table with one row per channel. Each channel's look (colour, visibility, scale) is kept by
 * channel name in m_looks, so a look outlives restarts and applies to a channel whenever it
 * appears. applyLooks pushes the looks to the view and the table. Settings travel through JSON,
 * with only values that differ from the defaults written. FrameDeclarationDialog edits the frame
 * layout as hex start bytes and a field list. m_syncing marks changes the pane makes itself, so
 * the handlers of the table, the spin box and the view's visibility signal do not treat them as
 * user edits.
 */
#include "terminal/plotpane.h"

#include "plot/decimation.h"
#include "plot/plotcsv.h"
#include "widgets/dialogparts.h"
#include "widgets/plotview.h"
#include "widgets/userprompts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageWriter>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Combined with the single-shot timer, this holds the counts and the channel table to at most one
// refresh every 250 ms while data flows.
constexpr int kCountsIntervalMs = 250;

// The index is the PlotInput value, in the same order as the m_format entries; PlotExtrasFromJson
// matches the names by position.
const char* const kInputNames[] = {"automatic", "labelled", "separated", "frames"};

struct FieldTypeName {
    const char* name;
    FrameFieldType type;
};
// Each type has one spelling here. Byte order is a separate "be" or "le" suffix.
const FieldTypeName kFieldTypes[] = {
    {"i8", FrameFieldType::Int8},     {"u8", FrameFieldType::UInt8},
    {"i16", FrameFieldType::Int16},   {"u16", FrameFieldType::UInt16},
    {"i32", FrameFieldType::Int32},   {"u32", FrameFieldType::UInt32},
    {"f32", FrameFieldType::Float32}, {"f64", FrameFieldType::Float64},
};

// The index is the FrameChecksum value, used both to fill the combo and to cast its current index.
const char* const kChecksumNames[] = {"None", "Sum8", "Xor8", "CRC-16", "CRC-32"};

// The table's columns, in order; the values serve as column indexes.
enum ChannelColumn { NameColumn, ColorColumn, VisibleColumn, ScaleColumn };

QString English(qint64 n) {
    // The English locale groups digits with commas whatever the user's locale, e.g. 12345 becomes
    // "12,345".
    return QLocale(QLocale::English).toString(qlonglong(n));
}

} // namespace

void AddPlotExtras(const PlotPaneSettings& settings, QJsonObject& json) {
    // A default-constructed value is the baseline, so only differences are written.
    const PlotPaneSettings defaults;
    QJsonObject plot;
    if (settings.shown)
        plot.insert(QStringLiteral("shown"), true);
    if (settings.input != defaults.input)
        plot.insert(QStringLiteral("input"), QLatin1String(kInputNames[int(settings.input)]));
    if (!(settings.frame == defaults.frame))
        plot.insert(QStringLiteral("frame"), FrameDeclarationToJson(settings.frame));
    if (settings.history != defaults.history)
        plot.insert(QStringLiteral("history"), double(settings.history));
    QJsonArray channels;
    for (const PlotChannelLook& look : settings.channels) {
        QJsonObject channel;
        channel.insert(QStringLiteral("name"), look.name);
        // An invalid colour means the default palette colour, so no key is written.
        if (look.color.isValid())
            channel.insert(QStringLiteral("color"), look.color.name());
        if (!look.visible)
            channel.insert(QStringLiteral("visible"), false);
        if (look.scale != 1.0)
            channel.insert(QStringLiteral("scale"), look.scale);
        // A channel with default looks has only its name key and is left out. If no channel
        // differs, no "channels" array is written.
        if (channel.size() > 1)
            channels.append(channel);
    }
    if (!channels.isEmpty())
        plot.insert(QStringLiteral("channels"), channels);
    if (!plot.isEmpty())
        json.insert(QStringLiteral("plot"), plot);
}

PlotPaneSettings PlotExtrasFromJson(const QJsonObject& json) {
    PlotPaneSettings settings;
    const QJsonObject plot = json.value(QStringLiteral("plot")).toObject();
    settings.shown = plot.value(QStringLiteral("shown")).toBool(false);
    const QString input = plot.value(QStringLiteral("input")).toString();
    // A missing or unknown input name keeps the default.
    for (int i = 0; i < 4; ++i) {
        if (input == QLatin1String(kInputNames[i]))
            settings.input = PlotInput(i);
    }
    if (plot.value(QStringLiteral("frame")).isObject())
        settings.frame = FrameDeclarationFromJson(plot.value(QStringLiteral("frame")).toObject());
    const double history = plot.value(QStringLiteral("history")).toDouble(-1);
    // A missing history reads as -1 and is rejected, like any value outside 1 to kMaxPlotHistory.
    // A fractional value is truncated by the cast.
    if (history >= 1 && history <= double(kMaxPlotHistory))
        settings.history = qint64(history);
    for (const QJsonValue& value : plot.value(QStringLiteral("channels")).toArray()) {
        const QJsonObject channel = value.toObject();
        PlotChannelLook look;
        look.name = channel.value(QStringLiteral("name")).toString();
        // Looks are matched by name, so an entry without a name is skipped.
        if (look.name.isEmpty())
            continue;
        const QColor color(channel.value(QStringLiteral("color")).toString());
        if (color.isValid())
            look.color = color;
        look.visible = channel.value(QStringLiteral("visible")).toBool(true);
        const double scale = channel.value(QStringLiteral("scale")).toDouble(1.0);
        // A zero, infinite or NaN scale keeps 1.0.
        if (std::isfinite(scale) && scale != 0)
            look.scale = scale;
        settings.channels.append(look);
    }
    return settings;
}

bool ParseFrameFields(const QString& text, QList<FrameField>* fields, QString* why) {
    // Cleared first, so a failed parse leaves the list empty.
    fields->clear();
    // Empty parts are skipped: "u8,,u16le" gives two fields, and an empty text gives no fields and
    // succeeds.
    const QStringList parts = text.split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        FrameField field;
        QString type = part.trimmed();
        // The last colon splits the part, so "a:b:u8" gives the name "a:b" and the type "u8".
        if (const qsizetype colon = type.lastIndexOf(u':'); colon >= 0) {
            field.name = type.left(colon).trimmed();
            type = type.mid(colon + 1).trimmed();
        }
        type = type.toLower();
        // Example: "temp:i16le" leaves the type "i16", little-endian. A type without a suffix
        // keeps bigEndian at its default.
        if (type.endsWith(QLatin1String("be")) || type.endsWith(QLatin1String("le"))) {
            field.bigEndian = type.endsWith(QLatin1String("be"));
            type.chop(2);
        }
        bool known = false;
        for (const FieldTypeName& t : kFieldTypes) {
            if (type == QLatin1String(t.name)) {
                field.type = t.type;
                known = true;
            }
        }
        // "u8be" is rejected because a one-byte field has no byte order, while "u8le" is accepted.
        // An unknown type such as "u24" fails as well.
        if (!known || (field.bigEndian && FrameFieldSize(field.type) == 1)) {
            if (why)
                *why = QStringLiteral("\"%1\" is no field type").arg(part.trimmed());
            // Fields parsed before the bad one are discarded.
            fields->clear();
            return false;
        }
        fields->append(field);
    }
    return true;
}

QString FrameFieldsText(const QList<FrameField>& fields) {
    QStringList parts;
    for (const FrameField& field : fields) {
        QString text;
        for (const FieldTypeName& t : kFieldTypes) {
            if (t.type == field.type)
                text = QLatin1String(t.name);
        }
        // Multi-byte fields always get an explicit suffix, so the text parses back to the same
        // byte order. One-byte fields get none, since "be" on them would be rejected.
        if (FrameFieldSize(field.type) > 1)
            text += field.bigEndian ? QLatin1String("be") : QLatin1String("le");
        if (!field.name.isEmpty())
            text = field.name + u':' + text;
        parts.append(text);
    }
    return parts.join(u',');
}

FrameDeclarationDialog::FrameDeclarationDialog(const FrameDeclaration& declaration, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("dlgPlotFrame"));
    setWindowTitle(QStringLiteral("Binary frames"));
    auto* form = new QFormLayout(this);
    // The start bytes show as uppercase hex pairs separated by spaces, e.g. bytes 0xAA 0x55 show
    // as "AA 55".
    m_start = new QLineEdit(QString::fromLatin1(declaration.start.toHex(' ').toUpper()), this);
    m_start->setObjectName(QStringLiteral("txtFrameStart"));
    m_start->setAccessibleName(QStringLiteral("Start bytes (hex)"));
    form->addRow(QStringLiteral("Start bytes (hex):"), m_start);
    m_lengthByte = new QCheckBox(QStringLiteral("Length byte after the start"), this);
    m_lengthByte->setObjectName(QStringLiteral("chkFrameLength"));
    m_lengthByte->setChecked(declaration.lengthByte);
    form->addRow(m_lengthByte);
    m_fields = new QLineEdit(FrameFieldsText(declaration.fields), this);
    m_fields->setObjectName(QStringLiteral("txtFrameFields"));
    m_fields->setAccessibleName(QStringLiteral("Fields"));
    m_fields->setPlaceholderText(QStringLiteral("u16le,f32be,temp:i16le"));
    form->addRow(QStringLiteral("Fields:"), m_fields);
    m_checksum = new QComboBox(this);
    m_checksum->setObjectName(QStringLiteral("cmbFrameChecksum"));
    m_checksum->setAccessibleName(QStringLiteral("Checksum"));
    for (const char* name : kChecksumNames)
        m_checksum->addItem(QLatin1String(name));
    // The enum value is the combo index, which relies on kChecksumNames following FrameChecksum's
    // order.
    m_checksum->setCurrentIndex(int(declaration.checksum));
    form->addRow(QStringLiteral("Checksum:"), m_checksum);
    m_checksumBigEndian = new QCheckBox(QStringLiteral("Checksum big-endian"), this);
    m_checksumBigEndian->setObjectName(QStringLiteral("chkFrameChecksumBigEndian"));
    m_checksumBigEndian->setChecked(declaration.checksumBigEndian);
    form->addRow(m_checksumBigEndian);
    m_coversStart = new QCheckBox(QStringLiteral("Checksum covers the start bytes"), this);
    m_coversStart->setObjectName(QStringLiteral("chkFrameCoversStart"));
    m_coversStart->setChecked(declaration.checksumCoversStart);
    form->addRow(m_coversStart);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("lblFrameProblem"));
    form->addRow(m_problem);
    form->addRow(OkCancelButtons(this));
}

// A declaration is built even when it is invalid. The first problem found goes to why: hex first,
// then the fields, then FrameDeclarationProblem. why is empty when there is none.
FrameDeclaration FrameDeclarationDialog::declaration(QString* why) const {
    FrameDeclaration declaration;
    QString problem;
    QString hex = m_start->text();
    // Spaces are removed, so "AA 55" and "AA55" both parse. An odd digit count or a non-hex
    // character fails.
    hex.remove(u' ');
    const bool hexOk = hex.size() % 2 == 0 && std::all_of(hex.cbegin(), hex.cend(), [](QChar c) {
                           return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
                       });
    if (hexOk)
        declaration.start = QByteArray::fromHex(hex.toLatin1());
    else
        problem = QStringLiteral("The start bytes are no hex bytes");
    declaration.lengthByte = m_lengthByte->isChecked();
    QString fieldsProblem;
    // A hex problem takes precedence over a fields problem.
    if (!ParseFrameFields(m_fields->text(), &declaration.fields, &fieldsProblem) &&
        problem.isEmpty())
        problem = fieldsProblem;
    declaration.checksum = FrameChecksum(m_checksum->currentIndex());
    declaration.checksumBigEndian = m_checksumBigEndian->isChecked();
    declaration.checksumCoversStart = m_coversStart->isChecked();
    // The declaration-wide checks run only once every part has parsed.
    if (problem.isEmpty())
        problem = FrameDeclarationProblem(declaration);
    if (why)
        *why = problem;
    return declaration;
}

// A problem keeps the dialog open and shows the reason instead of accepting.
void FrameDeclarationDialog::accept() {
    QString why;
    declaration(&why);
    if (!why.isEmpty()) {
        m_problem->setText(why);
        return;
    }
    QDialog::accept();
}

PlotPane::PlotPane(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("plotPane"));
    setAccessibleName(QStringLiteral("Plot"));

    // The view draws from m_store, which the pane owns.
    m_view = new PlotView(this);
    m_view->setStore(&m_store);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("cmbPlotFormat"));
    m_format->setAccessibleName(QStringLiteral("Plot format"));
    m_format->addItems({QStringLiteral("Automatic"), QStringLiteral("label:value"),
                        QStringLiteral("Separated numbers"), QStringLiteral("Binary frames")});
    top->addWidget(m_format);
    m_frameButton = new QPushButton(QStringLiteral("Frame..."), this);
    m_frameButton->setObjectName(QStringLiteral("btnPlotFrame"));
    top->addWidget(m_frameButton);
    auto* historyLabel = new QLabel(QStringLiteral("History:"), this);
    top->addWidget(historyLabel);
    m_history = new QSpinBox(this);
    m_history->setObjectName(QStringLiteral("spnPlotHistory"));
    m_history->setAccessibleName(QStringLiteral("History"));
    m_history->setRange(1000, int(kMaxPlotHistory));
    m_history->setSingleStep(100000);
    m_history->setGroupSeparatorShown(true);
    m_history->setValue(int(kDefaultPlotHistory));
    // Keyboard tracking is off, so typed digits apply only on Enter or when focus leaves, not
    // digit by digit.
    m_history->setKeyboardTracking(false);
    historyLabel->setBuddy(m_history);
    top->addWidget(m_history);
    auto* timeAxis = new QComboBox(this);
    timeAxis->setObjectName(QStringLiteral("cmbPlotTimeAxis"));
    timeAxis->setAccessibleName(QStringLiteral("Time axis"));
    timeAxis->addItems({QStringLiteral("By sample"), QStringLiteral("By arrival time")});
    // activated fires only for user choices, so setting the index from code does not change the
    // axis.
    connect(timeAxis, &QComboBox::activated, this, [this](int index) {
        m_view->setTimeAxis(index == 1 ? PlotView::TimeAxis::ArrivalTime
                                       : PlotView::TimeAxis::Samples);
    });
    top->addWidget(timeAxis);
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("lblPlotProblems"));
    top->addStretch(1);

    auto* commands = new QHBoxLayout;
    commands->setContentsMargins(0, 0, 0, 0);
    auto* views = new QHBoxLayout; // XY and the trigger, with their choices
    views->setContentsMargins(0, 0, 0, 0);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("btnPlotPause"));
    m_pause->setCheckable(true);
    commands->addWidget(m_pause);
    m_clear = new QPushButton(QStringLiteral("Clear"), this);
    m_clear->setObjectName(QStringLiteral("btnPlotClear"));
    commands->addWidget(m_clear);
    m_xy = new QPushButton(QStringLiteral("XY"), this);
    m_xy->setObjectName(QStringLiteral("btnPlotXY"));
    m_xy->setCheckable(true);
    views->addWidget(m_xy);
    m_xChannel = new QComboBox(this);
    m_xChannel->setObjectName(QStringLiteral("cmbPlotXChannel"));
    m_xChannel->setAccessibleName(QStringLiteral("X channel"));
    m_yChannel = new QComboBox(this);
    m_yChannel->setObjectName(QStringLiteral("cmbPlotYChannel"));
    m_yChannel->setAccessibleName(QStringLiteral("Y channel"));
    views->addWidget(m_xChannel);
    views->addWidget(m_yChannel);
    m_trigger = new QPushButton(QStringLiteral("Trigger"), this);
    m_trigger->setObjectName(QStringLiteral("btnPlotTrigger"));
    m_trigger->setCheckable(true);
    views->addWidget(m_trigger);
    m_triggerChannel = new QComboBox(this);
    m_triggerChannel->setObjectName(QStringLiteral("cmbPlotTriggerChannel"));
    m_triggerChannel->setAccessibleName(QStringLiteral("Trigger channel"));
    views->addWidget(m_triggerChannel);
    m_triggerEdge = new QComboBox(this);
    m_triggerEdge->setObjectName(QStringLiteral("cmbPlotTriggerEdge"));
    m_triggerEdge->setAccessibleName(QStringLiteral("Trigger edge"));
    m_triggerEdge->addItems({QStringLiteral("Rising"), QStringLiteral("Falling")});
    views->addWidget(m_triggerEdge);
    m_triggerLevel = new QLineEdit(QStringLiteral("0"), this);
    m_triggerLevel->setObjectName(QStringLiteral("txtPlotTriggerLevel"));
    m_triggerLevel->setAccessibleName(QStringLiteral("Trigger level"));
    m_triggerLevel->setMaximumWidth(70);
    views->addWidget(m_triggerLevel);
    auto* exportCsv = new QPushButton(QStringLiteral("Export CSV..."), this);
    exportCsv->setObjectName(QStringLiteral("btnPlotExportCsv"));
    commands->addWidget(exportCsv);
    auto* exportImage = new QPushButton(QStringLiteral("Export image..."), this);
    exportImage->setObjectName(QStringLiteral("btnPlotExportImage"));
    commands->addWidget(exportImage);
    commands->addWidget(m_problems, 1);
    views->addStretch(1);
    // These start disabled. updateXY and updateTrigger enable them when XY or Trigger is checked.
    for (QWidget* w : {static_cast<QWidget*>(m_xChannel), static_cast<QWidget*>(m_yChannel),
                       static_cast<QWidget*>(m_triggerChannel),
                       static_cast<QWidget*>(m_triggerEdge), static_cast<QWidget*>(m_triggerLevel)})
        w->setEnabled(false);

    m_channels = new QTableWidget(0, 4, this);
    m_channels->setObjectName(QStringLiteral("tblPlotChannels"));
    m_channels->setAccessibleName(QStringLiteral("Plot channels"));
    m_channels->setHorizontalHeaderLabels({QStringLiteral("Channel"), QStringLiteral("Colour"),
                                           QStringLiteral("Shown"), QStringLiteral("Scale")});
    m_channels->verticalHeader()->hide();
    m_channels->horizontalHeader()->setStretchLastSection(true);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splPlot"));
    splitter->addWidget(m_view);
    splitter->addWidget(m_channels);
    // The plot gets four fifths of the extra height and the channel table one fifth.
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addLayout(commands);
    layout->addLayout(views);
    layout->addWidget(splitter, 1);

    m_countsTimer = new QTimer(this);
    // The timer is single-shot and feed starts it only when it is idle. A steady stream therefore
    // refreshes the counts and the channel table once per interval, and is not postponed by every
    // feed.
    m_countsTimer->setSingleShot(true);
    m_countsTimer->setInterval(kCountsIntervalMs);
    connect(m_countsTimer, &QTimer::timeout, this, [this] {
        showCounts();
        syncChannels();
    });

    connect(m_format, &QComboBox::activated, this, [this](int index) {
        setInput(PlotInput(index));
        // Choosing Binary frames when the declaration has a problem opens the frame dialog at
        // once.
        if (m_input == PlotInput::Frames && FrameDeclarationProblem(m_frame).size())
            chooseFrame();
    });
    connect(m_frameButton, &QPushButton::clicked, this, &PlotPane::chooseFrame);
    connect(m_history, &QSpinBox::valueChanged, this, [this](int rows) {
        // Values the pane sets itself under m_syncing are not applied a second time.
        if (!m_syncing)
            setHistory(rows);
    });
    // The button and the view follow each other both ways. setChecked with an unchanged state
    // emits nothing, so the pair does not loop.
    connect(m_pause, &QPushButton::toggled, m_view, &PlotView::setPaused);
    connect(m_view, &PlotView::pausedChanged, m_pause, &QPushButton::setChecked);
    connect(m_clear, &QPushButton::clicked, this, &PlotPane::clear);
    connect(m_xy, &QPushButton::toggled, this, &PlotPane::updateXY);
    connect(m_xChannel, &QComboBox::activated, this, &PlotPane::updateXY);
    connect(m_yChannel, &QComboBox::activated, this, &PlotPane::updateXY);
    connect(m_trigger, &QPushButton::toggled, this, &PlotPane::updateTrigger);
    connect(m_triggerChannel, &QComboBox::activated, this, &PlotPane::updateTrigger);
    connect(m_triggerEdge, &QComboBox::activated, this, &PlotPane::updateTrigger);
    connect(m_triggerLevel, &QLineEdit::editingFinished, this, &PlotPane::updateTrigger);
    connect(exportCsv, &QPushButton::clicked, this, &PlotPane::chooseCsvFile);
    connect(exportImage, &QPushButton::clicked, this, &PlotPane::chooseImageFile);
    connect(m_channels, &QTableWidget::cellChanged, this, &PlotPane::channelEdited);
    connect(m_channels, &QTableWidget::cellDoubleClicked, this, &PlotPane::channelClicked);
    // Visibility changed in the view updates the table's check and the kept look. Signals are
    // ignored while m_syncing, which covers the changes the pane makes itself, and the check set
    // here does not reach channelEdited.
    connect(m_view, &PlotView::channelVisibilityChanged, this, [this](int channel, bool visible) {
        if (m_syncing || channel >= m_store.channelCount())
            return;
        if (channel < m_channels->rowCount()) {
            m_syncing = true;
            m_channels->item(channel, VisibleColumn)
                ->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
            m_syncing = false;
        }
        const QString name = m_store.channelName(channel);
        for (PlotChannelLook& look : m_looks) {
            if (look.name == name) {
                look.visible = visible;
                emit settingsChanged();
                return;
            }
        }
        // A channel with no kept look gets one with the default colour and scale 1.
        m_looks.append({name, QColor(), visible, 1.0});
        emit settingsChanged();
    });
    // Sets up the parser, the channel table and the counts for the default input.
    restart();
}

PlotPane::~PlotPane() {
    // The view goes after the store (with the children): it must not draw from it meanwhile.
    m_view->setStore(nullptr);
}

void PlotPane::feed(const QByteArray& bytes, qint64 msecs) {
    if (m_input == PlotInput::Frames) {
        if (m_frames)
            m_frames->feed(bytes, msecs, m_store);
    } else {
        m_lines.feed(bytes, msecs, m_store);
    }
    // New channels get their kept looks before they are first drawn.
    if (m_store.channelCount() != m_channels->rowCount())
        syncChannels();
    // The view is told of new samples after the table is synced, so new channels have their looks
    // first.
    m_view->storeChanged();
    // Started only when idle, so continuing data does not keep pushing the refresh back.
    if (!m_countsTimer->isActive())
        m_countsTimer->start();
}

void PlotPane::restart() {
    // Resetting empties the store, so any change of input or frame declaration discards the
    // samples plotted so far.
    m_store.reset();
    // Labelled and Separated pick fixed parsers. Automatic, and Frames, which never feeds the line
    // parser, get Automatic.
    m_lines = PlotLineParser(m_input == PlotInput::Labelled    ? PlotLineFormat::Labelled
                             : m_input == PlotInput::Separated ? PlotLineFormat::Separated
                                                               : PlotLineFormat::Automatic);
    // The old decoder is dropped so a changed declaration takes effect. Outside Frames mode
    // m_frames stays null.
    m_frames.reset();
    if (m_input == PlotInput::Frames)
        m_frames = std::make_unique<FrameDecoder>(m_frame);
    m_view->setStore(&m_store);
    m_frameButton->setEnabled(m_input == PlotInput::Frames);
    showCounts();
    syncChannels();
}

void PlotPane::setInput(PlotInput input) {
    // The combo is set even when the input is unchanged, so it always shows m_input.
    m_format->setCurrentIndex(int(input));
    if (input == m_input)
        return;
    m_input = input;
    restart();
    emit settingsChanged();
}

void PlotPane::setFrameDeclaration(const FrameDeclaration& declaration) {
    // An unchanged declaration, e.g. from a dialog accepted without edits, causes neither a
    // restart nor settingsChanged.
    if (declaration == m_frame)
        return;
    m_frame = declaration;
    // Outside Frames mode the declaration is only stored for later.
    if (m_input == PlotInput::Frames)
        restart();
    emit settingsChanged();
}

void PlotPane::setHistory(qint64 rows) {
    // Example: 0 becomes 1, and anything above kMaxPlotHistory becomes kMaxPlotHistory.
    rows = std::clamp<qint64>(rows, 1, kMaxPlotHistory);
    // m_syncing stops the spin box's valueChanged from calling back into this method.
    m_syncing = true;
    m_history->setValue(int(rows));
    m_syncing = false;
    // An unchanged capacity neither redraws nor emits settingsChanged.
    if (rows == m_store.capacity())
        return;
    m_store.setCapacity(rows);
    m_view->storeChanged();
    emit settingsChanged();
}

void PlotPane::clear() {
    // Unlike restart, this leaves the parsers and their skip and bad-frame counts as they are.
    m_store.clear();
    m_view->storeChanged();
    m_view->update();
    showCounts();
}

qint64 PlotPane::skippedCount() const {
    // Lines skipped and lines cut both count as skipped.
    return m_lines.counts().skipped + m_lines.counts().cut;
}

qint64 PlotPane::badFrameCount() const {
    // Zero when there is no decoder, as outside Frames mode.
    return m_frames ? m_frames->counts().badFrames : 0;
}

QString PlotPane::problemText() const {
    return m_problems->text();
}

void PlotPane::showCounts() {
    QString text;
    // Frames mode reports frame problems only, and the text modes report skipped lines. Examples:
    // 1 gives "1 line skipped", 2500 gives "2,500 lines skipped", and 0 gives an empty label.
    if (m_input == PlotInput::Frames) {
        if (!m_frames || !m_frames->isValid())
            text = QStringLiteral("No frame declared");
        else if (const qint64 bad = m_frames->counts().badFrames; bad > 0)
            text = bad == 1 ? QStringLiteral("1 bad frame")
                            : QStringLiteral("%1 bad frames").arg(English(bad));
    } else if (const qint64 skipped = skippedCount(); skipped > 0) {
        text = skipped == 1 ? QStringLiteral("1 line skipped")
                            : QStringLiteral("%1 lines skipped").arg(English(skipped));
    }
    if (m_problems->text() != text)
        m_problems->setText(text);
}

void PlotPane::syncChannels() {
    const int count = m_store.channelCount();
    // Rows are compared with the store by count only. When the counts match, the looks are not
    // reapplied here.
    if (m_channels->rowCount() == count)
        return;
    m_syncing = true;
    // Shrinking trims the rows, and the loop below trims the combos. Growing appends one row and
    // one combo entry per new channel, named from the store.
    if (m_channels->rowCount() > count)
        m_channels->setRowCount(count);
    for (int c = m_channels->rowCount(); c < count; ++c) {
        m_channels->insertRow(c);
        const QString name = m_store.channelName(c);
        auto* nameItem = new QTableWidgetItem(name);
        // The name is read-only. The colour cell is changed only by double-click in
        // channelClicked. The scale item keeps the default flags and so can be edited.
        nameItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        m_channels->setItem(c, NameColumn, nameItem);
        auto* color = new QTableWidgetItem;
        color->setFlags(Qt::ItemIsEnabled);
        color->setToolTip(QStringLiteral("Double-click to choose the colour"));
        m_channels->setItem(c, ColorColumn, color);
        auto* visible = new QTableWidgetItem;
        visible->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        m_channels->setItem(c, VisibleColumn, visible);
        m_channels->setItem(c, ScaleColumn, new QTableWidgetItem);
        for (QComboBox* list : {m_xChannel, m_yChannel, m_triggerChannel})
            list->addItem(name);
    }
    for (QComboBox* list : {m_xChannel, m_yChannel, m_triggerChannel}) {
        while (list->count() > count)
            list->removeItem(list->count() - 1);
    }
    // Once there are two channels, Y moves to the second unless XY is on, so XY starts with
    // different channels on its two axes.
    if (m_yChannel->currentIndex() == 0 && count > 1 && !m_xy->isChecked())
        m_yChannel->setCurrentIndex(1);
    m_syncing = false;
    // Runs after m_syncing is cleared; applyLooks sets the flag again itself.
    applyLooks();
}

void PlotPane::applyLooks() {
    m_syncing = true;
    for (int c = 0; c < m_store.channelCount(); ++c) {
        // A channel with no kept look is shown with the default colour, visible, at scale 1.
        PlotChannelLook look{m_store.channelName(c), QColor(), true, 1.0};
        // If a name appears twice in m_looks, the last entry wins.
        for (const PlotChannelLook& kept : m_looks) {
            if (kept.name == look.name)
                look = kept;
        }
        // Without a chosen colour, the channel index picks the default palette colour.
        const QColor color = look.color.isValid() ? look.color : DefaultPlotColor(c);
        m_view->setChannelColor(c, color);
        m_view->setChannelVisible(c, look.visible);
        m_view->setChannelScale(c, look.scale);
        // Table cells are written only for rows that exist; the view gets every channel.
        if (c < m_channels->rowCount()) {
            m_channels->item(c, ColorColumn)->setBackground(color);
            m_channels->item(c, VisibleColumn)
                ->setCheckState(look.visible ? Qt::Checked : Qt::Unchecked);
            // Ten significant digits, so 0.5 shows as "0.5" and 1e-12 as "1e-12".
            m_channels->item(c, ScaleColumn)->setText(QString::number(look.scale, 'g', 10));
        }
    }
    m_syncing = false;
}

void PlotPane::channelEdited(int row, int column) {
    // Ignores changes the pane makes under m_syncing and rows past the store's channels.
    if (m_syncing || row >= m_store.channelCount())
        return;
    const QString name = m_store.channelName(row);
    PlotChannelLook* look = nullptr;
    for (PlotChannelLook& kept : m_looks) {
        if (kept.name == name)
            look = &kept;
    }
    // A channel without a kept look gets one, so that the edit can be remembered by its name.
    if (!look) {
        m_looks.append({name, QColor(), true, 1.0});
        look = &m_looks.last();
    }
    if (column == VisibleColumn) {
        look->visible = m_channels->item(row, column)->checkState() == Qt::Checked;
    } else if (column == ScaleColumn) {
        bool ok = false;
        // A scale that does not parse, or is zero or not finite, leaves the old value, and
        // applyLooks then rewrites the cell with it.
        const double scale = m_channels->item(row, column)->text().toDouble(&ok);
        if (ok && std::isfinite(scale) && scale != 0)
            look->scale = scale;
    } else {
        // Other columns change nothing: the name is read-only and the colour is set by
        // double-click.
        return;
    }
    applyLooks();
    emit settingsChanged();
}

void PlotPane::channelClicked(int row, int column) {
    // Only a double-click on the colour cell of an existing channel opens the picker.
    if (column != ColorColumn || row >= m_store.channelCount())
        return;
    const QColor chosen =
        QColorDialog::getColor(m_view->channelColor(row), this, QStringLiteral("Channel colour"));
    // Cancelling the picker gives an invalid colour and changes nothing.
    if (!chosen.isValid())
        return;
    const QString name = m_store.channelName(row);
    bool found = false;
    for (PlotChannelLook& kept : m_looks) {
        if (kept.name == name) {
            kept.color = chosen;
            found = true;
        }
    }
    // A new look copies the view's current visibility and scale, so only the colour changes.
    if (!found)
        m_looks.append({name, chosen, m_view->channelVisible(row), m_view->channelScale(row)});
    applyLooks();
    emit settingsChanged();
}

PlotPaneSettings PlotPane::settings() const {
    PlotPaneSettings settings;
    settings.input = m_input;
    settings.frame = m_frame;
    // The history reported is the store's capacity, which setHistory has already clamped.
    settings.history = m_store.capacity();
    settings.channels = m_looks;
    return settings;
}

void PlotPane::applySettings(const PlotPaneSettings& settings) {
    // The members are set directly and restart follows, so loading settings emits no
    // settingsChanged.
    m_looks = settings.channels;
    m_frame = settings.frame;
    m_input = settings.input;
    m_format->setCurrentIndex(int(m_input));
    m_syncing = true;
    // Blocked through m_syncing so the spin box's signal does not call setHistory and emit
    // settingsChanged.
    m_history->setValue(int(settings.history));
    m_syncing = false;
    m_store.setCapacity(settings.history);
    restart();
}

void PlotPane::chooseFrame() {
    FrameDeclarationDialog dialog(m_frame, this);
    if (dialog.exec() == QDialog::Accepted)
        setFrameDeclaration(dialog.declaration());
    // The counts are refreshed even on Cancel, so "No frame declared" matches the current decoder.
    showCounts();
}

void PlotPane::updateXY() {
    const bool on = m_xy->isChecked();
    m_xChannel->setEnabled(on);
    m_yChannel->setEnabled(on);
    // An empty combo's index of -1 maps to channel 0.
    m_view->setXY(on, std::max(0, m_xChannel->currentIndex()),
                  std::max(0, m_yChannel->currentIndex()));
}

void PlotPane::updateTrigger() {
    const bool on = m_trigger->isChecked();
    m_triggerChannel->setEnabled(on);
    m_triggerEdge->setEnabled(on);
    m_triggerLevel->setEnabled(on);
    bool ok = false;
    // The C locale parses "1.5" whatever the user's locale. Unparsable text gives level 0 while
    // the box keeps showing that text.
    double level = QLocale::c().toDouble(m_triggerLevel->text().trimmed(), &ok);
    if (!ok)
        level = 0;
    m_view->setTrigger(on, std::max(0, m_triggerChannel->currentIndex()), level,
                       m_triggerEdge->currentIndex() == 1 ? TriggerEdge::Falling
                                                          : TriggerEdge::Rising);
}

bool PlotPane::exportCsv(const QString& path, QString* why) const {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    if (!WritePlotCsv(m_store, &file) || !file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

bool PlotPane::exportImage(const QString& path, QString* why) const {
    // A ".svg" suffix in any case exports a vector drawing. Every other name goes to QImageWriter
    // as a raster image.
    if (QFileInfo(path).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_view->toSvg(m_view->size())) < 0 ||
            !file.commit()) {
            if (why)
                *why = file.errorString();
            return false;
        }
        return true;
    }
    // The image is rendered at the view's current size.
    const QImage image = m_view->toImage(m_view->size());
    QImageWriter writer(path);
    if (writer.format().isEmpty())
        writer.setFormat("png");
    if (!writer.write(image)) {
        if (why)
            *why = writer.errorString();
        return false;
    }
    return true;
}

void PlotPane::chooseCsvFile() {
    const QString path = Prompts().getSaveFileName(
        this, QStringLiteral("Export CSV"), QDir::home().filePath(QStringLiteral("plot.csv")));
    // An empty path (no file chosen) or a refusal from MayReplaceFile ends the export without
    // writing.
    if (path.isEmpty() || !MayReplaceFile(this, path, QStringLiteral("Export CSV")))
        return;
    QString why;
    // On failure the message gives the path with native separators and the reason the writer
    // reported.
    if (!exportCsv(path, &why))
        Prompts().message(this,
                          QStringLiteral("The file %1 cannot be written: %2")
                              .arg(QDir::toNativeSeparators(path), why),
                          QStringLiteral("Export CSV"), UserPrompts::Icon::Exclamation);
}

void PlotPane::chooseImageFile() {
    const QString path = Prompts().getSaveFileName(
        this, QStringLiteral("Export image"), QDir::home().filePath(QStringLiteral("plot.png")));
    if (path.isEmpty() || !MayReplaceFile(this, path, QStringLiteral("Export image")))
        return;
    QString why;
    // Reports the failure the same way as the CSV export, with the image writer's reason.
    if (!exportImage(path, &why))
        Prompts().message(this,
                          QStringLiteral("The image %1 cannot be written: %2")
                              .arg(QDir::toNativeSeparators(path), why),
                          QStringLiteral("Export image"), UserPrompts::Icon::Exclamation);
}
