#pragma once

#include "model/terminalrecord.h"
#include "terminal/terminalwindow.h"
#include "text/consolelines.h"
#include "text/highlightrules.h"
#include "transfer/transferengine.h"
#include "transfer/zmodem.h"
#include "text/rawlog.h"
#include "text/viewrenderer.h"
#include "widgets/consoleview.h"
#include "widgets/twips.h"

#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CommandBar;
class ConsoleActions;
class DisplayActions;
class FindBar;
class ReceivedFiles;
class TransferActions;
class TransferSession;
class LogActions;
class PlotPane;
class TerminalLog;
class QAction;
class SendLine;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMdiSubWindow;
class QStatusBar;
class QTimer;
class TerminalHost;
class TerminalRules;

// A numeric record field as a whole number (fraction dropped); `notSet` when the field is no
// number or out of range.
int RecordInteger(const QString& field, int notSet);

// The fields of the record held by the navigator node `key` when it is a valid record of
// `kind`; empty otherwise.
QStringList TerminalRecordFields(const TerminalHost& host, const QString& key, RecordKind kind);

// The console both terminal windows share: the display buffer and its refresh, the view
// `txtTerminal`, typing through the TX mode, receiving through the RX mode, the settings frame
// with the mode lists and "Local echo", the status bar, file drops, layout, minimum size and
// the close order. A window adds its channel, its settings controls and its record.
class ConsoleWindow : public TerminalWindow {
    Q_OBJECT
public:
    // Outer size limit of a terminal window (its MDI sub-window), twips.
    static constexpr int kMinimumWidthTwips = 7100;
    static constexpr int kMinimumHeightTwips = 7500;

    QString tag() const override { return tag_; }
    const QByteArray& displayBuffer() const override { return displayBuffer_; }
    void setDisplayBuffer(const QByteArray& text) override;

    // The first panel of the status bar, and the panel beside it that says why the channel is
    // not open (or what happened to it); empty when there is nothing to say.
    QString statusText() const;
    QString statusReason() const;

    ConsoleView* view() const { return view_; }

    // Puts the window where a record says (twips; values below the limits raised) and then
    // into the record's state (0 normal, 1 minimised, 2 maximised).
    void placeWindow(double top, double left, double width, double height, int state);

    // Sets the window's controls up from its record's fields.
    virtual void loadRecord(const QStringList& fields) = 0;
    // Shows a new window inside the main window, captioned with the record's name, sets it up
    // from the record and places it by the record's last five (geometry) fields.
    void openFromRecord(const QStringList& fields);
    QTimer* refreshTimer() const { return refreshTimer_; }

    // How the console shows what it holds; any view but the plain one is drawn from the raw
    // bytes. A change redraws everything the console holds and is remembered for the terminal.
    ViewOptions viewOptions() const { return viewOptions_; }
    void setViewOptions(const ViewOptions& options);
    // The send line under the console, hidden until the user shows it.
    SendLine* sendLine() const { return sendLine_; }
    // The stored commands' bar under the console (and the send line), hidden until shown.
    CommandBar* commandBar() const { return commandBar_; }
    void setSendLineShown(bool shown);
    // The window's extra commands, for the Options menu and the console's context menu.
    QList<QAction*> extraActions() const;
    // What the console shows, as lines: the live part and the scrollback before it.
    const ConsoleLines& lines() const { return lines_; }
    // How many lines the console keeps beyond its buffer (0, Classic: none); remembered for
    // the terminal.
    qsizetype scrollbackLines() const { return lines_.historyCapacity(); }
    void setScrollbackLines(qsizetype lines);
    // Rules that colour what they find in the console's lines; remembered for the terminal.
    QList<HighlightRule> highlightRules() const { return highlightRules_; }
    void setHighlightRules(const QList<HighlightRule>& rules);
    // The rules that answer what the terminal receives (Options > Rules...); remembered for
    // the terminal.
    TerminalRules* terminalRules() const { return rules_; }
    // The plot beside the console (Options > Plot), fed what the channel receives; null while
    // it is not shown. Shown and hidden again through plotAction(); remembered for the
    // terminal.
    PlotPane* plotPane() const { return plotPane_; }
    QAction* plotAction() const { return plotAction_; }
    void setPlotShown(bool shown);
    // The find bar under the console (Ctrl+Shift+F).
    FindBar* findBar() const { return findBar_; }
    // The console's font before zoom; remembered for the terminal.
    void setConsoleFont(const QFont& font);

    // Sends files (paths) or receives (into a folder; XMODEM into the file named) with a
    // protocol over the channel. While it runs, what arrives goes to the transfer, not to the
    // console, and typed keys are not sent; the console states the end. False when the channel
    // cannot carry a transfer, one is running or a file cannot be read: the reason goes to
    // `why` when given (rules, scripts), else a message box shows it. Given `why`, nobody is
    // there to agree to replace a file: an XMODEM target that is there is refused.
    bool sendFiles(TransferProtocol protocol, const QStringList& paths, QString* why = nullptr);
    bool receiveFiles(TransferProtocol protocol, const QString& target, QString* why = nullptr);
    TransferSession* transfer() const;
    TransferActions* transferActions() const { return transferActions_; }
    QString shownText() const override;
    // Sends bytes as if typed on the send line: shown as echo when local echo is on, in the
    // logs and the timeline. False, with the reason in `why`, when the channel refuses them,
    // its output is full or a transfer runs (nothing is echoed then).
    bool sendBytes(const QByteArray& bytes, QString* why = nullptr);
    // What the console received and sent, raw.
    const RawLog& rawLog() const { return rawLog_; }
    // The clock that stamps arriving bytes (local time, milliseconds since the epoch).
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // The terminal's log file: started from its actions, or by `startLog` with a file.
    TerminalLog* log() const { return log_; }
    LogActions* logActions() const { return logActions_; }
    // Appends to a file that is there when "Append to the log file" is on, or `append` says so.
    // A file that cannot be opened gives false, with the reason in `why` when given, else in a
    // message box.
    bool startLog(const QString& path);
    bool startLog(const QString& path, bool append, QString* why = nullptr);
    void stopLog();

signals:
    // Bytes as they came from the channel, and bytes handed to it (typed, send line), with the
    // time (local, ms since the epoch): for logs that follow every terminal.
    void bytesReceived(const QByteArray& bytes, qint64 msecs);
    void bytesSent(const QByteArray& bytes, qint64 msecs);
    // Save scrollback was chosen.
    void saveScrollbackRequested();

protected:
    // `consoleTopTwips`: the top edge of the view (below the settings frame).
    ConsoleWindow(TerminalHost& host, const QString& tag, int consoleTopTwips,
                  QWidget* parent = nullptr);

    // The channel side of a window.
    virtual void closeChannel() = 0;
    // Why the channel cannot carry a file transfer (datagrams); empty when it can.
    virtual QString transferRefusal() const { return QString(); }
    virtual void updateRecord() = 0;

    // The receive path: the bytes, in order, through the RX mode into the display buffer.
    void receiveBytes(const QByteArray& bytes);
    // A line of the console's own between what came (a client came or went): shown on a line
    // of its own in NoteFormat, and never taken for received bytes (the raw log, the hex
    // view, the logs' bytes and the timeline do not hold it; a text log shows it as a line).
    void addNote(const QString& text);

    void setStatusText(const QString& text, const QString& toolTip = QString());
    // Why the channel is not working ("permission denied: ..."), in a panel right of the
    // status text; an empty reason hides the panel.
    void setStatusReason(const QString& reason);
    // A window's own extra commands, offered after the console's (a separator between).
    void addChannelActions(const QList<QAction*>& actions);
    // A new panel of the status bar, right of the others, hidden until the window shows it.
    QLabel* addStatusPanel(const char* objectName);
    // A window's own extras, kept in the same companion-file entry as the console's.
    virtual void writeChannelExtras(QJsonObject& json) const { Q_UNUSED(json); }
    virtual void readChannelExtras(const QJsonObject& json) { Q_UNUSED(json); }
    // Writes the console's and the window's extras to the companion file's entry.
    void storeExtras();

    // Empties the view until the next refresh.
    void clearView();
    // Shows `bytes` in the view only, until the next refresh ("Char test").
    void showInViewOnly(const QByteArray& bytes);

    // Fills a mode list with the three line-end modes (no selection, no change signal).
    static void fillModeList(QComboBox* list);
    // Selects the first entry equal to `text`; leaves the list unselected when none is.
    static void selectEntry(QComboBox* list, const QString& text);
    static QString entryText(const QComboBox* list);

    // Top, left, width, height (twips) and state as record fields. While the window is
    // minimised or maximised the geometry is that of its normal state.
    QStringList geometryFields() const;
    // Stores `fields` as the record of the window's navigator node. A field that holds the
    // separator or a line break (typed or pasted into a text box) is replaced by that field of
    // the node's current record, so the record written always reads back.
    void storeRecord(QStringList fields);

    QMdiSubWindow* subWindow() const;

    // Laid out by the window: the settings frame and its shared controls.
    QGroupBox* settingsFrame() const { return settingsFrame_; }
    QComboBox* modeList(int index) const { return modeLists_[index]; }
    QLabel* modeLabel(int index) const { return modeLabels_[index]; }
    QCheckBox* localEchoBox() const { return localEchoBox_; }
    // Positions a control inside the settings frame (twips from the frame's top left).
    static void placeInFrame(QWidget* control, int left, int top, int width, int height);
    // Makes the settings frame's texts fit their places (see the definition); run once the
    // controls are placed and their lists filled.
    void fitSettingsText();

    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the Enter key sends in the TX mode.
    QByteArray txLineEnd() const;
    void typeKey(int keyCode);
    // True, with the reason in `why`, when `adding` more bytes would take the channel's output
    // past its bound (PendingOutputBound).
    bool outputFull(qsizetype adding, QString* why = nullptr) const;
    // Every byte sent is also shown when local echo is on.
    void echoSent(const QByteArray& sent, const QByteArray& echo);
    qint64 now() const;
    void loadExtras();
    void chooseLogFile();
    void startLogOnOpen();
    void showLogState();
    void logFailed(const QString& reason);
    void dropFiles(const QStringList& paths);
    void refresh();
    void dropShownFront(const QByteArray& before, qsizetype dropped);
    // With a scrollback: when this tick's cut takes whole lines that were never drawn, makes
    // the cut itself, those lines going to the scrollback from their bytes; the bytes dropped,
    // or 0 when it did nothing.
    qsizetype retireUndrawn();
    // The notes' places after `dropped` bytes left the display buffer's front.
    void dropNoteRanges(qsizetype dropped);
    // Appends the view text of the display buffer from byte `from` on, the notes in theirs.
    void insertShownText(qsizetype from);
    // Brings the lines up to date with the display buffer or, in the other views, the raw log.
    void drawLines();
    void scheduleRefresh();
    void layoutConsole();
    void watchSubWindow();
    void chooseFont();
    void editHighlightRules();
    void decorateLine(qint64 line, const QString& text, std::vector<LineDecoration>& decorations);
    void showFollowState(bool following, qint64 newLines);
    void chooseFilesToSend(TransferProtocol protocol);
    void chooseWhereToReceive(TransferProtocol protocol);
    bool startTransfer(TransferProtocol protocol, TransferDirection direction,
                       std::unique_ptr<TransferEngine> engine, const QStringList& files,
                       std::unique_ptr<ReceivedFiles> received, QString* why);
    void offerZmodem(Zmodem::StartKind kind);

    TerminalHost& host_;
    QString tag_;
    int consoleTopTwips_;
    QByteArray displayBuffer_;
    quint8 previousByte_ = 0;
    // Where the display buffer holds notes: [start, end) byte ranges, in order.
    std::vector<std::pair<qsizetype, qsizetype>> noteRanges_;

    // What the view shows: the first `shownLength_` bytes of the buffer are in the view
    // unchanged while `viewCurrent_` holds; everything else forces a full rewrite.
    qsizetype shownLength_ = 0;
    qsizetype unchangedLength_ = 0;
    bool viewCurrent_ = false;
    bool viewBehind_ = false; // not written while hidden; written when it shows

    QTimer* refreshTimer_ = nullptr;
    ConsoleView* view_ = nullptr;
    QGroupBox* settingsFrame_ = nullptr;
    QComboBox* modeLists_[2] = {nullptr, nullptr};
    QLabel* modeLabels_[2] = {nullptr, nullptr};
    QCheckBox* localEchoBox_ = nullptr;
    QStatusBar* statusBar_ = nullptr;
    QLabel* statusPanel_ = nullptr;
    QLabel* reasonPanel_ = nullptr;
    QLabel* viewPanel_ = nullptr;
    QLabel* logPanel_ = nullptr;
    QLabel* outputPanel_ = nullptr; // typed keys refused while the output was full
    int refusedKeys_ = 0;
    TerminalLog* log_ = nullptr;
    LogActions* logActions_ = nullptr;

    RawLog rawLog_;
    ConsoleLines lines_;
    ViewOptions viewOptions_;
    ViewRenderer renderer_;
    ConsoleActions* actions_ = nullptr;
    DisplayActions* displayActions_ = nullptr;
    FindBar* findBar_ = nullptr;
    QLabel* newLinesPanel_ = nullptr;
    QList<HighlightRule> highlightRules_;
    TransferActions* transferActions_ = nullptr;
    QPointer<TransferSession> transfer_;
    Zmodem::StartScanner zmodemStarts_;
    bool offeringZmodem_ = false;
    std::unique_ptr<Highlighter> highlighter_;
    QList<QAction*> channelActions_;
    SendLine* sendLine_ = nullptr;
    QAction* plotAction_ = nullptr;
    PlotPane* plotPane_ = nullptr;
    QJsonObject plotExtras_; // the plot's kept settings while it is not shown
    CommandBar* commandBar_ = nullptr;
    TerminalRules* rules_ = nullptr;
    std::function<qint64()> clock_;
    bool loadingExtras_ = false;

    QPointer<QMdiSubWindow> watchedSubWindow_;
    QRect normalGeometry_; // pixels, in the MDI area
    // Where the record put the window: in pixels, and the record's values in twips.
    QRect placedGeometry_;
    TwipsRect placedTwips_;
    bool closed_ = false;
};
