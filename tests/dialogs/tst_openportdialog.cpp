/*
 * Tests for the Open Port dialog. Each test first builds a PortSandbox so that the port list
 * depends only on the ptys the test adds. It then builds a Navigator with an OpenPortDialog, or a
 * MainWindow when the path runs through the menu command or F2. QTest drives the controls, and the
 * test checks the controls themselves or the pipe-separated record that newTerminalRecord returns
 * after OK. RecordingPrompts catches the messages the dialog's checks raise. runOpenPort queues
 * its actions on a zero-delay timer before opening the modal dialog, because the dialog's own
 * event loop holds the call until it closes.
 */
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "channels/portlinks.h"
#include "channels/serialportservice.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "dialogs/openportdialog.h"
#include "dialogs/portsearch.h"
#include "model/terminalrecord.h"
#include "terminal/terminalwindow.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Title every name-check prompt is expected to carry; nameChecks compares each recorded prompt's
// title against it.
const QString kVarnel = QStringLiteral("Varnel");

// The COM numbers the built-in device table covers; the tests point them at nothing so that
// a machine's own serial hardware never shows up in a port list.
constexpr int kLastBuiltInPort = 96;

// A settings folder whose ports folder decides every COM number the dialog could find.
class PortSandbox {
public:
    // Links COM1 to COM96 to one path inside the sandbox's app-data folder. After this, a number
    // leads to a device only when addPty links it again.
    PortSandbox() {
        // The path is built from the sandbox's own app-data folder, so it never reaches outside
        // the sandbox.
        const QString nowhere = sandbox_.appData() + QStringLiteral("/no-such-device");
        // Inclusive range, so all 96 numbers of the built-in table are covered, COM96 included.
        for (int n = 1; n <= kLastBuiltInPort; ++n)
            sandbox_.linkPort(n, nowhere);
    }
    // COMn becomes the program end of a fresh pty pair.
    bool addPty(int commPort) {
        // A fresh pty per call. If start or linkPort fails, the unique_ptr frees it when the
        // function returns, and the COM number keeps whatever link it had.
        auto pty = std::make_unique<SocatPty>();
        // The || short-circuits: linkPort runs only after start succeeded, so a number is never
        // linked to the end of a pty that failed to start.
        if (!pty->start() || !sandbox_.linkPort(commPort, pty->portEnd()))
            return false;
        // Kept in ptys_ so the pty lives as long as the sandbox. If it were destroyed, the device
        // the COM number points at would go with it.
        ptys_.push_back(std::move(pty));
        return true;
    }

private:
    // Declared before ptys_, so C++ destroys it after them: the ptys stop while their links are
    // still in place.
    SettingsSandbox sandbox_;
    // Owns every pty added; order matches the calls to addPty.
    std::vector<std::unique_ptr<SocatPty>> ptys_;
};

// findChild searches the whole tree below parent by object name. qFatal ends the entire run with
// the missing name printed, rather than failing a single test.
template <typename T> T* child(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}
// Shortcut for a named combo box; like child, it aborts the run if the name is missing.
QComboBox* list(const QObject& d, const QString& name) {
    return child<QComboBox>(d, name);
}
// Shortcut for a named line edit; like child, it aborts the run if the name is missing.
QLineEdit* box(const QObject& d, const QString& name) {
    return child<QLineEdit>(d, name);
}

// Item texts in list order. A list with no items gives an empty QStringList, which is what the
// "speed" row of startsFromTheDesignState expects.
QStringList entries(const QComboBox* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->itemText(i));
    return texts;
}

// Decimal texts of SerialPortService::ListedSpeeds in its order. The speed list is compared to
// this exactly, so order matters as much as content.
QStringList acceptedSpeedTexts() {
    QStringList texts;
    for (int speed : SerialPortService::ListedSpeeds())
        texts.append(QString::number(speed));
    return texts;
}

// Everything a user could see or change in the dialog, one line per control.
QStringList snapshot(const OpenPortDialog& d) {
    // Starts with the window title, then adds one line per combo, line edit, button and group box,
    // class by class. Two dialogs built alike give lists that compare line for line.
    QStringList lines{d.windowTitle()};
    for (const QComboBox* c : d.findChildren<QComboBox*>())
        lines << c->objectName() + '=' + entries(c).join(',') + " [" + c->currentText() + ']';
    for (const QLineEdit* e : d.findChildren<QLineEdit*>())
        lines << e->objectName() + '=' + e->text();
    // QAbstractButton covers push buttons, check boxes and radio buttons. Push buttons that cannot
    // be checked always give "=off".
    for (const QAbstractButton* b : d.findChildren<QAbstractButton*>())
        lines << b->objectName() + (b->isChecked() ? "=on" : "=off");
    // Recording hidden or shown makes the chosen port type, which decides the frame on screen,
    // part of the compared state.
    for (const QGroupBox* g : d.findChildren<QGroupBox*>())
        lines << g->objectName() + (g->isHidden() ? "=hidden" : "=shown");
    return lines;
}

// Clicks optPortType<index>. In these tests index 0 shows fraTerminal, the serial settings, and
// index 1 shows fraWinsock, the Ethernet settings.
void chooseType(OpenPortDialog& d, int index) {
    QTest::mouseClick(child<QRadioButton>(d, QStringLiteral("optPortType%1").arg(index)),
                      Qt::LeftButton);
}

// Switches to Ethernet before typing, so the address and port boxes are the ones on screen.
// keyClicks appends, so the boxes should be empty beforehand.
void fillEthernet(OpenPortDialog& d, const QString& address, const QString& port) {
    chooseType(d, 1);
    // Address box.
    QTest::keyClicks(box(d, "txtWinsock0"), address);
    // Port number box.
    QTest::keyClicks(box(d, "txtWinsock1"), port);
}

// A real mouse click on OK, so the dialog's checks run just as they do for a user.
void clickOk(OpenPortDialog& d) {
    QTest::mouseClick(child<QPushButton>(d, "cmdOk"), Qt::LeftButton);
}

// How runOpenPort opens the dialog: by calling MainWindow::openPort, or by pressing F2 in the main
// window.
enum class Trigger { Call, F2 };

// Runs the whole Open Port command, by a call or by F2 in the main window; `act` gets the
// modal dialog once it is shown and has to close it. Returns false when no dialog appeared or
// `act` left it open.
bool runOpenPort(MainWindow& main, const std::function<void(OpenPortDialog&)>& act,
                 Trigger trigger = Trigger::Call) {
    // F2 reaches the main window's shortcut only while that window is active. If it cannot become
    // active, the function returns false before anything is queued.
    if (trigger == Trigger::F2) {
        main.activateWindow();
        if (!QTest::qWaitForWindowActive(&main))
            return false;
    }
    // Both flags are set by the timer lambda while the modal dialog is running, then read once the
    // open call returns.
    bool shown = false;
    bool leftOpen = false;
    // A zero-delay timer queued before the dialog opens. The dialog's modal event loop fires it,
    // so the lambda runs while the dialog is on screen and the open call has not yet returned.
    QTimer::singleShot(0, &main, [&] {
        // If the active modal widget is not an OpenPortDialog, the lambda does nothing and shown
        // stays false, so the function reports failure.
        auto* dialog = qobject_cast<OpenPortDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        shown = dialog->isVisible();
        act(*dialog);
        // act was meant to close the dialog. If act left it open, the flag is set and the dialog
        // is rejected so that the modal loop ends instead of hanging the test.
        if (dialog->isVisible()) {
            leftOpen = true;
            dialog->reject();
        }
    });
    // The key goes to the window handle, so it passes through the window's shortcut handling
    // rather than straight to a widget.
    if (trigger == Trigger::F2)
        QTest::keyClick(main.windowHandle(), Qt::Key_F2);
    else
        main.openPort();
    // Example: an act that types a valid name and clicks OK leaves shown true and leftOpen false,
    // so the result is true. An act that only clicks OK on an empty name leaves the dialog open,
    // so the result is false.
    return shown && !leftOpen;
}

} // namespace

// One slot per behaviour. Each *_data slot feeds rows to the slot of the same name without the
// suffix.
class OpenPortDialogTest : public QObject {
    Q_OBJECT
private slots:
    void startsFromTheDesignState_data();
    void startsFromTheDesignState();
    void everyShowingStartsAfresh();
    void layoutAndNames();
    void tabOrderRunsTopToBottom();
    void addressBoxShowsAWholeAddress();
    void listsKeepTheirDesignWidthOnScreen();
    void withoutPortsOnlyEthernetIsCreated();
    void listsOpenablePortsAndTheirSpeeds();
    void portSearchLeavesNoPortOpen();
    void remotePortListedUntried();
    void serialRecordFromTheDefaults();
    void ethernetRecordFromTheDefaults();
    void recordCarriesTheChosenSettings();
    void describedPortKeepsItsNumber();
    void switchingTypeKeepsTheHiddenFrame();
    void nameChecks_data();
    void nameChecks();
    void endpointCheckKeepsTheDialogOpen();
    void pastedLineBreaksAreCut_data();
    void pastedLineBreaksAreCut();
    void acceptedRecordOpensItsTerminal();
    void closingWithoutOkChangesNothing_data();
    void closingWithoutOkChangesNothing();
    void f2ShowsItCentredWithTheNameBoxFocused();
};

// One row per combo: its object name, every entry it must hold in order, and the entry shown when
// the dialog opens.
void OpenPortDialogTest::startsFromTheDesignState_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("selected");
    // The TX and RX lists of both frames share these three entries.
    const QStringList modes{"ASCII <CR>", "ASCII <LF>", "ASCII <CR+LF>"};
    QTest::newRow("port") << "cmbTerminal0" << QStringList{"NONE"} << "NONE";
    // The sandbox in this test has no pty, so the speed list has nothing to offer and shows no
    // text.
    QTest::newRow("speed") << "cmbTerminal1" << QStringList{} << "";
    QTest::newRow("data bits") << "cmbTerminal2" << QStringList{"7", "8"} << "8";
    QTest::newRow("stop bits") << "cmbTerminal3" << QStringList{"1", "2"} << "1";
    QTest::newRow("parity") << "cmbTerminal4" << QStringList{"NONE", "ODD", "EVEN", "MARK", "SPACE"}
                            << "NONE";
    QTest::newRow("handshake") << "cmbTerminal5"
                               << QStringList{"NONE", "XON/XOFF", "RTS/CTS", "Both"} << "NONE";
    QTest::newRow("serial mode TX") << "cmbTerminal6" << modes << "ASCII <CR>";
    QTest::newRow("serial mode RX") << "cmbTerminal7" << modes << "ASCII <CR>";
    QTest::newRow("protocol") << "cmbWinsock0" << QStringList{"TCP", "UDP"} << "TCP";
    QTest::newRow("ethernet mode TX") << "cmbWinsock1" << modes << "ASCII <CR>";
    QTest::newRow("ethernet mode RX") << "cmbWinsock2" << modes << "ASCII <CR>";
}

// QFETCH reads the current row's columns under the names given in startsFromTheDesignState_data.
void OpenPortDialogTest::startsFromTheDesignState() {
    QFETCH(QString, name);
    QFETCH(QStringList, items);
    QFETCH(QString, selected);
    // No pty is added, so the port list can hold only NONE and the speed list stays empty.
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();

    const QComboBox* c = list(d, name);
    QCOMPARE(entries(c), items);
    QCOMPARE(c->currentText(), selected);
    QVERIFY(!c->isEditable());
    // Every entry shows whole in the closed list.
    QStyleOptionComboBox option;
    // The style option is built from the real combo, so the edit-field rectangle below matches
    // what the closed list actually draws.
    option.initFrom(c);
    option.frame = true;
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
    for (const QString& entry : items)
        QVERIFY2(field.width() >= c->fontMetrics().horizontalAdvance(entry) + 2, qPrintable(entry));

    QCOMPARE(d.windowTitle(), QStringLiteral("Open new port"));
    // No record exists until OK is accepted.
    QVERIFY(d.newTerminalRecord().isEmpty());
    // Name, address and port boxes all start empty.
    for (const char* text : {"txtNavigator", "txtWinsock0", "txtWinsock1"})
        QVERIFY(box(d, text)->text().isEmpty());
    QVERIFY(child<QCheckBox>(d, "chkTerminal")->isChecked());
    QVERIFY(child<QCheckBox>(d, "chkWinsock")->isChecked());
    QVERIFY(child<QRadioButton>(d, "optPortType0")->isChecked());
    QVERIFY(!child<QRadioButton>(d, "optPortType1")->isChecked());
    // isHidden reports an explicit hide, whatever the parent does, so it tells which frame the
    // dialog chose to show.
    QVERIFY(!child<QGroupBox>(d, "fraTerminal")->isHidden());
    QVERIFY(child<QGroupBox>(d, "fraWinsock")->isHidden());
}

// A first dialog has every control changed and is then destroyed at the end of its scope. A second
// dialog on the same navigator must match the first one's untouched snapshot, so nothing carries
// over from one showing to the next.
void OpenPortDialogTest::everyShowingStartsAfresh() {
    PortSandbox ports;
    // A pty on COM2 gives the port and speed lists real entries to change.
    QVERIFY(ports.addPty(2));
    Navigator navigator;
    QStringList first;
    {
        OpenPortDialog d(navigator);
        d.show();
        first = snapshot(d);
        QTest::keyClicks(box(d, "txtNavigator"), "Modem");
        // Selects the last entry of every combo, so every list differs from its design state.
        for (QComboBox* c : d.findChildren<QComboBox*>())
            c->setCurrentIndex(c->count() - 1);
        child<QCheckBox>(d, "chkTerminal")->setChecked(false);
        fillEthernet(d, "10.0.0.1", "80");
        child<QCheckBox>(d, "chkWinsock")->setChecked(false);
        // Guards the final comparison: if the changes had not registered, equality with the fresh
        // dialog would prove nothing.
        QVERIFY(snapshot(d) != first);
    }
    OpenPortDialog again(navigator);
    again.show();
    QCOMPARE(snapshot(again), first);
}

void OpenPortDialogTest::layoutAndNames() {
    // No pty is needed here: only layout, flags, names and labels are checked.
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();

    // The client area is 120 twips wider than the settings frame and ends 120 twips below
    // OK: 4575 x 6135.
    QCOMPARE(d.size(), QSize(TwipsToPixelsX(4575), TwipsToPixelsY(6135)));
    // Equal minimum and maximum sizes mean the user cannot resize the dialog.
    QCOMPARE(d.minimumSize(), d.maximumSize());
    // A tool window with neither minimize nor maximize buttons.
    QVERIFY(d.windowFlags().testFlag(Qt::Tool));
    QVERIFY(!d.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!d.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Both frames share one rectangle, so switching the type swaps them in place.
    QCOMPARE(child<QGroupBox>(d, "fraTerminal")->geometry(),
             child<QGroupBox>(d, "fraWinsock")->geometry());
    // As the default button, OK is what Enter triggers in the name box, as
    // ethernetRecordFromTheDefaults relies on.
    QVERIFY(child<QPushButton>(d, "cmdOk")->isDefault());
    // comOpen is the port object the dialog probes with; listsOpenablePortsAndTheirSpeeds reads
    // its port and settings.
    QVERIFY(child<QObject>(d, "comOpen"));

    // Every label names its control, for the keyboard and for screen readers alike.
    const QList<std::pair<QString, QString>> labelled{
        {"lblNavigator", "txtNavigator"}, {"lblTerminal0", "cmbTerminal0"},
        {"lblTerminal5", "cmbTerminal5"}, {"lblTerminal7", "cmbTerminal7"},
        {"lblWinsock0", "cmbWinsock0"},   {"lblWinsock1", "txtWinsock0"},
        {"lblWinsock2", "txtWinsock1"},   {"lblWinsock3", "cmbWinsock1"},
        {"lblWinsock4", "cmbWinsock2"}};
    // For each pair: the label's buddy is the control, and the control's accessible name equals
    // the label text. The label's top lies below the control's top, and the label either ends left
    // of the control or starts at or below its bottom.
    for (const auto& [labelName, controlName] : labelled) {
        const QLabel* label = child<QLabel>(d, labelName);
        QWidget* control = child<QWidget>(d, controlName);
        QCOMPARE(label->buddy(), control);
        QCOMPARE(control->accessibleName(), label->text());
        QCOMPARE(label->geometry().top() > control->geometry().top(), true);
        QVERIFY(label->geometry().right() < control->geometry().left() ||
                label->geometry().top() >= control->geometry().bottom());
    }
    // The port label's text is fixed here, since the control's accessible name follows it.
    QCOMPARE(child<QLabel>(d, "lblWinsock2")->text(), QStringLiteral("Port number:"));
    QCOMPARE(child<QRadioButton>(d, "optPortType1")->accessibleName(),
             QStringLiteral("Ethernet port"));
    QCOMPARE(child<QCheckBox>(d, "chkTerminal")->text(), QStringLiteral("Local echo"));
}

// No pty: the port list holds only NONE, and the order checked is the same whatever it holds.
void OpenPortDialogTest::tabOrderRunsTopToBottom() {
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    // Walks nextInFocusChain from the name box until it comes back there. It keeps widgets visible
    // within the dialog, reachable by Tab and named, which drops unnamed inner parts and the
    // controls of the hidden frame.
    auto chain = [&d] {
        QStringList names;
        QWidget* w = box(d, "txtNavigator");
        do {
            if (w->isVisibleTo(&d) && (w->focusPolicy() & Qt::TabFocus) &&
                !w->objectName().isEmpty())
                names.append(w->objectName());
            w = w->nextInFocusChain();
        } while (w != box(d, "txtNavigator"));
        return names;
    };
    // Serial type: the serial frame's eight lists and its echo box lie between the type buttons
    // and OK.
    QCOMPARE(chain(), (QStringList{"txtNavigator", "optPortType0", "optPortType1", "cmbTerminal0",
                                   "cmbTerminal1", "cmbTerminal2", "cmbTerminal3", "cmbTerminal4",
                                   "cmbTerminal5", "cmbTerminal6", "cmbTerminal7", "chkTerminal",
                                   "cmdOk", "cmdCancel"}));
    // After switching to Ethernet, the serial controls leave the chain and the Ethernet frame's
    // controls take their place.
    chooseType(d, 1);
    QCOMPARE(chain(), (QStringList{"txtNavigator", "optPortType0", "optPortType1", "cmbWinsock0",
                                   "txtWinsock0", "txtWinsock1", "cmbWinsock1", "cmbWinsock2",
                                   "chkWinsock", "cmdOk", "cmdCancel"}));
}

void OpenPortDialogTest::listsKeepTheirDesignWidthOnScreen() {
    // Lists that follow their entries resize themselves when shown from the menu; short entries
    // ("7", "8") must still leave every list at its design width of 1515 twips.
    PortSandbox ports;
    // A MainWindow is used because the resizing happens when the dialog is shown from the menu.
    MainWindow main;
    main.show();
    QList<std::pair<QString, int>> widths;
    QVERIFY(runOpenPort(main, [&](OpenPortDialog& d) {
        // Waits 50 ms in the modal loop so the lists can reach their final size before they are
        // measured.
        QTest::qWait(50); // the lists settle once the dialog is on screen
        // Widths are copied out here because the dialog is gone by the time runOpenPort returns.
        for (const QComboBox* list : d.findChildren<QComboBox*>())
            widths.append({list->objectName(), list->width()});
        // Rejected inside act, so runOpenPort sees the dialog closed and returns true.
        d.reject();
    }));
    // Without this guard, an empty list would make the loop below pass trivially.
    QVERIFY(!widths.isEmpty());
    // Each list's width must be at least 1515 twips converted to pixels along X.
    for (const auto& [name, width] : widths)
        QVERIFY2(width >= TwipsToPixelsX(1515), qPrintable(name));
}

void OpenPortDialogTest::addressBoxShowsAWholeAddress() {
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    chooseType(d, 1);
    QLineEdit* address = box(d, "txtWinsock0");
    // The longest dotted address, 15 characters.
    const QString longest = QStringLiteral("255.255.255.255");
    address->setText(longest);
    // With the cursor at the end, the text has not scrolled: its start is still in view.
    const auto cursorX = [address] {
        // Rendering the box lays the text out, so the cursor rectangle reflects the current text.
        address->grab(); // lays the text out for the cursor position
        return address->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
    };
    // The cursor's x at the start of the text is the reference point.
    address->home(false);
    const int start = cursorX();
    // With the cursor at the end, the distance from the start must equal the text's width within
    // one pixel. If the box were too narrow, the text would scroll and the distance would come out
    // smaller.
    address->end(false);
    QVERIFY(qAbs(cursorX() - start - address->fontMetrics().horizontalAdvance(longest)) <= 1);
    // The whole box also lies inside the Ethernet frame.
    QVERIFY(address->geometry().right() < child<QGroupBox>(d, "fraWinsock")->width());
}

void OpenPortDialogTest::withoutPortsOnlyEthernetIsCreated() {
    PortSandbox ports;
    RecordingPrompts prompts;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    // With no pty, the port list holds only NONE and there are no speeds.
    QCOMPARE(entries(list(d, "cmbTerminal0")), QStringList{"NONE"});
    QCOMPARE(list(d, "cmbTerminal1")->count(), 0);

    // Serial type with port NONE: OK leaves the dialog open with no record and shows no prompt.
    QTest::keyClicks(box(d, "txtNavigator"), "Modem");
    clickOk(d);
    QVERIFY(d.isVisible());
    QVERIFY(d.newTerminalRecord().isEmpty());
    QVERIFY(prompts.shown.isEmpty());

    // The same name with a valid Ethernet endpoint is accepted.
    fillEthernet(d, "127.0.0.1", "5000");
    clickOk(d);
    QVERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    // Fields: type, name, protocol, address, port number, TX mode, RX mode and local echo (1 =
    // ticked), then the trailing fields. Every record these tests build through the dialog has the
    // same trailing fields.
    QCOMPARE(
        d.newTerminalRecord(),
        QStringLiteral("ETHERNET|Modem|TCP|127.0.0.1|5000|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0"));
    QVERIFY(prompts.shown.isEmpty());
}

void OpenPortDialogTest::listsOpenablePortsAndTheirSpeeds() {
    PortSandbox ports;
    // Three ptys, on COM1 to COM3.
    QVERIFY(ports.addPty(1));
    QVERIFY(ports.addPty(2));
    QVERIFY(ports.addPty(3));
    // Opening COM2 here makes it busy when the dialog searches.
    SerialPortService holder; // another program holding COM2
    QVERIFY(holder.setCommPort(2));
    QVERIFY(holder.open());

    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QComboBox* portList = list(d, "cmbTerminal0");
    // The held port follows the ones that can be chosen, greyed, with the reason.
    // The system names a program by the first 15 characters of its file name; socat, which
    // made the pty, holds it too.
    const QString thisProgram =
        QStringLiteral("%1 (PID %2)")
            .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15))
            .arg(QCoreApplication::applicationPid());
    // The openable ports come first, in number order.
    QCOMPARE(entries(portList).mid(0, 2), (QStringList{"COM1", "COM3"}));
    const QString greyed = portList->itemText(2);
    // The greyed entry names the port, then gives its reason in parentheses, and the reason names
    // this program.
    QVERIFY2(greyed.startsWith("COM2 (in use by ") && greyed.endsWith(")") &&
                 greyed.contains(thisProgram),
             qPrintable(greyed));
    // mid(6) skips "COM2 (" and chopped(1) drops the closing ")". For example, "COM2 (in use by p
    // (PID 5))" becomes "in use by p (PID 5)".
    const QString reason = greyed.mid(6).chopped(1);
    // The combo's model must be a QStandardItemModel so that single items can be checked for being
    // enabled.
    auto* model = qobject_cast<QStandardItemModel*>(portList->model());
    QVERIFY(model);
    QVERIFY(model->item(0)->isEnabled() && model->item(1)->isEnabled());
    QVERIFY(!model->item(2)->isEnabled());
    // The greyed entry's tooltip is its device path, then ": ", then the same reason.
    QCOMPARE(portList->itemData(2, Qt::ToolTipRole).toString(),
             SerialPortService::DeviceForPort(2) + ": " + reason);
    // The first openable port is selected, never the greyed one.
    QCOMPARE(portList->currentText(), QStringLiteral("COM1"));
    // The device behind each number is shown beside it, never inside the entry.
    QCOMPARE(portList->itemData(0, Qt::ToolTipRole).toString(),
             SerialPortService::DeviceForPort(1));
    QCOMPARE(portList->itemData(1, Qt::ToolTipRole).toString(),
             SerialPortService::DeviceForPort(3));
    // Guards the tooltip comparisons, which would pass trivially if DeviceForPort returned empty
    // text.
    QVERIFY(!SerialPortService::DeviceForPort(1).isEmpty());
    // The combo's own tooltip follows the current entry.
    QCOMPARE(portList->toolTip(), SerialPortService::DeviceForPort(1));

    // Speeds found for the selected port, COM1.
    QComboBox* speedList = list(d, "cmbTerminal1");
    QVERIFY(!acceptedSpeedTexts().isEmpty());
    QCOMPARE(entries(speedList), acceptedSpeedTexts());
    // The first speed is selected.
    QCOMPARE(speedList->currentIndex(), 0);

    // No port stays open once the search is over: both can be opened elsewhere now.
    for (int n : {1, 3}) {
        // Each port opens only if the search released it. other is destroyed at the end of each
        // pass, which frees the port again.
        SerialPortService other;
        QVERIFY(other.setCommPort(n));
        QVERIFY2(other.open(), qPrintable(QStringLiteral("COM%1").arg(n)));
    }

    // Choosing another port runs the speed search for it and leaves the search settings.
    speedList->clear();
    // The speed list was cleared just above, so any entries that appear now can only come from
    // choosing the new port.
    QTest::keyClick(portList, Qt::Key_Down); // the user picks the next port
    QCOMPARE(portList->currentIndex(), 1);
    QCOMPARE(entries(speedList), acceptedSpeedTexts());
    QCOMPARE(portList->toolTip(), SerialPortService::DeviceForPort(3));
    // After the search the probe sits on COM3 with 9600,N,8,1 and is closed.
    auto* portProbe = child<SerialPortService>(d, "comOpen");
    QCOMPARE(portProbe->commPort(), 3);
    QCOMPARE(portProbe->settings(), QStringLiteral("9600,N,8,1"));
    QVERIFY(!portProbe->isOpen());
}

void OpenPortDialogTest::portSearchLeavesNoPortOpen() {
    PortSandbox ports;
    // COM200 lies beyond the 96 numbers the sandbox linked, so this shows the search reaches past
    // the built-in table.
    QVERIFY(ports.addPty(7));
    QVERIFY(ports.addPty(200));
    SerialPortService portProbe;
    // The probe passed in is the port object the search uses.
    const QList<FoundPort> found = SearchPorts(portProbe);
    QCOMPARE(found.size(), 2);
    // Results are in number order.
    QCOMPARE(found.at(0).name(), QStringLiteral("COM7"));
    QCOMPARE(found.at(1).name(), QStringLiteral("COM200"));
    QCOMPARE(found.at(1).device, SerialPortService::DeviceForPort(200));
    // The probe ends closed, and COM200 can be opened by another object at once.
    QVERIFY(!portProbe.isOpen());
    SerialPortService other;
    QVERIFY(other.setCommPort(200));
    QVERIFY(other.open());
}

// A COM number that stands for a server is listed with the server beside it, whether or not
// the server answers (nothing listens there), and the search leaves no port open.
void OpenPortDialogTest::remotePortListedUntried() {
    PortSandbox ports;
    QVERIFY(ports.addPty(7));
    // COM150 is assigned to a server address. The tests make nothing listen there.
    QVERIFY(AssignRemotePort(150, QStringLiteral("127.0.0.1:9")));
    SerialPortService portProbe;
    const QList<FoundPort> found = SearchPorts(portProbe);
    QCOMPARE(found.size(), 2);
    // The entry is the number, two spaces, then the protocol name and the server.
    QCOMPARE(found.at(1).listText(), QStringLiteral("COM150  RFC 2217 127.0.0.1:9"));
    QCOMPARE(found.at(1).device, QStringLiteral("rfc2217://127.0.0.1:9"));
    // The port was never tried, so no problem is recorded even though nothing answers.
    QVERIFY(found.at(1).problem.isEmpty());
    QVERIFY(!portProbe.isOpen());
}

void OpenPortDialogTest::serialRecordFromTheDefaults() {
    PortSandbox ports;
    QVERIFY(ports.addPty(1));
    // The expected record below has 1200 only because 1200 is the first listed speed, which the
    // dialog selects.
    QVERIFY(SerialPortService::ListedSpeeds().value(0) == 1200);
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QTest::keyClicks(box(d, "txtNavigator"), "Modem");
    // The Serial type and COM1 are both preselected, so the name is all the user has to enter.
    clickOk(d);
    QCOMPARE(d.newTerminalRecord(),
             QStringLiteral(
                 "SERIAL|Modem|COM1|1200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0"));
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void OpenPortDialogTest::ethernetRecordFromTheDefaults() {
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QTest::keyClicks(box(d, "txtNavigator"), "PLC");
    // Fills the endpoint after the name and switches the type to Ethernet.
    fillEthernet(d, "192.168.0.10", "23");
    // Enter in the name box is OK.
    QTest::keyClick(box(d, "txtNavigator"), Qt::Key_Return);
    // Enter in the name box produced the same record OK would.
    QCOMPARE(
        d.newTerminalRecord(),
        QStringLiteral("ETHERNET|PLC|TCP|192.168.0.10|23|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0"));
}

void OpenPortDialogTest::recordCarriesTheChosenSettings() {
    PortSandbox ports;
    QVERIFY(ports.addPty(4));
    // Two ptys, on COM4 and COM12.
    QVERIFY(ports.addPty(12));
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QTest::keyClicks(box(d, "txtNavigator"), "Line 2");
    QComboBox* portList = list(d, "cmbTerminal0");
    // The list is in number order: as plain text, "COM12" would sort before "COM4".
    QCOMPARE(entries(portList), (QStringList{"COM4", "COM12"}));
    // A real key press, so the dialog reacts to the change the way it does for a user.
    QTest::keyClick(portList, Qt::Key_Down); // the user picks the next port
    QCOMPARE(portList->currentIndex(), 1);
    // The lists are not editable, so setCurrentText selects the entry with that text.
    list(d, "cmbTerminal1")->setCurrentText("115200");
    list(d, "cmbTerminal2")->setCurrentText("7");
    list(d, "cmbTerminal3")->setCurrentText("2");
    list(d, "cmbTerminal4")->setCurrentText("MARK");
    list(d, "cmbTerminal5")->setCurrentText("Both");
    list(d, "cmbTerminal6")->setCurrentText("ASCII <CR+LF>");
    list(d, "cmbTerminal7")->setCurrentText("ASCII <LF>");
    // The click unticks local echo, which shows as 0 in the record.
    QTest::mouseClick(child<QCheckBox>(d, "chkTerminal"), Qt::LeftButton);
    clickOk(d);
    // Every field follows the controls: port COM12, speed 115200, 7 data bits, 2 stop bits, MARK,
    // Both, the two modes, and echo 0.
    QCOMPARE(
        d.newTerminalRecord(),
        QStringLiteral(
            "SERIAL|Line 2|COM12|115200|7|2|MARK|Both|ASCII <CR+LF>|ASCII <LF>|0|-1|-1|-1|-1|0"));

    // A second dialog on the same navigator, used for the Ethernet side.
    OpenPortDialog network(navigator);
    network.show();
    QTest::keyClicks(box(network, "txtNavigator"), "Sensor");
    fillEthernet(network, "127.0.0.1", "9000");
    list(network, "cmbWinsock0")->setCurrentText("UDP");
    list(network, "cmbWinsock1")->setCurrentText("ASCII <LF>");
    list(network, "cmbWinsock2")->setCurrentText("ASCII <CR+LF>");
    // Unticks the Ethernet frame's echo box, so this record ends its settings with 0 too.
    QTest::mouseClick(child<QCheckBox>(network, "chkWinsock"), Qt::LeftButton);
    clickOk(network);
    QCOMPARE(network.newTerminalRecord(),
             QStringLiteral(
                 "ETHERNET|Sensor|UDP|127.0.0.1|9000|ASCII <LF>|ASCII <CR+LF>|0|-1|-1|-1|-1|0"));
}

void OpenPortDialogTest::describedPortKeepsItsNumber() {
    PortSandbox ports;
    QVERIFY(ports.addPty(4));
    QVERIFY(ports.addPty(12));
    SerialPortService portProbe;
    const QList<FoundPort> found = SearchPorts(portProbe);
    QCOMPARE(found.size(), 2);
    QVERIFY(found.at(1).description.isEmpty()); // the system describes no pty
    // A copy of the COM12 result with a description set, to see how a described port is listed.
    FoundPort described = found.at(1);
    described.description = QStringLiteral("Silicon Labs CP2102N USB to UART Bridge Controller");
    // A described port's entry is the number, two spaces, then the description.
    QCOMPARE(described.listText(), "COM12  " + described.description);

    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    // The list resizes only on screen, so the test waits until the dialog is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTest::keyClicks(box(d, "txtNavigator"), "Adapter");
    // The entry a described device gets: the number, then what the system calls it.
    QComboBox* portList = list(d, "cmbTerminal0");
    QCOMPARE(entries(portList), (QStringList{"COM4", "COM12"}));
    // Gives the COM12 entry the described text. Picking it must still probe COM12 and fill in its
    // speeds.
    portList->setItemText(1, described.listText());
    QTest::keyClick(portList, Qt::Key_Down);
    QCOMPARE(child<SerialPortService>(d, "comOpen")->commPort(), 12);
    QCOMPARE(entries(list(d, "cmbTerminal1")), acceptedSpeedTexts());
    // The list grows with a long description up to the frame's edge, not beyond.
    QTRY_COMPARE_WITH_TIMEOUT(portList->width(), portList->maximumWidth(), 5000);
    // The list grows no further than the serial frame's width allows.
    QVERIFY(portList->geometry().right() < child<QGroupBox>(d, "fraTerminal")->width());
    clickOk(d);
    // The record holds only COM12; the description stays out of it.
    QCOMPARE(d.newTerminalRecord(),
             QStringLiteral(
                 "SERIAL|Adapter|COM12|1200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0"));
}

void OpenPortDialogTest::switchingTypeKeepsTheHiddenFrame() {
    PortSandbox ports;
    QVERIFY(ports.addPty(1));
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QTest::keyClicks(box(d, "txtNavigator"), "Modem");
    // EVEN is set in the serial frame before switching away from it.
    list(d, "cmbTerminal4")->setCurrentText("EVEN");
    // Switches to Ethernet and fills in its boxes; the protocol is then set to UDP.
    fillEthernet(d, "127.0.0.1", "7");
    list(d, "cmbWinsock0")->setCurrentText("UDP");
    QVERIFY(child<QGroupBox>(d, "fraTerminal")->isHidden());
    QVERIFY(!child<QGroupBox>(d, "fraWinsock")->isHidden());

    // Back to Serial: the parity chosen earlier is still set.
    chooseType(d, 0);
    QVERIFY(!child<QGroupBox>(d, "fraTerminal")->isHidden());
    QVERIFY(child<QGroupBox>(d, "fraWinsock")->isHidden());
    QCOMPARE(list(d, "cmbTerminal4")->currentText(), QStringLiteral("EVEN"));
    // Back to Ethernet: the address, port number and protocol typed earlier are all still there.
    chooseType(d, 1);
    QCOMPARE(box(d, "txtWinsock0")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(box(d, "txtWinsock1")->text(), QStringLiteral("7"));
    QCOMPARE(list(d, "cmbWinsock0")->currentText(), QStringLiteral("UDP"));

    // OK reads only the frame of the chosen type.
    chooseType(d, 0);
    // The type is Serial, so the record holds EVEN and none of the Ethernet values.
    clickOk(d);
    QCOMPARE(d.newTerminalRecord(),
             QStringLiteral(
                 "SERIAL|Modem|COM1|1200|8|1|EVEN|NONE|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0"));
}

void OpenPortDialogTest::nameChecks_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // "" when the name is taken
    const QString enter = QStringLiteral("Enter a name for the navigator.");
    const QString exists = QStringLiteral("The name already exists.");
    // Empty or blank-only text asks for a name.
    QTest::newRow("empty") << "" << enter;
    QTest::newRow("blanks only") << "   " << enter;
    QTest::newRow("serial group") << "Serial" << exists;
    QTest::newRow("ethernet group") << "Ethernet" << exists;
    // "  Ethernet " is refused like "Ethernet", so surrounding blanks do not avoid a clash.
    QTest::newRow("group with blanks") << "  Ethernet " << exists;
    QTest::newRow("terminal name") << "PLC" << exists;
    // "Port: 502" is refused because the navigator shows a line with that text under the PLC
    // terminal.
    QTest::newRow("property line") << "Port: 502" << exists;
    // These rows show the clash test is case-sensitive: lower-case "serial" and "plc" pass.
    QTest::newRow("lower case group") << "serial"
                                      << "";
    QTest::newRow("lower case terminal") << "plc"
                                         << "";
    QTest::newRow("blanks kept") << "  Modem  "
                                 << "";
    // The node " Spaced " keeps its blanks, so "Spaced" does not clash with it.
    QTest::newRow("differs from a blank-padded node") << "Spaced"
                                                      << "";
    // Any name containing the separator is refused, even when it has nothing else around it.
    QTest::newRow("separator") << "Mo|dem" << kNameSeparatorMessage;
    QTest::newRow("separator alone") << " | " << kNameSeparatorMessage;
    // Characters the settings file cannot hold would come back as "?" after a restart.
    QTest::newRow("Cyrillic") << QString::fromUtf8("Модем")
                              << kNameCharacterMessage.arg(QString::fromUtf8("М"));
    QTest::newRow("CJK after Latin")
        << QString::fromUtf8("PLC 東") << kNameCharacterMessage.arg(QString::fromUtf8("東"));
    // The wrench lies outside the basic plane, so it takes two UTF-16 units. The expected message
    // names the whole character, not half of it.
    QTest::newRow("outside the basic plane whole")
        << QString::fromUtf8("Pump 🔧") << kNameCharacterMessage.arg(QString::fromUtf8("🔧"));
    // These accented, euro and degree characters are accepted.
    QTest::newRow("code page characters pass") << QString::fromUtf8("Büro € 25°C") << "";
}

void OpenPortDialogTest::nameChecks() {
    QFETCH(QString, typed);
    QFETCH(QString, message);
    PortSandbox ports;
    RecordingPrompts prompts;
    Navigator navigator;
    // Adds a terminal named PLC, whose node gives the "Port: 502" line.
    QVERIFY(
        !navigator
             .addTerminal("ETHERNET|PLC|TCP|127.0.0.1|502|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0")
             .isEmpty());
    // Adds a terminal whose name has blanks on both sides, for the "Spaced" row.
    QVERIFY(!navigator
                 .addTerminal(
                     "ETHERNET| Spaced |TCP|127.0.0.1|503|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0")
                 .isEmpty());
    // Guards the "property line" row: the clash it expects needs this node text to exist.
    QVERIFY(navigator.nodeTexts().contains("Port: 502"));

    OpenPortDialog d(navigator);
    d.show();
    // Typed where a key exists for every character; otherwise entered as an input method or
    // a paste does.
    bool ascii = true;
    // ASCII means every UTF-16 unit is below 0x80. For example, "Büro" has a unit of 0xFC, so it
    // is inserted instead of typed.
    for (const QChar c : typed)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(box(d, "txtNavigator"), typed);
    else
        box(d, "txtNavigator")->insert(typed);
    // A valid endpoint, so only the name can make OK fail.
    fillEthernet(d, "127.0.0.1", "23");
    clickOk(d);

    if (message.isEmpty()) {
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(!d.isVisible());
        // The name goes into the record exactly as typed, blanks and all.
        QCOMPARE(d.newTerminalRecord(),
                 "ETHERNET|" + typed + "|TCP|127.0.0.1|23|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0");
        // The accepted record is also one the navigator accepts as a new terminal.
        QVERIFY(!navigator.addTerminal(d.newTerminalRecord()).isEmpty());
    } else {
        // Exactly one prompt, with the expected text, title and Information icon.
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown.at(0).text, message);
        QCOMPARE(prompts.shown.at(0).title, kVarnel);
        QCOMPARE(prompts.shown.at(0).icon, UserPrompts::Icon::Information);
        QVERIFY(d.isVisible());
        QVERIFY(d.newTerminalRecord().isEmpty());
        // After a refusal, the typed name and the other boxes are kept as they were.
        QCOMPARE(box(d, "txtNavigator")->text(), typed);
        QCOMPARE(box(d, "txtWinsock0")->text(), QStringLiteral("127.0.0.1"));
    }
}

void OpenPortDialogTest::endpointCheckKeepsTheDialogOpen() {
    PortSandbox ports;
    RecordingPrompts prompts;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    QTest::keyClicks(box(d, "txtNavigator"), "PLC");
    // "192.168.0" has three parts, so it is not a valid address.
    fillEthernet(d, "192.168.0", "23");
    clickOk(d);
    QVERIFY(d.isVisible());
    QVERIFY(d.newTerminalRecord().isEmpty());
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.at(0).text, QStringLiteral("Invalid IP address."));
    // Endpoint problems carry the Exclamation icon; name problems carry Information.
    QCOMPARE(prompts.shown.at(0).icon, UserPrompts::Icon::Exclamation);

    // The name is checked before the endpoint.
    box(d, "txtNavigator")->setText("Serial");
    // "Serial" clashes with a group name, and that prompt comes before any endpoint check.
    clickOk(d);
    QCOMPARE(prompts.shown.last().text, QStringLiteral("The name already exists."));

    box(d, "txtNavigator")->setText("PLC");
    box(d, "txtWinsock0")->setText("192.168.0.10");
    // Text that is not a number is refused as a port number.
    box(d, "txtWinsock1")->setText("telnet");
    clickOk(d);
    QCOMPARE(prompts.shown.last().text, QStringLiteral("Invalid port number"));
    QVERIFY(d.isVisible());

    box(d, "txtWinsock1")->setText("23");
    clickOk(d);
    QVERIFY(!d.isVisible());
    // Three prompts in total: address, name and port number. The final OK adds none.
    QCOMPARE(prompts.shown.size(), 3);
}

void OpenPortDialogTest::pastedLineBreaksAreCut_data() {
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    // Only "Modem" is kept, and the second line is dropped.
    QTest::newRow("name, CR LF") << "txtNavigator"
                                 << "Modem\r\nSecond line"
                                 << "Modem";
    QTest::newRow("name, LF") << "txtNavigator"
                              << "Modem\n"
                              << "Modem";
    QTest::newRow("address") << "txtWinsock0"
                             << "127.0.0.1\r\n"
                             << "127.0.0.1";
    // A lone CR also cuts, so the "x" after it is lost.
    QTest::newRow("port number") << "txtWinsock1"
                                 << "23\rx"
                                 << "23";
    QTest::newRow("no line break") << "txtNavigator"
                                   << "A B"
                                   << "A B";
    // No length cut: all 40000 characters stay.
    QTest::newRow("name of 40000 characters, kept whole")
        << "txtNavigator" << QString(40000, u'N') << QString(40000, u'N');
}

// A record with a line break in it would come back from the settings file as two broken
// lines, so the one-line boxes keep only what comes before a pasted line break.
void OpenPortDialogTest::pastedLineBreaksAreCut() {
    QFETCH(QString, boxName);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    PortSandbox ports;
    Navigator navigator;
    OpenPortDialog d(navigator);
    d.show();
    // Switches to Ethernet so the address and port boxes are on screen; the name box lies outside
    // both frames.
    chooseType(d, 1);
    QLineEdit* target = box(d, boxName);
    // Gives the box focus so that Ctrl+V pastes into it.
    target->setFocus();
    // Puts the text on the system clipboard, which the paste reads from.
    QApplication::clipboard()->setText(pasted);
    // A real Ctrl+V, so the paste goes through the box's own handling.
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(target->text(), kept);
}

void OpenPortDialogTest::acceptedRecordOpensItsTerminal() {
    PortSandbox ports;
    QVERIFY(ports.addPty(1));
    RecordingPrompts prompts;
    MainWindow main;
    main.show();
    // Keys in the tree before the dialog, so the new key can be found at index before.size().
    const QStringList before = main.navigator()->nodeKeys();

    QVERIFY(runOpenPort(main, [](OpenPortDialog& d) {
        QTest::keyClicks(box(d, "txtNavigator"), "Modem");
        clickOk(d);
    }));
    // One terminal record, the one the dialog added.
    const QStringList records = main.navigator()->terminalRecords();
    QCOMPARE(records.size(), 1);
    // The open window has written its place into the record since; the settings are ours.
    QCOMPARE(SplitRecord(records.first()).mid(0, SerialField::Top),
             SplitRecord("SERIAL|Modem|COM1|1200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR>|1"));
    // The new node's key comes right after the keys that existed before.
    const QString key = main.navigator()->nodeKeys().value(before.size());
    // The first serial terminal gets the key "S1", under the SERIAL group.
    QCOMPARE(key, QStringLiteral("S1"));
    QCOMPARE(main.navigator()->itemForKey(key)->parent(),
             main.navigator()->itemForKey(QStringLiteral("SERIAL")));
    // The opened terminal window is found by the same key used as its tag.
    TerminalWindow* serial = main.terminalWindowByTag(key);
    QVERIFY(serial);
    // Its port is open on COM1 from the record's settings.
    QVERIFY(child<SerialPortService>(*serial, "comTerminal")->isOpen());
    // Local echo is ticked, because the dialog's echo box starts ticked.
    QVERIFY(child<QCheckBox>(*serial, "chkLocalEcho")->isChecked());

    // A name containing the separator never reaches the navigator: the dialog refuses it
    // and stays open until it is cancelled.
    QVERIFY(runOpenPort(main, [&prompts](OpenPortDialog& d) {
        // "A|B" contains the separator.
        QTest::keyClicks(box(d, "txtNavigator"), "A|B");
        clickOk(d);
        QVERIFY(d.isVisible());
        // This is the first prompt of the test, since the first dialog raised none.
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown.at(0).text, kNameSeparatorMessage);
        d.reject();
    }));
    // The refused name added no record.
    QCOMPARE(main.navigator()->terminalRecords().size(), 1);

    // An Ethernet terminal with echo unticked.
    QVERIFY(runOpenPort(main, [](OpenPortDialog& d) {
        QTest::keyClicks(box(d, "txtNavigator"), "PLC");
        fillEthernet(d, "127.0.0.1", "1");
        // The click unticks echo, which the opened window must show.
        QTest::mouseClick(child<QCheckBox>(d, "chkWinsock"), Qt::LeftButton);
        clickOk(d);
    }));
    QCOMPARE(main.navigator()->terminalRecords().size(), 2);
    // The first Ethernet terminal gets the key "E1", under the ETHERNET group.
    QCOMPARE(main.navigator()->itemForKey("E1")->parent(),
             main.navigator()->itemForKey(QStringLiteral("ETHERNET")));
    TerminalWindow* network = main.terminalWindowByTag("E1");
    QVERIFY(network);
    QVERIFY(!child<QCheckBox>(*network, "chkLocalEcho")->isChecked());
    // Both accepted records opened a window; the refused one opened none.
    QCOMPARE(main.terminalWindows().size(), 2);
}

void OpenPortDialogTest::closingWithoutOkChangesNothing_data() {
    // 0 is the Cancel button, 1 is Esc in the name box, and 2 is closing the window.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close control") << 2;
}

void OpenPortDialogTest::closingWithoutOkChangesNothing() {
    QFETCH(int, how);
    PortSandbox ports;
    QVERIFY(ports.addPty(1));
    RecordingPrompts prompts;
    MainWindow main;
    main.show();
    // An existing terminal, so the tree holds more than the empty groups.
    QVERIFY(
        !main.navigator()
             ->addTerminal("ETHERNET|PLC|TCP|127.0.0.1|502|ASCII <CR>|ASCII <CR>|1|-1|-1|-1|-1|0")
             .isEmpty());
    // Node texts before the dialog; they must come out unchanged.
    const QStringList texts = main.navigator()->nodeTexts();

    // Each way of closing happens after a name was typed, so unsaved input is in the dialog.
    QVERIFY(runOpenPort(main, [how](OpenPortDialog& d) {
        QTest::keyClicks(box(d, "txtNavigator"), "Modem");
        if (how == 0)
            QTest::mouseClick(child<QPushButton>(d, "cmdCancel"), Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(box(d, "txtNavigator"), Qt::Key_Escape);
        else
            d.close();
        // However it closed, no record was produced.
        QVERIFY(d.newTerminalRecord().isEmpty());
    }));
    QCOMPARE(main.navigator()->nodeTexts(), texts);
    // No terminal window opened, and no prompt was shown.
    QVERIFY(main.terminalWindows().isEmpty());
    QVERIFY(prompts.shown.isEmpty());
    SerialPortService other; // the dialog's port is gone with it
    QVERIFY(other.setCommPort(1));
    QVERIFY(other.open());
}

void OpenPortDialogTest::f2ShowsItCentredWithTheNameBoxFocused() {
    PortSandbox ports;
    MainWindow main;
    // A known, off-centre geometry gives the centring check a definite target.
    main.setGeometry(100, 80, 900, 700);
    main.show();
    // Waits for the window to be exposed, so that the F2 path starts from a window that is on
    // screen.
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QVERIFY(runOpenPort(
        main,
        [&main](OpenPortDialog& d) {
            // The dialog is parented to the main window and is modal.
            QCOMPARE(d.parentWidget(), &main);
            QVERIFY(d.isModal());
            // The name box has focus as soon as the dialog appears.
            QCOMPARE(d.focusWidget(), box(d, "txtNavigator"));
            // Compares frame centres. A Manhattan distance of up to 2 pixels allows for rounding
            // when halving odd sizes.
            const QPoint offset = d.frameGeometry().center() - main.frameGeometry().center();
            QVERIFY2(offset.manhattanLength() <= 2,
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
            // Rejected inside act, so runOpenPort reports the dialog closed.
            d.reject();
        },
        Trigger::F2));
}

// Creates the application and runs every private slot of the class.
QTEST_MAIN(OpenPortDialogTest)
#include "tst_openportdialog.moc"
