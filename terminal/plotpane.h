#pragma once

#include "plot/framedecoder.h"
#include "plot/lineparser.h"
#include "plot/samplestore.h"

#include <QColor>
#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class PlotView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTimer;

// How a plot reads what arrives: lines (three ways) or binary frames.
enum class PlotInput { Automatic, Labelled, Separated, Frames };

// How a channel of the plot is drawn, by its name.
struct PlotChannelLook {
    QString name;
    QColor color; // invalid: the channel's default colour
    bool visible = true;
    double scale = 1.0;

    bool operator==(const PlotChannelLook& o) const {
        return name == o.name && color == o.color && visible == o.visible && scale == o.scale;
    }
};

// What a terminal keeps of its plot.
struct PlotPaneSettings {
    bool shown = false;
    PlotInput input = PlotInput::Automatic;
    FrameDeclaration frame;
    qint64 history = kDefaultPlotHistory;
    QList<PlotChannelLook> channels;
};

// The plot's settings under the key "plot" of a terminal's extras, only those that differ
// from the defaults (no key at all when none does); read back one by one, bad values passed
// over.
void AddPlotExtras(const PlotPaneSettings& settings, QJsonObject& json);
PlotPaneSettings PlotExtrasFromJson(const QJsonObject& json);

// Frame fields as text, comma separated: a type (i8, u8, i16, u16, i32, u32, f32, f64; the
// wider ones with le or be, le when neither: "u16le", "f32be"), each with an optional name
// before a colon ("temp:f32le"). False, with the reason in *why, for a field that is none.
bool ParseFrameFields(const QString& text, QList<FrameField>* fields, QString* why = nullptr);
QString FrameFieldsText(const QList<FrameField>& fields);

// The frame declaration's editor: start bytes in hex, a length byte, the fields as text and
// the checksum.
class FrameDeclarationDialog : public QDialog {
    Q_OBJECT
public:
    explicit FrameDeclarationDialog(const FrameDeclaration& declaration, QWidget* parent = nullptr);
    // What the fields say; its problem in *why (empty when it can be read).
    FrameDeclaration declaration(QString* why = nullptr) const;

    void accept() override;

private:
    QLineEdit* m_start = nullptr;
    QCheckBox* m_lengthByte = nullptr;
    QLineEdit* m_fields = nullptr;
    QComboBox* m_checksum = nullptr;
    QCheckBox* m_checksumBigEndian = nullptr;
    QCheckBox* m_coversStart = nullptr;
    QLabel* m_problem = nullptr;
};

// A terminal's plot: the view and a bar of its commands (input format, frame declaration,
// history, the count of what could not be read, Pause, Clear, XY, Trigger, export as CSV or
// image) and the channels' list (name, colour, visibility, scale). feed() takes what the
// terminal received.
class PlotPane : public QWidget {
    Q_OBJECT
public:
    explicit PlotPane(QWidget* parent = nullptr);
    ~PlotPane() override;

    // Bytes as they came, with their time (ms since the epoch).
    void feed(const QByteArray& bytes, qint64 msecs);

    PlotView* view() const { return m_view; }
    const SampleStore& store() const { return m_store; }

    // The settings shown (shown is left false: the window knows whether the pane shows).
    PlotPaneSettings settings() const;
    // Takes the settings (the rows and channels go when the input or history changes).
    void applySettings(const PlotPaneSettings& settings);

    PlotInput input() const { return m_input; }
    void setInput(PlotInput input);
    FrameDeclaration frameDeclaration() const { return m_frame; }
    void setFrameDeclaration(const FrameDeclaration& declaration);
    void setHistory(qint64 rows);

    // Lines skipped or bad frames, as the bar says it.
    QString problemText() const;
    qint64 skippedCount() const;
    qint64 badFrameCount() const;

    // Drops the rows and the channels; the parser starts afresh.
    void clear();
    bool exportCsv(const QString& path, QString* why = nullptr) const;
    // The view as it stands: SVG for a file ending in .svg, else PNG (or any format Qt writes
    // by the file's suffix).
    bool exportImage(const QString& path, QString* why = nullptr) const;

signals:
    // A setting worth keeping changed.
    void settingsChanged();

private:
    void restart();
    void showCounts();
    void syncChannels();
    void applyLooks();
    void chooseFrame();
    void chooseCsvFile();
    void chooseImageFile();
    void updateXY();
    void updateTrigger();
    void channelEdited(int row, int column);
    void channelClicked(int row, int column);

    SampleStore m_store;
    PlotLineParser m_lines;
    std::unique_ptr<FrameDecoder> m_frames;
    PlotInput m_input = PlotInput::Automatic;
    FrameDeclaration m_frame;
    QList<PlotChannelLook> m_looks; // as kept; channels not seen yet among them

    PlotView* m_view = nullptr;
    QComboBox* m_format = nullptr;
    QPushButton* m_frameButton = nullptr;
    QSpinBox* m_history = nullptr;
    QLabel* m_problems = nullptr;
    QPushButton* m_pause = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_xy = nullptr;
    QComboBox* m_xChannel = nullptr;
    QComboBox* m_yChannel = nullptr;
    QPushButton* m_trigger = nullptr;
    QComboBox* m_triggerChannel = nullptr;
    QLineEdit* m_triggerLevel = nullptr;
    QComboBox* m_triggerEdge = nullptr;
    QTableWidget* m_channels = nullptr;
    QTimer* m_countsTimer = nullptr;
    bool m_syncing = false;
};
