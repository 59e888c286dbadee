/*
 * Runs one terminal's console window: a settings frame with TX and RX mode lists and local echo,
 * the console view, a status bar of panels, and a send line, command bar, find bar and plot pane
 * that share the space below and beside the view. Received bytes go to a running transfer, else to
 * the raw log, the log file, listeners, the plot and displayBuffer_, whose new part a 20 ms timer
 * draws into lines_; shownLength_, unchangedLength_ and viewCurrent_ tell each tick whether it may
 * append or must write the view anew. Typed keys and every send pass the TX mode and the output
 * bound before sendData, then a local echo. Extras are read from the host by loadExtras and stored
 * back by storeExtras after each change, except while loading.
 */
#include "terminal/consolewindow.h"

#include "channels/lineend.h"
#include "channels/outputlimits.h"
#include "logs/terminallog.h"
#include "model/codepage.h"
#include "model/inipath.h"
#include "model/terminalrecord.h"
#include "terminal/commandbar.h"
#include "terminal/consoleextras.h"
#include "terminal/displayactions.h"
#include "terminal/findbar.h"
#include "terminal/highlightrulesdialog.h"
#include "terminal/logactions.h"
#include "terminal/plotpane.h"
#include "terminal/sendline.h"
#include "terminal/terminalhost.h"
#include "terminal/terminalrules.h"
#include "terminal/transferactions.h"
#include "terminal/transfersession.h"
#include "text/consolebuffer.h"
#include "transfer/transferengines.h"
#include "transfer/transferfiles.h"
#include "widgets/consoleview.h"
#include "widgets/twips.h"
#include "widgets/userprompts.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The refresh timer's period; bytes arriving within it are drawn together at its next tick.
constexpr int kRefreshIntervalMs = 20;
// The narrowest the plot beside the console gets, pixels (while the window is wide enough).
constexpr int kPlotMinimumWidth = 320;
// The settings frame's left margin and height and the status bar's height, in twips, turned into
// pixels at each layout.
constexpr int kFrameLeftTwips = 60;
constexpr int kFrameHeightTwips = 1335;
constexpr int kStatusBarHeightTwips = 375;

// The 1e-9 keeps a quotient that rounding puts just above a whole number from costing a pixel:
// 15.0000000001 gives 15, not 16.
int CeilPixelsX(double twips) {
    return int(std::ceil(twips / TwipsPerPixelX() - 1e-9));
}
int CeilPixelsY(double twips) {
    return int(std::ceil(twips / TwipsPerPixelY() - 1e-9));
}

// Record fields hold whole twips: 1234.5 becomes 1235.
QString TwipsField(double twips) {
    return QString::number(std::lround(twips));
}

} // namespace

int RecordInteger(const QString& field, int notSet) {
    const double value = RecordNumber(field, notSet);
    // Values beyond int's range give notSet, 3e9 for one, and so does NaN, which fails both
    // comparisons.
    return value >= -2147483647.0 && value <= 2147483647.0 ? int(value) : notSet;
}

ConsoleWindow::ConsoleWindow(TerminalHost& host, const QString& tag, int consoleTopTwips,
                             QWidget* parent)
    : TerminalWindow(parent), host_(host), tag_(tag), consoleTopTwips_(consoleTopTwips) {
    setProperty("tag", tag);

    settingsFrame_ = new QGroupBox(this);
    settingsFrame_->setObjectName(QStringLiteral("fraSettings"));
    settingsFrame_->setAccessibleName(QStringLiteral("fraSettings"));

    // Index 0 is TX and 1 is RX throughout: sends and echoes read modeLists_[0], the view,
    // renderer and log modeLists_[1].
    const QString modeLabels[2] = {QStringLiteral("Mode TX:"), QStringLiteral("Mode RX:")};
    for (int i = 0; i < 2; ++i) {
        modeLabels_[i] = new QLabel(modeLabels[i], settingsFrame_);
        modeLabels_[i]->setObjectName(QStringLiteral("lblMode%1").arg(i));
        modeLists_[i] = new QComboBox(settingsFrame_);
        modeLists_[i]->setObjectName(QStringLiteral("cmbMode%1").arg(i));
        modeLists_[i]->setAccessibleName(modeLabels[i]);
        modeLabels_[i]->setBuddy(modeLists_[i]);
        // fillModeList leaves no entry chosen until one is selected.
        fillModeList(modeLists_[i]);
    }
    localEchoBox_ = new QCheckBox(QStringLiteral("Local echo"), settingsFrame_);
    localEchoBox_->setObjectName(QStringLiteral("chkLocalEcho"));
    localEchoBox_->setAccessibleName(QStringLiteral("Local echo"));

    lines_.setLineStyles(NoteFormat(), EchoFormat());
    view_ = new ConsoleView(this);
    view_->setLines(&lines_);
    connect(view_, &ConsoleView::keyTyped, this, &ConsoleWindow::typeKey);
    connect(view_, &ConsoleView::filesDropped, this, &ConsoleWindow::dropFiles);
    // A refresh that found the view hidden stopped the timer and set viewBehind_; the first paint
    // after that starts it again so the view catches up.
    connect(view_, &ConsoleView::aboutToPaint, this, [this] {
        if (viewBehind_)
            scheduleRefresh();
    });

    statusBar_ = new QStatusBar(this);
    statusBar_->setObjectName(QStringLiteral("sbrTerminal"));
    statusBar_->setAccessibleName(QStringLiteral("sbrTerminal"));
    statusBar_->setSizeGripEnabled(false);
    statusPanel_ = new QLabel(statusBar_);
    statusPanel_->setObjectName(QStringLiteral("sbrTerminalPanel"));
    // The panel's accessible name is its text, so a screen reader reads the status; the bar
    // around it carries the control's name.
    statusBar_->addWidget(statusPanel_, 1);
    reasonPanel_ = new QLabel(statusBar_);
    reasonPanel_->setObjectName(QStringLiteral("sbrTerminalReason"));
    reasonPanel_->hide();
    statusBar_->addWidget(reasonPanel_);
    viewPanel_ = new QLabel(statusBar_);
    viewPanel_->setObjectName(QStringLiteral("sbrTerminalView"));
    viewPanel_->hide();
    statusBar_->addWidget(viewPanel_);

    sendLine_ = new SendLine(this);
    sendLine_->hide();
    // The send line goes through sendBytes, so it meets the same transfer and output checks and
    // local echo as the command bar and the rules.
    sendLine_->setSender(
        [this](const QByteArray& bytes, QString* why) { return sendBytes(bytes, why); });
    connect(sendLine_, &SendLine::settingsChanged, this, &ConsoleWindow::storeExtras);
    actions_ = new ConsoleActions(this);
    displayActions_ = new DisplayActions(this);
    connect(displayActions_, &DisplayActions::scrollbackChosen, this,
            &ConsoleWindow::setScrollbackLines);
    connect(displayActions_, &DisplayActions::saveScrollbackRequested, this,
            &ConsoleWindow::saveScrollbackRequested);
    // The find bar searches lines_ and marks matches through decorateLine; a change of its marks
    // repaints the viewport.
    findBar_ = new FindBar(lines_, *view_, this);
    connect(displayActions_, &DisplayActions::findRequested, this, [this] {
        findBar_->open();
        layoutConsole();
    });
    connect(findBar_, &FindBar::closed, this, &ConsoleWindow::layoutConsole);
    connect(findBar_, &FindBar::marksChanged, view_->viewport(), qOverload<>(&QWidget::update));
    connect(displayActions_, &DisplayActions::fontRequested, this, &ConsoleWindow::chooseFont);
    connect(displayActions_, &DisplayActions::resetZoomRequested, this,
            [this] { view_->setZoom(0); });
    connect(displayActions_, &DisplayActions::highlightRulesRequested, this,
            &ConsoleWindow::editHighlightRules);
    // The Plot check's toggled signal runs setPlotShown, which also keeps the check in step when
    // called from elsewhere.
    plotAction_ = NewWindowAction(this, "actPlot", QStringLiteral("Plot"), true);
    connect(plotAction_, &QAction::toggled, this, &ConsoleWindow::setPlotShown);
    view_->setCommandKeys({displayActions_->find()->shortcut()});
    // Called for each line the view paints, to add highlight and find-match colours.
    view_->setDecorator([this](qint64 line, const QString& text,
                               std::vector<LineDecoration>& decorations) {
        decorateLine(line, text, decorations);
    });
    newLinesPanel_ = addStatusPanel("sbrTerminalNewLines");
    newLinesPanel_->setCursor(Qt::PointingHandCursor);
    // The filter lets a click on the new-lines panel follow the end (see eventFilter).
    newLinesPanel_->installEventFilter(this);
    connect(view_, &ConsoleView::followChanged, this, &ConsoleWindow::showFollowState);
    transferActions_ = new TransferActions(this);
    connect(transferActions_, &TransferActions::sendRequested, this,
            &ConsoleWindow::chooseFilesToSend);
    connect(transferActions_, &TransferActions::receiveRequested, this,
            &ConsoleWindow::chooseWhereToReceive);
    connect(transferActions_, &TransferActions::changed, this, &ConsoleWindow::storeExtras);
    // The command bar sends through sendBytes and asks this window for the TX line end and the
    // bytes still pending.
    CommandBar::Channel commandChannel;
    commandChannel.send = [this](const QByteArray& bytes, QString* why) {
        return sendBytes(bytes, why);
    };
    commandChannel.lineEnd = [this] { return txLineEnd(); };
    commandChannel.pending = [this] { return pendingOutput(); };
    // The send line ends its lines as the Enter key does in the TX mode.
    connect(modeLists_[0], &QComboBox::currentIndexChanged, this,
            [this] { sendLine_->setLineEnd(txLineEnd()); });
    commandBar_ = new CommandBar(commandChannel, addStatusPanel("sbrTerminalCommands"), this);
    connect(commandBar_, &CommandBar::settingsChanged, this, [this] {
        layoutConsole();
        storeExtras();
    });
    // The rules act on this terminal through these calls: sending, notes, logging, transfers,
    // stopping every repeating command and reaching another console by name through the host.
    TerminalRules::Terminal ruleTerminal;
    ruleTerminal.send = [this](const QByteArray& bytes, QString* why) {
        return sendBytes(bytes, why);
    };
    ruleTerminal.note = [this](const QString& text) { addNote(text); };
    ruleTerminal.startLog = [this](const QString& path, QString* why) {
        // A log a rule starts always appends, and a refusal comes back through why rather than a
        // message box.
        return startLog(path, true, why);
    };
    ruleTerminal.stopLog = [this] { stopLog(); };
    ruleTerminal.sendFiles = [this](TransferProtocol protocol, const QStringList& files,
                                    QString* why) { return sendFiles(protocol, files, why); };
    ruleTerminal.receiveFiles = [this](TransferProtocol protocol, const QString& target,
                                       QString* why) {
        return receiveFiles(protocol, target, why);
    };
    ruleTerminal.stopRepeats = [this] {
        for (int i = 0; i < int(commandBar_->commands().size()); ++i)
            commandBar_->setRepeating(i, false);
    };
    ruleTerminal.other = [this](const QString& name, QString* why) {
        return host_.consoleByName(name, why);
    };
    rules_ = new TerminalRules(ruleTerminal, addStatusPanel("sbrTerminalRules"), this);
    connect(rules_, &TerminalRules::changed, this, &ConsoleWindow::storeExtras);
    // Set here for the actions made so far and again by addChannelActions, as the log and channel
    // actions come later.
    view_->setExtraActions(extraActions());
    connect(actions_, &ConsoleActions::viewOptionsChanged, this, &ConsoleWindow::setViewOptions);
    connect(actions_, &ConsoleActions::sendLineToggled, this, &ConsoleWindow::setSendLineShown);
    connect(actions_, &ConsoleActions::saveShownRequested, this,
            &TerminalWindow::saveShownRequested);
    // The other views break lines at the RX mode's line end: they follow a change of it.
    connect(modeLists_[1], &QComboBox::currentIndexChanged, this, [this](int rxMode) {
        renderer_.setOptions(viewOptions_, rxMode);
        log_->setViewOptions(viewOptions_, rxMode);
        scheduleRefresh();
    });

    outputPanel_ = addStatusPanel("sbrTerminalOutput");

    log_ = new TerminalLog(this);
    logActions_ = new LogActions(this);
    logPanel_ = addStatusPanel("sbrTerminalLog");
    addChannelActions(logActions_->actions());
    connect(logActions_->start(), &QAction::triggered, this, &ConsoleWindow::chooseLogFile);
    connect(logActions_->stop(), &QAction::triggered, this, &ConsoleWindow::stopLog);
    connect(logActions_, &LogActions::changed, this, &ConsoleWindow::storeExtras);
    // The log panel follows the log's size and shows why a failed log stopped.
    connect(log_, &TerminalLog::sizeChanged, this, &ConsoleWindow::showLogState);
    connect(log_, &TerminalLog::failed, this, &ConsoleWindow::logFailed);

    // Load: an empty buffer, and a first tick that shows it and stops the timer.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setObjectName(QStringLiteral("tmrRefresh"));
    refreshTimer_->setInterval(kRefreshIntervalMs);
    connect(refreshTimer_, &QTimer::timeout, this, &ConsoleWindow::refresh);
    refreshTimer_->start();

    // The window starts at its minimum size; placeWindow later gives it the size its record holds.
    const int minimumWidth = CeilPixelsX(kMinimumWidthTwips);
    const int minimumHeight = CeilPixelsY(kMinimumHeightTwips);
    resize(minimumWidth, minimumHeight);
    layoutConsole();
}

void ConsoleWindow::setDisplayBuffer(const QByteArray& text) {
    // Emptied (Clear Buffers): the raw bytes and the scrollback go with the text, for every
    // view.
    if (text.isEmpty()) {
        rawLog_.clear();
        lines_.clearAll();
        viewCurrent_ = false;
        view_->linesChanged(); // the view empties at once
        view_->followEnd();    // nothing left to hold on to
    }
    // Any new text resets the notes and unchangedLength_: with it at 0 below a non-zero
    // shownLength_, the next drawLines writes the view anew from the start.
    displayBuffer_ = text;
    noteRanges_.clear();
    unchangedLength_ = 0;
    scheduleRefresh();
}

QString ConsoleWindow::statusText() const {
    return statusPanel_->text();
}

void ConsoleWindow::setStatusText(const QString& text, const QString& toolTip) {
    statusPanel_->setText(text);
    statusPanel_->setToolTip(toolTip);
}

QString ConsoleWindow::statusReason() const {
    return reasonPanel_->text();
}

void ConsoleWindow::setStatusReason(const QString& reason) {
    if (reasonPanel_->text() == reason)
        return;
    reasonPanel_->setText(reason);
    reasonPanel_->setToolTip(reason);
    // An empty reason hides the panel.
    reasonPanel_->setVisible(!reason.isEmpty());
}

void ConsoleWindow::scheduleRefresh() {
    // Starting a running timer would restart its interval; a steady stream of changes must
    // still be shown every 20 ms.
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void ConsoleWindow::receiveBytes(const QByteArray& bytes) {
    // A transfer takes every byte while it runs: the console shows no protocol bytes.
    if (transfer_ && transfer_->isRunning()) {
        transfer_->feed(bytes);
        return;
    }
    // Only while ZMODEM offering is on and no question is pending: offeringZmodem_ stays set until
    // offerZmodem answers or a transfer ends, and meanwhile the detector is not fed.
    if (transferActions_->offersZmodem() && !offeringZmodem_) {
        if (const Zmodem::StartKind kind = zmodemStarts_.feed(bytes);
            kind != Zmodem::StartKind::None) {
            // Asked after the bytes are in: the question waits for the event loop.
            QTimer::singleShot(0, this, [this, kind] { offerZmodem(kind); });
            offeringZmodem_ = true;
        }
    }
    // One timestamp for every listener, so the raw log, the log file, bytesReceived and the plot
    // agree.
    const qint64 msecs = now();
    rawLog_.append(bytes, msecs, false);
    log_->received(bytes, msecs);
    emit bytesReceived(bytes, msecs);
    if (plotPane_)
        plotPane_->feed(bytes, msecs);
    qsizetype shortest = 0;
    // ReceiveBytes applies the RX mode to displayBuffer_ and reports whether it changed;
    // unchangedLength_ falls to `shortest`, so drawLines writes anew rather than appends when
    // bytes below shownLength_ changed.
    if (ReceiveBytes(bytes, previousByte_, modeLists_[1]->currentIndex(), displayBuffer_,
                     &shortest)) {
        unchangedLength_ = std::min(unchangedLength_, shortest);
        // A backspace may take a note's last bytes away: what stays of it stays a note.
        while (!noteRanges_.empty() && noteRanges_.back().second > shortest) {
            noteRanges_.back().second = shortest;
            if (noteRanges_.back().first >= shortest)
                noteRanges_.pop_back();
        }
        scheduleRefresh();
    } else if (!viewOptions_.isPlain()) {
        scheduleRefresh(); // bytes the plain view does not show (NUL) show in the others
    }
    // Last, so that a rule's mark line follows the bytes that fired it.
    rules_->received(bytes);
}

void ConsoleWindow::addNote(const QString& text) {
    // A note always starts a line of its own: a CR LF ends the text before it unless the buffer is
    // empty or already ends with one.
    if (!displayBuffer_.isEmpty() && !displayBuffer_.endsWith("\r\n"))
        displayBuffer_ += "\r\n";
    const qsizetype start = displayBuffer_.size();
    displayBuffer_ += ToCodePage(text) + "\r\n";
    // The range covers the note's bytes and its own CR LF, so all of it is drawn in the note
    // style; ranges are appended in buffer order, which insertShownText and the trimming in
    // receiveBytes rely on.
    noteRanges_.emplace_back(start, displayBuffer_.size());
    // The note also goes into the raw log, for the other views, and into the log file.
    rawLog_.addNote(text);
    log_->note(text);
    scheduleRefresh();
}

qint64 ConsoleWindow::now() const {
    // A set clock_ replaces the real time entirely.
    if (clock_)
        return clock_();
    // Local time, so that a time of day is the remainder of a day. Asking the calendar for it
    // on every read would cost the receive path dearly: the local time is taken once a minute
    // and the monotonic clock counts from there.
    static QElapsedTimer sinceBase;
    // Static, so every console window shares one base and one timer.
    static qint64 base = 0;
    if (!sinceBase.isValid() || sinceBase.elapsed() > 60000) {
        const QDateTime time = QDateTime::currentDateTime();
        // Milliseconds since the epoch plus the zone's offset, so at UTC+2 the value runs
        // 7,200,000 ms ahead of UTC and its remainder by a day is the local time of day; a change
        // of local time shows at the next rebase, within a minute.
        base = time.toMSecsSinceEpoch() + qint64(time.offsetFromUtc()) * 1000;
        sinceBase.start();
    }
    return base + sinceBase.elapsed();
}

void ConsoleWindow::echoSent(const QByteArray& sent, const QByteArray& echo) {
    // Without local echo the sent bytes reach neither the raw log nor the log file nor the view.
    if (!localEchoBox_->isChecked())
        return;
    const qint64 msecs = now();
    // The raw log marks the bytes as sent (true); the echo goes straight into displayBuffer_
    // without passing the RX mode.
    rawLog_.append(sent, msecs, true);
    log_->echoed(sent, msecs);
    displayBuffer_.append(echo);
    scheduleRefresh();
}

QByteArray ConsoleWindow::txLineEnd() const {
    QByteArray lineEnd;
    QByteArray echo;
    // Code 13, CR as Enter types it, goes through the TX mode; what that mode would send for it is
    // the line end, and its echo is dropped.
    ApplyTxMode(13, modeLists_[0]->currentIndex(), lineEnd, echo);
    return lineEnd;
}

bool ConsoleWindow::outputFull(qsizetype adding, QString* why) const {
    // Pending bytes plus the new ones are checked against a bound taken from the line's bytes per
    // second: with 900 pending, 200 more and a bound of 1,000 the output counts as full and why
    // reports the 900.
    const qint64 pending = pendingOutput();
    if (pending + adding <= PendingOutputBound(lineBytesPerSecond()))
        return false;
    if (why)
        *why = QStringLiteral("The output is full: %1 bytes are still waiting to go out.")
                   .arg(pending);
    return true;
}

bool ConsoleWindow::sendBytes(const QByteArray& bytes, QString* why) {
    // Nothing else may go out while a transfer owns the channel.
    if (transfer_ && transfer_->isRunning()) {
        if (why)
            *why = QStringLiteral("A file transfer is running.");
        return false;
    }
    // A refused send shows nothing: it must not look sent.
    if (outputFull(bytes.size(), why) || !sendData(bytes, why))
        return false;
    emit bytesSent(bytes, now());
    // The echo is what typing the same bytes would echo; a CR LF pair shows one line break.
    QByteArray echo;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // The LF of a CR LF pair is skipped, as the CR's own echo already breaks the line: sending
        // "ab\r\n" echoes what typing a, b and Enter would.
        if (bytes.at(i) == '\n' && i > 0 && bytes.at(i - 1) == '\r')
            continue;
        QByteArray ignored;
        QByteArray echoed;
        // Each byte goes through the TX mode as if typed; only its echo is kept, since the bytes
        // already went out as given.
        ApplyTxMode(static_cast<unsigned char>(bytes.at(i)), modeLists_[0]->currentIndex(),
                    ignored, echoed);
        echo += echoed;
    }
    echoSent(bytes, echo);
    return true;
}

void ConsoleWindow::setViewOptions(const ViewOptions& options) {
    // The checks are shown even when nothing changed, so a call from loadExtras or elsewhere
    // always leaves the menu matching.
    actions_->showViewOptions(options);
    if (options == viewOptions_)
        return;
    viewOptions_ = options;
    // The renderer and the log also need the RX mode for their line breaks; viewCurrent_ false
    // makes the next drawLines start over.
    renderer_.setOptions(options, modeLists_[1]->currentIndex());
    log_->setViewOptions(options, modeLists_[1]->currentIndex());
    viewCurrent_ = false;
    const QString description = DescribeViewOptions(options);
    // An empty description hides the view panel.
    viewPanel_->setText(description);
    viewPanel_->setVisible(!description.isEmpty());
    scheduleRefresh();
    storeExtras();
}

void ConsoleWindow::setScrollbackLines(qsizetype lines) {
    // As with the view, the menu shows the length first; an unchanged length ends there without
    // storing.
    displayActions_->showScrollback(lines);
    if (lines == lines_.historyCapacity())
        return;
    lines_.setHistoryCapacity(lines);
    view_->linesChanged();
    storeExtras();
}

void ConsoleWindow::setHighlightRules(const QList<HighlightRule>& rules) {
    highlightRules_ = rules;
    // No highlighter for no rules, so decorateLine returns at once when no find is open either.
    highlighter_ = rules.isEmpty() ? nullptr : std::make_unique<Highlighter>(rules);
    view_->viewport()->update();
    storeExtras();
}

void ConsoleWindow::decorateLine(qint64 line, const QString& text,
                                 std::vector<LineDecoration>& decorations) {
    Q_UNUSED(line);
    LineMatcher* matcher = findBar_->matcher();
    // With neither, the line goes without a code-page conversion.
    if (!highlighter_ && !matcher)
        return;
    // Both run on the line's bytes in the code page: one byte for each character shown.
    const QByteArray bytes = ToCodePage(text);
    if (highlighter_) {
        for (const HighlightRange& range : highlighter_->apply(bytes))
            decorations.push_back({int(range.start), int(range.length), QColor(), range.color});
    }
    if (matcher) {
        // Matches are added after the highlights, in black on orange, the callback returning true
        // each time.
        matcher->forEachMatch(bytes, [&](qsizetype start, qsizetype length) {
            decorations.push_back({int(start), int(length), QColor(Qt::black),
                                   QColor(255, 165, 80)});
            return true;
        });
    }
}

void ConsoleWindow::setConsoleFont(const QFont& font) {
    view_->setConsoleFont(font);
    storeExtras();
}

void ConsoleWindow::chooseFont() {
    bool ok = false;
    // Only monospaced fonts are offered; a cancelled dialog changes nothing.
    const QFont font = QFontDialog::getFont(&ok, view_->consoleFont(), this,
                                            QStringLiteral("Console font"),
                                            QFontDialog::MonospacedFonts);
    if (ok)
        setConsoleFont(font);
}

void ConsoleWindow::editHighlightRules() {
    HighlightRulesDialog dialog(highlightRules_, this);
    if (dialog.exec() == QDialog::Accepted)
        setHighlightRules(dialog.rules());
}

void ConsoleWindow::showFollowState(bool following, qint64 newLines) {
    // The hint goes with the panel: a hidden panel says nothing to a screen reader.
    if (following || newLines == 0) {
        newLinesPanel_->hide();
        newLinesPanel_->setToolTip(QString());
        newLinesPanel_->setText(QString());
        return;
    }
    newLinesPanel_->setToolTip(QStringLiteral("Click or press End to follow the new lines"));
    // The count uses English grouping, so 1234 reads "1,234 new lines" and 1 reads "1 new line";
    // the accessible name repeats the text.
    newLinesPanel_->setText(QStringLiteral("%1 new %2")
                                .arg(QLocale(QLocale::English).toString(qlonglong(newLines)),
                                     newLines == 1 ? QStringLiteral("line")
                                                   : QStringLiteral("lines")));
    newLinesPanel_->setAccessibleName(newLinesPanel_->text());
    newLinesPanel_->show();
}

TransferSession* ConsoleWindow::transfer() const {
    return transfer_;
}

void ConsoleWindow::chooseFilesToSend(TransferProtocol protocol) {
    const QString title = QStringLiteral("Send with %1").arg(ProtocolName(protocol));
    QStringList paths;
    // XMODEM carries one file, so only one is asked for; the other protocols take several.
    if (protocol == TransferProtocol::Xmodem) {
        const QString path = Prompts().getOpenFileName(this, title, QString());
        if (!path.isEmpty())
            paths << path;
    } else {
        paths = Prompts().getOpenFileNames(this, title, QString());
    }
    if (!paths.isEmpty())
        sendFiles(protocol, paths);
}

void ConsoleWindow::chooseWhereToReceive(TransferProtocol protocol) {
    const QString title = QStringLiteral("Receive with %1").arg(ProtocolName(protocol));
    QString target;
    if (protocol == TransferProtocol::Xmodem) {
        // XMODEM writes one file, replacing an existing one only after MayReplaceFile agrees; the
        // other protocols receive into a folder.
        target = Prompts().getSaveFileName(this, title, QString());
        if (target.isEmpty() || !MayReplaceFile(this, target, title))
            return;
    } else {
        target = Prompts().getExistingDirectory(this, title, QString());
        if (target.isEmpty())
            return;
    }
    receiveFiles(protocol, target);
}

namespace {

// A refusal goes to `why` when the caller takes it, else to a message box.
bool Refuse(QWidget* parent, const QString& reason, const QString& title, QString* why) {
    if (why)
        *why = reason;
    else
        Prompts().message(parent, reason, title, UserPrompts::Icon::Exclamation);
    return false;
}

} // namespace

bool ConsoleWindow::sendFiles(TransferProtocol protocol, const QStringList& paths,
                              QString* why) {
    const QString title = QStringLiteral("Send with %1").arg(ProtocolName(protocol));
    // An empty list, or for XMODEM any count but one, is refused before a file is opened.
    if (paths.isEmpty() || (protocol == TransferProtocol::Xmodem && paths.size() != 1)) {
        return Refuse(this,
                      protocol == TransferProtocol::Xmodem
                          ? QStringLiteral("XMODEM sends exactly one file.")
                          : QStringLiteral("No file to send."),
                      title, why);
    }
    std::vector<TransferSource> sources;
    // Every file is opened as a source first; the first that fails refuses the whole send, so
    // nothing starts with part of the list.
    for (const QString& path : paths) {
        QString error;
        std::optional<TransferSource> source = FileSource(path, &error);
        if (!source) {
            return Refuse(this,
                          QStringLiteral("%1 cannot be sent: %2")
                              .arg(QDir::toNativeSeparators(path), error),
                          title, why);
        }
        sources.push_back(std::move(*source));
    }
    // The sender gets the 1K block choice from the transfer menu.
    return startTransfer(protocol, TransferDirection::Send,
                         MakeSender(protocol, std::move(sources), transferActions_->oneKBlocks()),
                         paths, nullptr, why);
}

bool ConsoleWindow::receiveFiles(TransferProtocol protocol, const QString& target,
                                 QString* why) {
    // A caller that takes the reason runs unattended (a rule, a script): nobody agreed to
    // replace the one file XMODEM writes.
    if (why && protocol == TransferProtocol::Xmodem && QFileInfo::exists(target)) {
        *why = QStringLiteral("%1 is there; XMODEM receives only into a new file.")
                   .arg(QDir::toNativeSeparators(target));
        return false;
    }
    // The receiver writes into received's sink; received goes into the session after the engine is
    // made from it.
    std::unique_ptr<ReceivedFiles> received = protocol == TransferProtocol::Xmodem
                                                  ? ReceivedFiles::IntoFile(target)
                                                  : ReceivedFiles::IntoFolder(target);
    std::unique_ptr<TransferEngine> engine = MakeReceiver(protocol, received->sink());
    return startTransfer(protocol, TransferDirection::Receive, std::move(engine), QStringList(),
                         std::move(received), why);
}

bool ConsoleWindow::startTransfer(TransferProtocol protocol, TransferDirection direction,
                                  std::unique_ptr<TransferEngine> engine,
                                  const QStringList& files,
                                  std::unique_ptr<ReceivedFiles> received, QString* why) {
    const QString title = QStringLiteral("%1 %2").arg(
        ProtocolName(protocol),
        direction == TransferDirection::Send ? QStringLiteral("send") : QStringLiteral("receive"));
    // The channel's refusal comes first; a running session is named only when the channel has
    // none.
    QString refusal = transferRefusal();
    if (refusal.isEmpty() && transfer_ && transfer_->isRunning())
        refusal = QStringLiteral("A file transfer is running already.");
    if (!refusal.isEmpty())
        return Refuse(this, refusal, title, why);
    // A previous, finished session is deleted from the event loop, not at once.
    if (transfer_)
        transfer_->deleteLater();
    // What the console has not shown yet is shown before the transfer takes the channel.
    refresh();
    transfer_ = new TransferSession(*this, protocol, direction, std::move(engine), files,
                                    std::move(received));
    // When the session ends its summary becomes a note, and the ZMODEM detector starts afresh so
    // the next start can be offered.
    connect(transfer_, &TransferSession::ended, this,
            [this](bool, const QString& summary) {
                addNote(summary);
                zmodemStarts_.reset();
                offeringZmodem_ = false;
                if (transfer_)
                    transfer_->deleteLater();
            });
    transfer_->start();
    return true;
}

void ConsoleWindow::offerZmodem(Zmodem::StartKind kind) {
    const bool deviceSends = kind == Zmodem::StartKind::DeviceSends;
    const QString title = QStringLiteral("ZMODEM");
    // A transfer already running gets no question; the detector and offeringZmodem_ stay as they
    // are until it ends.
    if (transfer_ && transfer_->isRunning())
        return;
    const bool accepted = Prompts().askYesNo(
        this,
        deviceSends ? QStringLiteral("The device is sending files with ZMODEM. Receive them?")
                    : QStringLiteral("The device is waiting for files with ZMODEM. Send some?"),
        title);
    // A yes leads to the same file or folder choice as the menus, where a cancel starts nothing.
    if (accepted) {
        if (deviceSends)
            chooseWhereToReceive(TransferProtocol::Zmodem);
        else
            chooseFilesToSend(TransferProtocol::Zmodem);
    }
    zmodemStarts_.reset();
    // A declined or cancelled offer clears the flag, so a later start is offered again; a started
    // transfer keeps it set until the transfer ends.
    offeringZmodem_ = transfer_ && transfer_->isRunning();
}

void ConsoleWindow::setPlotShown(bool shown) {
    // The check is set with its signals blocked, so toggled does not call back in here.
    if (plotAction_->isChecked() != shown) {
        const QSignalBlocker blocker(plotAction_);
        plotAction_->setChecked(shown);
    }
    // Nothing more when the pane is already in the asked state.
    if (shown == (plotPane_ != nullptr))
        return;
    if (shown) {
        plotPane_ = new PlotPane(this);
        // A new pane takes the settings kept from the record or from the last pane.
        plotPane_->applySettings(PlotExtrasFromJson(plotExtras_));
        connect(plotPane_, &PlotPane::settingsChanged, this, &ConsoleWindow::storeExtras);
        plotPane_->show();
    } else {
        // The rows go with the pane; its settings stay for the next time.
        QJsonObject kept;
        // Only the plot's keys are written into kept, which then replaces plotExtras_.
        AddPlotExtras(plotPane_->settings(), kept);
        plotExtras_ = kept;
        delete plotPane_;
        plotPane_ = nullptr;
    }
    // The layout gives the pane its room beside the console, or gives it back.
    layoutConsole();
    storeExtras();
}

void ConsoleWindow::setSendLineShown(bool shown) {
    // The menu check follows first; the layout changes only when the visibility does.
    actions_->showSendLine(shown);
    if (sendLine_->isVisible() != shown) {
        sendLine_->setVisible(shown);
        layoutConsole();
    }
    // Focus moves to the line only when it is shown by hand, not while loadExtras restores it.
    if (shown && !loadingExtras_)
        sendLine_->edit()->setFocus();
    storeExtras();
}

QList<QAction*> ConsoleWindow::extraActions() const {
    // The context menu's order: view actions, display actions, the rules and plot checks, the
    // command bar's, transfer, then channel actions.
    return actions_->actions() + displayActions_->actions() +
           QList<QAction*>{rules_->action(), plotAction_} + commandBar_->menuActions() +
           transferActions_->actions() + channelActions_;
}

void ConsoleWindow::addChannelActions(const QList<QAction*>& actions) {
    // A separator leads each set of channel actions; the view's menu is rebuilt with them.
    auto* line = new QAction(this);
    line->setSeparator(true);
    channelActions_.append(line);
    channelActions_.append(actions);
    view_->setExtraActions(extraActions());
}

QLabel* ConsoleWindow::addStatusPanel(const char* objectName) {
    // Panels start hidden; the code that fills each one shows it.
    auto* panel = new QLabel(statusBar_);
    panel->setObjectName(QLatin1String(objectName));
    panel->hide();
    statusBar_->addWidget(panel);
    return panel;
}

QString ConsoleWindow::shownText() const {
    return lines_.liveText();
}

void ConsoleWindow::loadExtras() {
    const QJsonObject json = host_.terminalExtras(tag_);
    const ConsoleExtrasSettings settings = ExtrasFromJson(json);
    // loadingExtras_ keeps storeExtras from writing back a half-loaded state while each setter
    // below runs; the send line's mode, line end and history are set before it is shown.
    loadingExtras_ = true;
    readChannelExtras(json);
    logActions_->showSettings(LogExtrasFromJson(json));
    sendLine_->setMode(settings.sendMode);
    sendLine_->setAppendsLineEnd(settings.sendLineEnd);
    sendLine_->setHistory(settings.sendHistory);
    setSendLineShown(settings.sendLineShown);
    commandBar_->setCommands(settings.commands);
    commandBar_->setShown(settings.commandBarShown);
    setViewOptions(settings.view);
    setScrollbackLines(settings.scrollbackLines);
    // The font is set only with a family, at the stored size or else the default font's size;
    // setting it on the view directly stores nothing.
    if (!settings.fontFamily.isEmpty()) {
        QFont font = ConsoleView::DefaultFont();
        font.setFamily(settings.fontFamily);
        if (settings.fontSize > 0)
            font.setPointSizeF(settings.fontSize);
        view_->setConsoleFont(font);
    }
    setHighlightRules(settings.highlightRules);
    transferActions_->showChoices(settings.xmodemOneK, settings.offerZmodem);
    rules_->setRules(settings.rules, settings.rulesOff);
    // The whole object is kept, as PlotExtrasFromJson reads the plot's own keys from it.
    plotExtras_ = json;
    setPlotShown(PlotExtrasFromJson(json).shown);
    loadingExtras_ = false;
}

void ConsoleWindow::storeExtras() {
    if (loadingExtras_)
        return;
    ConsoleExtrasSettings settings;
    settings.view = viewOptions_;
    // isVisibleTo rather than isVisible, so a window not on screen still records the line as
    // shown.
    settings.sendLineShown = sendLine_->isVisibleTo(this);
    settings.sendMode = sendLine_->mode();
    settings.sendLineEnd = sendLine_->appendsLineEnd();
    settings.sendHistory = sendLine_->history();
    settings.commands = commandBar_->commands();
    settings.commandBarShown = commandBar_->isShown();
    settings.scrollbackLines = lines_.historyCapacity();
    const QFont font = view_->consoleFont();
    // A font equal to the default stores no family, so no font key is written for it.
    if (font != ConsoleView::DefaultFont()) {
        settings.fontFamily = font.family();
        settings.fontSize = font.pointSizeF();
    }
    settings.highlightRules = highlightRules_;
    settings.xmodemOneK = transferActions_->oneKBlocks();
    settings.offerZmodem = transferActions_->offersZmodem();
    settings.rules = rules_->rules();
    settings.rulesOff = rules_->isOff();
    QJsonObject json = ExtrasToJson(settings);
    AddLogExtras(logActions_->settings(), json);
    // Without a pane the kept plot settings are stored, with shown false; the log, plot and
    // channel keys join the same object.
    PlotPaneSettings plot = plotPane_ ? plotPane_->settings() : PlotExtrasFromJson(plotExtras_);
    plot.shown = plotPane_ != nullptr;
    AddPlotExtras(plot, json);
    writeChannelExtras(json);
    host_.storeTerminalExtras(tag_, json);
}

bool ConsoleWindow::startLog(const QString& path) {
    // The append setting decides whether the file is extended or emptied.
    return startLog(path, logActions_->settings().append);
}

bool ConsoleWindow::startLog(const QString& path, bool append, QString* why) {
    const LogSettings settings = logActions_->settings();
    // The log writes as the console shows, so it takes the view options and RX mode before it
    // starts.
    log_->setViewOptions(viewOptions_, modeLists_[1]->currentIndex());
    QString error;
    if (!log_->start(path, settings.format, append, &error)) {
        // On failure the panel is updated first, then the refusal goes to why or a message.
        showLogState();
        return Refuse(this,
                      QStringLiteral("The log file %1 cannot be opened: %2")
                          .arg(QDir::toNativeSeparators(path), error),
                      QStringLiteral("Log"), why);
    }
    // The path is remembered and stored, for appending and for a start on open.
    logActions_->setLastPath(path);
    storeExtras();
    showLogState();
    return true;
}

void ConsoleWindow::stopLog() {
    log_->stop();
    showLogState();
}

void ConsoleWindow::chooseLogFile() {
    const LogSettings settings = logActions_->settings();
    QString initial = settings.lastPath;
    // Appending to a remembered file suggests that file; otherwise a new name in the logs folder,
    // which is made first.
    if (!settings.append || initial.isEmpty()) {
        CreateFolderPath(LogFolder());
        initial = DefaultLogPath(LogFolder(), windowTitle(), QDateTime::currentDateTime());
    }
    const QString path =
        Prompts().getSaveFileName(this, QStringLiteral("Log to file"), initial);
    if (path.isEmpty())
        return;
    // No answer from AppendToChosenLog starts nothing; otherwise it says whether to append to the
    // chosen file.
    const std::optional<bool> append = AppendToChosenLog(this, path, settings.append);
    if (append)
        startLog(path, *append);
}

// A terminal set to log whenever it opens starts a new file in the logs folder, or goes on
// with its last file when it appends.
void ConsoleWindow::startLogOnOpen() {
    const LogSettings settings = logActions_->settings();
    if (!settings.startOnOpen)
        return;
    if (settings.append && !settings.lastPath.isEmpty()) {
        startLog(settings.lastPath);
        return;
    }
    CreateFolderPath(LogFolder());
    // The name is new unless the terminal opened within the same second before: then that
    // log goes on rather than being emptied.
    startLog(DefaultLogPath(LogFolder(), windowTitle(), QDateTime::currentDateTime()), true);
}

void ConsoleWindow::showLogState() {
    logActions_->showRunning(log_->isOn());
    if (!log_->isOn()) {
        // A stopped log hides the panel, except a "Log stopped" message from logFailed, which
        // stays until a log runs again.
        if (!logPanel_->text().startsWith(QStringLiteral("Log stopped")))
            logPanel_->hide();
        return;
    }
    // Name and size, such as "Log: com1.log, 1.5 KiB" for 1,536 bytes; the tooltip holds the full
    // path.
    logPanel_->setText(QStringLiteral("Log: %1, %2")
                           .arg(QFileInfo(log_->path()).fileName(),
                                QLocale::c().formattedDataSize(log_->size(), 1)));
    logPanel_->setToolTip(QDir::toNativeSeparators(log_->path()));
    logPanel_->show();
}

void ConsoleWindow::logFailed(const QString& reason) {
    logPanel_->setText(QStringLiteral("Log stopped: ") + reason);
    logPanel_->show();
    logActions_->showRunning(false);
    // The message box comes last, after the panel and the menu show the stop.
    Prompts().message(this,
                      QStringLiteral("Logging to %1 stopped: %2")
                          .arg(QDir::toNativeSeparators(log_->path()), reason),
                      QStringLiteral("Log"), UserPrompts::Icon::Exclamation);
}

void ConsoleWindow::typeKey(int keyCode) {
    // Keys typed while a transfer runs would break its protocol.
    if (transfer_ && transfer_->isRunning())
        return;
    QByteArray textToSend;
    QByteArray echoText;
    // A key the TX mode does not turn into bytes is ignored.
    if (!ApplyTxMode(keyCode, modeLists_[0]->currentIndex(), textToSend, echoText))
        return;
    // Keys typed while the channel holds as much output as it may are not sent and not echoed;
    // the status bar counts them until a key goes out again.
    QString why;
    if (outputFull(textToSend.size(), &why)) {
        ++refusedKeys_;
        // The third refused key reads "Output full: 3 typed keys not sent"; the reason goes to the
        // tooltip and the accessible description.
        const QString note =
            QStringLiteral("Output full: %1 typed %2 not sent")
                .arg(refusedKeys_)
                .arg(refusedKeys_ == 1 ? QStringLiteral("key") : QStringLiteral("keys"));
        outputPanel_->setText(note);
        outputPanel_->setToolTip(why);
        outputPanel_->setAccessibleDescription(why);
        outputPanel_->show();
        return;
    }
    // A typed key that the channel refuses otherwise (a closed port) is dropped quietly.
    if (sendData(textToSend)) {
        emit bytesSent(textToSend, now());
        // The count and its panel clear with the first key that goes out.
        if (refusedKeys_ > 0) {
            refusedKeys_ = 0;
            outputPanel_->hide();
        }
    }
    echoSent(textToSend, echoText);
}

void ConsoleWindow::dropFiles(const QStringList& paths) {
    // Only one file may be dropped; what is done with it is left to whoever takes fileDropped.
    if (paths.size() > 1) {
        Prompts().message(this, QStringLiteral("Cannot send more than one file."),
                          QStringLiteral("Send File"), UserPrompts::Icon::Information);
        return;
    }
    emit fileDropped(paths.first());
}

void ConsoleWindow::clearView() {
    // Only the view empties: displayBuffer_ stays, and with viewCurrent_ false the next refresh
    // draws it all again.
    lines_.clear();
    viewCurrent_ = false;
    renderer_.reset();
    view_->linesChanged();
}

void ConsoleWindow::showInViewOnly(const QByteArray& bytes) {
    // The bytes are shown without entering the buffer or the logs; the next full redraw replaces
    // them.
    lines_.clear();
    lines_.insert(ConsoleViewText(bytes), QTextCharFormat());
    viewCurrent_ = false;
    renderer_.reset();
    view_->linesChanged();
}

void ConsoleWindow::dropShownFront(const QByteArray& before, qsizetype dropped) {
    // The view already shows the kept bytes: when the cut part ends with a whole line (CR LF),
    // its lines leave the view's front (into the scrollback when there is one), and what stays
    // is kept as drawn. Otherwise the view is written anew.
    const QByteArrayView cut(before.constData(), std::min(dropped, shownLength_));
    // current: the view holds exactly the buffer's first shownLength_ bytes.
    const bool current = viewCurrent_ && unchangedLength_ == shownLength_;
    int lines = 0;
    qsizetype lastBreak = -1;
    // lines counts the CR LF pairs in the cut and lastBreak is just past the last: for "ab\r\ncd"
    // they are 1 and 4, so with a scrollback one line retires and "cd" follows it as a history
    // line of its own.
    for (qsizetype at = FindCrLf(cut); at >= 0; at = FindCrLf(cut, at + 2)) {
        ++lines;
        lastBreak = at + 2;
    }
    // A cut past what is shown, or one ending inside a line, leaves the view to be written anew.
    if (!current || dropped > shownLength_ || !cut.endsWith("\r\n")) {
        if (current && lines_.historyCapacity() > 0) {
            // The whole lines go to the scrollback, and the part of the line that was cut.
            lines_.retire(lines, cut);
            const QByteArray head = before.mid(std::max<qsizetype>(lastBreak, 0),
                                               cut.size() - std::max<qsizetype>(lastBreak, 0));
            if (!head.isEmpty())
                lines_.addHistory(ConsoleViewText(head, false) + u'\n');
        }
        viewCurrent_ = false;
        return;
    }
    // A cut of whole lines: they leave the view's front and the kept bytes stay drawn, shifted
    // down by dropped.
    lines_.retire(lines, cut);
    shownLength_ -= dropped;
    unchangedLength_ = shownLength_;
}

void ConsoleWindow::insertShownText(qsizetype from) {
    const auto insert = [&](qsizetype start, qsizetype end, const QTextCharFormat& format) {
        if (end <= start)
            return;
        // afterCr tells ConsoleViewText that the byte before the slice was a CR, so an LF opening
        // the slice does not break a second line.
        const bool afterCr = start > 0 && displayBuffer_.at(start - 1) == '\r';
        lines_.insert(
            ConsoleViewText(QByteArrayView(displayBuffer_).sliced(start, end - start), afterCr),
            format);
    };
    const QTextCharFormat plain;
    const QTextCharFormat note = NoteFormat();
    qsizetype at = from;
    // From 5 with a note over 8 to 12, bytes 5 to 8 go in plain, 8 to 12 as a note and the rest
    // plain; a note starting before `from` is drawn from `from`.
    for (const auto& [start, end] : noteRanges_) {
        if (end <= at)
            continue;
        insert(at, start, plain);
        insert(std::max(at, start), end, note);
        at = end;
    }
    insert(at, displayBuffer_.size(), plain);
}

void ConsoleWindow::drawLines() {
    // Views other than the plain one are rendered from rawLog_ by renderer_.
    if (!viewOptions_.isPlain()) {
        renderer_.update(lines_, rawLog_);
        return;
    }
    const qsizetype size = displayBuffer_.size();
    // Appending is enough only while the view matches the buffer and nothing before its end
    // changed; anything else writes all lines again.
    if (viewCurrent_ && unchangedLength_ == shownLength_ && size >= shownLength_) {
        // Only appended since the last tick: add the new part at the end.
        if (size > shownLength_)
            insertShownText(shownLength_);
    } else {
        lines_.clear();
        insertShownText(0);
    }
    shownLength_ = size;
    unchangedLength_ = size;
    viewCurrent_ = true;
}

qsizetype ConsoleWindow::retireUndrawn() {
    // Only the plain view, drawn and matching the buffer, takes this path; otherwise 0 leaves the
    // cut to refresh.
    if (!viewOptions_.isPlain() || !viewCurrent_ || unchangedLength_ != shownLength_ ||
        displayBuffer_.size() < shownLength_)
        return 0;
    // The bytes are removed only at the end, after the view and the history have used them; a cut
    // within what is shown, or not ending a line, is left to dropShownFront.
    const qsizetype dropped = DisplayBufferCut(displayBuffer_);
    const QByteArrayView cut(displayBuffer_.constData(), dropped);
    if (dropped <= shownLength_ || !cut.endsWith("\r\n"))
        return 0;
    // The line being written ends first; what follows it up to the cut is whole lines.
    const qsizetype lineBreak = FindCrLf(cut, std::max<qsizetype>(0, shownLength_ - 1));
    if (lineBreak < 0)
        return 0;
    const qsizetype lineEnd = lineBreak + 2;
    for (const auto& [start, end] : noteRanges_) {
        if (end > shownLength_ && start < dropped)
            return 0; // notes are drawn as such first
    }
    // The rest of the line being drawn goes into the view first, so it retires whole with the
    // others.
    if (lineEnd > shownLength_) {
        const bool afterCr = shownLength_ > 0 && displayBuffer_.at(shownLength_ - 1) == '\r';
        lines_.insert(ConsoleViewText(cut.sliced(shownLength_, lineEnd - shownLength_), afterCr),
                      QTextCharFormat());
    }
    int lines = 0;
    // Lines up to lineEnd are in the view and retire from it; the bytes after them go straight
    // into the history as lines.
    for (qsizetype at = FindCrLf(cut); at >= 0 && at < lineEnd; at = FindCrLf(cut, at + 2))
        ++lines;
    lines_.retire(lines, cut);
    lines_.addHistoryLines(cut.sliced(lineEnd));
    displayBuffer_.remove(0, dropped);
    // Nothing of the new buffer is shown yet, so the next drawLines appends it from byte 0.
    shownLength_ = 0;
    unchangedLength_ = 0;
    dropNoteRanges(dropped);
    return dropped;
}

void ConsoleWindow::dropNoteRanges(qsizetype dropped) {
    // Ranges move left by dropped; one the cut reaches into starts at 0 and one it takes whole
    // goes: with 10 dropped, 5 to 20 becomes 0 to 10 and 3 to 8 is gone.
    std::vector<std::pair<qsizetype, qsizetype>> kept;
    for (const auto& [start, end] : noteRanges_) {
        if (end > dropped)
            kept.emplace_back(std::max<qsizetype>(0, start - dropped), end - dropped);
    }
    noteRanges_ = std::move(kept);
}

void ConsoleWindow::refresh() {
    // With a scrollback everything is drawn before the buffers drop their oldest bytes, so
    // that the lines they held go on into it; lines that the cut takes before they were drawn
    // go into it as they are.
    const bool keepsHistory = lines_.historyCapacity() > 0;
    // When retireUndrawn cut the buffer, the usual cut is skipped this tick.
    const bool cut = keepsHistory && retireUndrawn() > 0;
    if (keepsHistory)
        drawLines();
    // A copy from before the cut, for dropShownFront to read the dropped bytes.
    const QByteArray before = displayBuffer_;
    if (const qsizetype dropped = cut ? 0 : CutDisplayBuffer(displayBuffer_); dropped > 0) {
        if (viewOptions_.isPlain())
            dropShownFront(before, dropped);
        else
            viewCurrent_ = false;
        dropNoteRanges(dropped);
    }
    // The raw log trims itself on each tick as well.
    rawLog_.cut();
    // A console that nobody can see (covered by other windows, minimised) keeps its buffer and
    // is drawn when it shows again: with many terminals, drawing what no one sees would hold
    // up those in view.
    if (view_->visibleRegion().isEmpty() && !keepsHistory) {
        viewCurrent_ = false;
        viewBehind_ = true;
        refreshTimer_->stop();
        return;
    }
    viewBehind_ = false;
    drawLines();
    view_->linesChanged();
    findBar_->linesChanged();
    // The timer stops after each tick and the next change restarts it, so an idle console does not
    // tick.
    refreshTimer_->stop();
}

void ConsoleWindow::fillModeList(QComboBox* list) {
    // Signals blocked, so filling the list does not run the mode handlers; index -1 leaves no mode
    // chosen.
    const QSignalBlocker blocker(list);
    list->clear();
    list->addItems(LineEndModeTexts());
    list->setCurrentIndex(-1);
}

void ConsoleWindow::selectEntry(QComboBox* list, const QString& text) {
    // An exact, case-sensitive match; none gives -1, which clears the choice.
    list->setCurrentIndex(list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

QString ConsoleWindow::entryText(const QComboBox* list) {
    // The chosen entry, not what an editable list's box holds while the user types.
    return list->currentIndex() < 0 ? QString() : list->itemText(list->currentIndex());
}

void ConsoleWindow::placeInFrame(QWidget* control, int left, int top, int width, int height) {
    // Control places are given in twips within the frame and turned into pixels here.
    control->setGeometry(TwipsToPixels({double(left), double(top), double(width), double(height)}));
}

void ConsoleWindow::fitSettingsText() {
    // The panel's places in twips were drawn for a narrow 8-point dialog font; a desktop's
    // usual font is wider and would cut the texts. The panel's text is made smaller, down to
    // a readable limit, until every label fits its place and every list and check box fits
    // its text within the frame's reach in the smallest window (its width less the window's
    // and the frame's borders); those then grow to the right as far as their text needs.
    constexpr qreal kSmallestPointSize = 7.0;
    constexpr qreal kPointStep = 0.25;
    // The frame's width in the smallest window: the minimum less the left margin on both sides and
    // 200 more twips.
    constexpr int kFrameReachTwips = kMinimumWidthTwips - 2 * kFrameLeftTwips - 200;
    const int reach = TwipsToPixelsX(kFrameReachTwips);
    QList<QWidget*> growing;
    for (QWidget* control : settingsFrame_->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(control) || qobject_cast<QCheckBox*>(control))
            growing.append(control);
    }
    const QList<QLabel*> labels = settingsFrame_->findChildren<QLabel*>();
    auto allFit = [&] {
        return std::all_of(labels.cbegin(), labels.cend(),
                           [](const QLabel* label) {
                               return label->sizeHint().width() <= label->width();
                           }) &&
               std::all_of(growing.cbegin(), growing.cend(), [reach](const QWidget* control) {
                   return control->x() + control->sizeHint().width() <= reach;
               });
    };
    QFont font = settingsFrame_->font();
    // Steps of a quarter point: from 9 pt at most eight steps reach 7 pt, and the loop ends as
    // soon as all fits.
    while (!allFit() && font.pointSizeF() - kPointStep >= kSmallestPointSize) {
        font.setPointSizeF(font.pointSizeF() - kPointStep);
        settingsFrame_->setFont(font);
    }
    for (QWidget* control : growing) {
        // Each list and check box grows to its wanted width but not beyond the reach, and never
        // shrinks.
        const int wanted = std::min(control->sizeHint().width(), reach - control->x());
        if (wanted > control->width())
            control->resize(wanted, control->height());
    }
    // The status text is as long as the panel is wide (a serial port's settings, both modes
    // and the open state); it uses the same size so that its end stays readable.
    statusBar_->setFont(font);
}

QMdiSubWindow* ConsoleWindow::subWindow() const {
    return qobject_cast<QMdiSubWindow*>(parentWidget());
}

void ConsoleWindow::watchSubWindow() {
    QMdiSubWindow* sub = subWindow();
    // Watched once per sub-window; the MDI frame gets the same minimum as the window.
    if (!sub || sub == watchedSubWindow_)
        return;
    watchedSubWindow_ = sub;
    sub->installEventFilter(this);
    sub->setMinimumSize(CeilPixelsX(kMinimumWidthTwips), CeilPixelsY(kMinimumHeightTwips));
}

void ConsoleWindow::placeWindow(double top, double left, double width, double height, int state) {
    watchSubWindow();
    QMdiSubWindow* sub = subWindow();
    if (!sub)
        return;
    // Normal first, so the geometry applies to the normal state; the recorded state comes after.
    sub->showNormal();
    // A hand-edited record may hold any number; beyond this no screen reaches.
    constexpr double kFarTwips = 10000000.0;
    // Left and top at least 0, width and height at least the minimum, all at most kFarTwips.
    placedTwips_.left = std::clamp(left, 0.0, kFarTwips);
    placedTwips_.top = std::clamp(top, 0.0, kFarTwips);
    placedTwips_.width = std::clamp(width, double(kMinimumWidthTwips), kFarTwips);
    placedTwips_.height = std::clamp(height, double(kMinimumHeightTwips), kFarTwips);
    int x = TwipsToPixelsX(placedTwips_.left);
    int y = TwipsToPixelsY(placedTwips_.top);
    // The pixel sizes get the minimum again, in case the twips round to less.
    int w = std::max(TwipsToPixelsX(placedTwips_.width), CeilPixelsX(kMinimumWidthTwips));
    int h = std::max(TwipsToPixelsY(placedTwips_.height), CeilPixelsY(kMinimumHeightTwips));
    // A record from a larger main window or a hand edit may lie beyond the MDI area: such a
    // window comes to the top left corner, no larger than the area (or its minimum), and that
    // corrected place is what its record keeps.
    const QMdiArea* area = sub->mdiArea();
    if (area && area->isVisible()) {
        const QRect reach = area->viewport()->rect();
        const int titleHeight = TwipsToPixelsY(kTitleBarTwips);
        const int grabWidth = TwipsToPixelsX(kGrabWidthTwips);
        if (w > reach.width()) {
            w = std::max(reach.width(), CeilPixelsX(kMinimumWidthTwips));
            placedTwips_.width = PixelsToTwipsX(w);
        }
        if (h > reach.height()) {
            h = std::max(reach.height(), CeilPixelsY(kMinimumHeightTwips));
            placedTwips_.height = PixelsToTwipsY(h);
        }
        // overlap is how much of the window lies across the area: with an area 800 wide, x 780 and
        // w 400 it is 20, and with a grab width of 50 the window goes to the corner.
        const int overlap = std::min(x + w, reach.right() + 1) - std::max(x, reach.left());
        if (y + titleHeight > reach.bottom() + 1 || overlap < std::min(w, grabWidth)) {
            x = 0;
            y = 0;
            placedTwips_.left = 0;
            placedTwips_.top = 0;
        }
    }
    sub->setGeometry(x, y, w, h);
    // placedGeometry_ records the place as set, so geometryFields can tell which sides the user
    // moved.
    normalGeometry_ = sub->geometry();
    placedGeometry_ = normalGeometry_;
    // State 1 is minimised, 2 maximised; anything else stays normal.
    if (state == 1)
        sub->showMinimized();
    else if (state == 2)
        sub->showMaximized();
}

QStringList TerminalRecordFields(const TerminalHost& host, const QString& key, RecordKind kind) {
    const QString record = host.terminalRecord(key);
    // A record of another kind yields no fields.
    return KindOfRecord(record) == kind ? SplitRecord(record) : QStringList();
}

void ConsoleWindow::openFromRecord(const QStringList& fields) {
    QMdiSubWindow* sub = host_.addTerminalWindow(this);
    // Field 1 is the title.
    setWindowTitle(fields.at(1));
    sub->show();
    // The record's settings load before the text is fitted and the extras read; the log starts
    // once they exist, and the window is placed last.
    loadRecord(fields);
    fitSettingsText();
    loadExtras();
    startLogOnOpen();
    if (QMdiArea* area = sub->mdiArea())
        area->setActiveSubWindow(sub);
    // Every record ends with top, left, width, height and window state.
    const int top = int(fields.size()) - 5;
    // -1 stands for an unreadable place and 0 for the state; placeWindow clamps -1 up to 0 or the
    // minimum.
    placeWindow(RecordNumber(fields.at(top), -1), RecordNumber(fields.at(top + 1), -1),
                RecordNumber(fields.at(top + 2), -1), RecordNumber(fields.at(top + 3), -1),
                RecordInteger(fields.at(top + 4), 0));
}

QStringList ConsoleWindow::geometryFields() const {
    QMdiSubWindow* sub = subWindow();
    if (!sub)
        return {QStringLiteral("-1"), QStringLiteral("-1"), QStringLiteral("-1"),
                QStringLiteral("-1"), QStringLiteral("0")};
    // A minimised or maximised window records its normal place, so a restore comes back to it.
    const int state = sub->isMinimized() ? 1 : sub->isMaximized() ? 2 : 0;
    const QRect rect = state == 0 || normalGeometry_.isNull() ? sub->geometry() : normalGeometry_;
    // A side the user has not moved keeps the record's twips exactly.
    const QRect placed = placedGeometry_.isNull() ? QRect(-1, -1, -1, -1) : placedGeometry_;
    return {
        TwipsField(KeptTwips(rect.y(), placed.y(), placedTwips_.top, PixelsToTwipsY)),
        TwipsField(KeptTwips(rect.x(), placed.x(), placedTwips_.left, PixelsToTwipsX)),
        TwipsField(KeptTwips(rect.width(), placed.width(), placedTwips_.width, PixelsToTwipsX)),
        TwipsField(KeptTwips(rect.height(), placed.height(), placedTwips_.height, PixelsToTwipsY)),
        QString::number(state)};
}

void ConsoleWindow::storeRecord(QStringList fields) {
    const QStringList current = SplitRecord(host_.terminalRecord(tag_));
    // A field that cannot be stored keeps the stored record's field when that record is valid,
    // else becomes empty; an invalid result is not stored at all.
    for (int i = 0; i < fields.size(); ++i) {
        if (!IsStorableField(fields.at(i)))
            fields[i] = i < current.size() && IsValidRecord(current.join(kRecordSeparator))
                            ? current.at(i)
                            : QString();
    }
    const QString record = ComposeRecord(fields);
    if (IsValidRecord(record))
        host_.storeTerminalRecord(tag_, record);
}

bool ConsoleWindow::eventFilter(QObject* watched, QEvent* event) {
    // A click on the new-lines panel follows the end, and the click goes no further.
    if (watched == newLinesPanel_ && event->type() == QEvent::MouseButtonRelease) {
        view_->followEnd();
        return true;
    }
    // The sub-window's own events reach here also while it is being destroyed, when it is no
    // longer a QMdiSubWindow: look at it as one only when it still is one.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        auto* sub = qobject_cast<QMdiSubWindow*>(watched);
        // Only a normal-state sub-window updates normalGeometry_, so maximising keeps the place to
        // restore.
        if (sub && sub == watchedSubWindow_ && !sub->isMinimized() && !sub->isMaximized())
            normalGeometry_ = sub->geometry();
    }
    return TerminalWindow::eventFilter(watched, event);
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    // closed_ makes the shutdown run once when close events repeat; the timer stops before the
    // channel closes, and the record is written last.
    if (!closed_) {
        closed_ = true;
        refreshTimer_->stop();
        closeChannel();
        stopLog();
        updateRecord();
    }
    event->accept();
}

void ConsoleWindow::resizeEvent(QResizeEvent* event) {
    TerminalWindow::resizeEvent(event);
    layoutConsole();
}

void ConsoleWindow::layoutConsole() {
    // A minimised window is not laid out.
    if (isMinimized() || (subWindow() && subWindow()->isMinimized()))
        return;
    const int clientWidth = width();
    const int clientHeight = height();
    const int frameLeft = TwipsToPixelsX(kFrameLeftTwips);
    settingsFrame_->setGeometry(frameLeft, 0,
                                std::max(0, clientWidth - TwipsToPixelsX(2 * kFrameLeftTwips)),
                                TwipsToPixelsY(kFrameHeightTwips));
    const int statusHeight = TwipsToPixelsY(kStatusBarHeightTwips);
    // The bands stack up from the status bar: the command bar, then the send line, then the find
    // bar, each taking its height above the last; none pushes the console's bottom above
    // consoleTop.
    const int statusTop = std::max(0, clientHeight - statusHeight);
    statusBar_->setGeometry(0, statusTop, clientWidth, statusHeight);
    const int consoleTop = TwipsToPixelsY(consoleTopTwips_);
    // The send line and the commands bar below it, when shown, stand between the console and
    // the status bar.
    int consoleBottom = statusTop;
    if (commandBar_ && commandBar_->isVisibleTo(this)) {
        const int barWidth = std::max(0, clientWidth - frameLeft);
        // The command bar's height is asked for the width it gets.
        consoleBottom = std::max(consoleTop, statusTop - commandBar_->heightForWidth(barWidth));
        commandBar_->setGeometry(frameLeft, consoleBottom, barWidth, statusTop - consoleBottom);
    }
    if (sendLine_ && sendLine_->isVisibleTo(this)) {
        const int lineBottom = consoleBottom;
        const int lineHeight = sendLine_->sizeHint().height();
        consoleBottom = std::max(consoleTop, lineBottom - lineHeight);
        sendLine_->setGeometry(frameLeft, consoleBottom, std::max(0, clientWidth - frameLeft),
                               lineBottom - consoleBottom);
    }
    if (findBar_ && findBar_->isVisibleTo(this)) {
        const int barBottom = consoleBottom;
        consoleBottom = std::max(consoleTop, barBottom - findBar_->sizeHint().height());
        findBar_->setGeometry(frameLeft, consoleBottom, std::max(0, clientWidth - frameLeft),
                              barBottom - consoleBottom);
    }
    int consoleWidth = std::max(0, clientWidth - frameLeft);
    if (plotPane_) {
        // The plot takes the right part beside the console, the console keeps the rest.
        const int paneWidth = std::min(consoleWidth, std::max(kPlotMinimumWidth, consoleWidth / 2));
        consoleWidth -= paneWidth;
        plotPane_->setGeometry(frameLeft + consoleWidth, consoleTop, paneWidth,
                               std::max(0, consoleBottom - consoleTop));
    }
    view_->setGeometry(frameLeft, consoleTop, consoleWidth,
                       std::max(0, consoleBottom - consoleTop));
}
