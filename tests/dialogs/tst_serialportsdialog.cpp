// The Serial ports dialog, driven through its controls against real ptys.

#include "channels/portlinks.h"
#include "common/recordingprompts.h"
#include "common/settingssandbox.h"
#include "common/socatpty.h"
#include "dialogs/serialportsdialog.h"
#include "model/inipath.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The dialog's title is also expected as the title of every prompt it raises.
const QString kTitle = QStringLiteral("Serial ports");

// This finds a named descendant of type T. qFatal stops the whole run, so a renamed control fails
// loudly instead of leaving later lines with a null pointer.
template <typename T> T* child(const QObject& parent, const QString& name) {
    T* found = parent.findChild<T*>(name);
    if (!found)
        qFatal("no control %s", qPrintable(name));
    return found;
}

// Returns empty when the path is not a symlink, whether it is missing or a regular file. The tests
// use empty to mean that no mapping leads from that number.
QString LinkTarget(int commPort) {
    const QFileInfo link(PortLinkPath(commPort));
    return link.isSymLink() ? link.symLinkTarget() : QString();
}

// This relies on the enum's values being the table's column indexes.
int Col(SerialPortsColumn column) {
    return static_cast<int>(column);
}

// A settings folder, a by-id folder and ptys; COMn links made before the dialog opens.
class Rig {
public:
    // A fresh pty linked as COMn; returns its device path (nothing on failure).
    QString addPty(int commPort) {
        // Each pty is kept in ptys_ so it lives as long as the Rig. If start or linkPort fails,
        // the pty is dropped and an empty string is returned, which every test checks with
        // QVERIFY.
        auto pty = std::make_unique<SocatPty>();
        if (!pty->start() || !sandbox.linkPort(commPort, pty->portEnd()))
            return QString();
        ptys_.push_back(std::move(pty));
        // The returned path is what the Device column shows for this pty, as tableShowsEachDevice
        // confirms.
        return DevicePath(ptys_.back()->portEnd());
    }
    // The index follows the order of successful addPty calls; at() throws on an index with no pty.
    const SocatPty& pty(int index) const { return *ptys_.at(index); }

    // The dialog has no parent and reads the by-id folder given here. The links made before this
    // call are what the table shows, since later ones need Refresh. Null is returned if the window
    // never gets exposed.
    std::unique_ptr<SerialPortsDialog> open() {
        auto dialog = std::make_unique<SerialPortsDialog>(nullptr, byId.path());
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog;
    }

    // The sandbox provides linkPort for making the COMn links used by each test.
    SettingsSandbox sandbox;
    // The temporary by-id folder is removed when the Rig is destroyed.
    QTemporaryDir byId;
    // Records each prompt the dialog shows in shown, and answers yes/no questions from
    // yesNoAnswers in order.
    RecordingPrompts prompts;

private:
    std::vector<std::unique_ptr<SocatPty>> ptys_;
};

QTableWidget* Table(const SerialPortsDialog& d) {
    return child<QTableWidget>(d, QStringLiteral("tblSerialPorts"));
}
QSpinBox* NumberBox(const SerialPortsDialog& d) {
    return child<QSpinBox>(d, QStringLiteral("spnComNumber"));
}
QPushButton* Button(const SerialPortsDialog& d, const char* name) {
    return child<QPushButton>(d, QLatin1String(name));
}

// The table row that shows `device`; -1 when none does.
int RowOf(const SerialPortsDialog& d, const QString& device) {
    // Rows are looked up through devices(), whose order the table's rows follow;
    // tableShowsEachDevice checks that the counts match.
    for (int row = 0; row < d.devices().size(); ++row) {
        if (d.devices().at(row).device == device)
            return row;
    }
    return -1;
}

// A missing item reads as an empty string, the same as an empty cell.
QString Cell(const SerialPortsDialog& d, int row, SerialPortsColumn column) {
    const QTableWidgetItem* item = Table(d)->item(row, Col(column));
    return item ? item->text() : QString();
}

// The "(no row)" marker makes a failed comparison with a missing device show plainly instead of as
// an empty string.
QString NumberShownFor(const SerialPortsDialog& d, const QString& device) {
    const int row = RowOf(d, device);
    return row < 0 ? QStringLiteral("(no row)") : Cell(d, row, SerialPortsColumn::ComNumber);
}

// The user clicks the device's row.
bool ClickRow(SerialPortsDialog& d, const QString& device) {
    const int row = RowOf(d, device);
    if (row < 0)
        return false;
    QTableWidget* table = Table(d);
    const QTableWidgetItem* item = table->item(row, Col(SerialPortsColumn::Device));
    // The row is scrolled into view first, so the centre of its visual rect lies inside the
    // viewport where the click lands.
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
    // Reports whether the click really made this the current row.
    return table->currentRow() == row;
}

// The user types a number into the COM number box.
void TypeNumber(SerialPortsDialog& d, int number) {
    QSpinBox* box = NumberBox(d);
    box->setFocus();
    // Selecting all lets the typed digits replace the value: with 200 selected, typing 17 gives 17
    // rather than 20017, which the 1 to 255 range would refuse.
    box->selectAll();
    QTest::keyClicks(box, QString::number(number));
}

void Click(SerialPortsDialog& d, const char* button) {
    QTest::mouseClick(Button(d, button), Qt::LeftButton);
}

} // namespace

class SerialPortsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void controlsNamesAndTabOrder();
    void tableShowsEachDevice();
    void assignFromTheKeyboard();
    void takingAnotherDevicesNumberAsksFirst();
    void removeMappingOnlyForLinks();
    void failureIsShownAndChangesNothing();
    void refreshShowsNewLinks();
    void remotePortsAddedAndRemoved();
    void remoteFileWithoutServerListed();
};

void SerialPortsDialogTest::controlsNamesAndTabOrder() {
    Rig rig;
    const QString pty = rig.addPty(200);
    QVERIFY(!pty.isEmpty());
    // The pty is linked as COM200 before opening, so the table has a linked row to click later.
    auto d = rig.open();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), kTitle);
    QTableWidget* table = Table(*d);
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, (QStringList{"COM number", "Device", "Description", "Maker", "Serial number",
                                   "By-id path"}));
    QSpinBox* number = NumberBox(*d);
    // COM numbers range from 1 to 255.
    QCOMPARE(number->minimum(), 1);
    QCOMPARE(number->maximum(), 255);
    auto* numberLabel = child<QLabel>(*d, QStringLiteral("lblComNumber"));
    QCOMPARE(numberLabel->text(), QStringLiteral("COM number:"));
    QCOMPARE(numberLabel->buddy(), number);
    QCOMPARE(child<QLabel>(*d, QStringLiteral("lblSerialPorts"))->buddy(), table);
    const QList<QPair<const char*, QString>> buttons{{"cmdAssignPort", "Assign"},
                                                     {"cmdRemoveMapping", "Remove mapping"},
                                                     {"cmdRefreshPorts", "Refresh"},
                                                     {"cmdClose", "Close"}};
    for (const auto& [name, text] : buttons)
        QCOMPARE(Button(*d, name)->text(), text);
    // Accessible names match the visible texts, and the number box takes its name from its label.
    QCOMPARE(number->accessibleName(), numberLabel->text());
    QCOMPARE(table->accessibleName(), QStringLiteral("Serial devices:"));
    for (const auto& [name, text] : buttons)
        QCOMPARE(Button(*d, name)->accessibleName(), text);

    // Tab walks table, number, buttons and back, starting in the table.
    QApplication::setActiveWindow(d.get());
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    // Focus starts in the table; QTRY waits up to 5000 ms for it to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), table, 5000);
    // Choosing a linked row enables Remove mapping, so the tab chain includes it.
    QVERIFY(ClickRow(*d, pty)); // a link: Remove mapping can be reached too
    QStringList chain;
    auto* remoteNumber = child<QSpinBox>(*d, QStringLiteral("spnRemoteNumber"));
    // Ten Tabs are exactly one full cycle, so the last entry must be the table again.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // The spin boxes' focus lives in their line edits.
        const bool inSpinBox =
            focus->parentWidget() == number || focus->parentWidget() == remoteNumber;
        chain << (inSpinBox ? focus->parentWidget()->objectName() : focus->objectName());
    }
    // The remote ports' controls come between the two rows of buttons (Remove server is
    // disabled while no remote port is chosen).
    QCOMPARE(chain, (QStringList{"spnComNumber", "cmdAssignPort", "cmdRemoveMapping",
                                 "tblRemotePorts", "spnRemoteNumber", "txtServer", "cmdAddServer",
                                 "cmdRefreshPorts", "cmdClose", "tblSerialPorts"}));
    // Esc closes it.
    QTest::keyClick(table, Qt::Key_Escape);
    // Esc hides the dialog.
    QVERIFY(!d->isVisible());
}

void SerialPortsDialogTest::tableShowsEachDevice() {
    Rig rig;
    const QString pty = rig.addPty(201);
    QVERIFY(!pty.isEmpty());
    // A by-id link to the pty's end is expected in the pty's By-id column.
    const QString stable = rig.byId.filePath(QStringLiteral("usb-Varnel_Test_0001-if00-port0"));
    QVERIFY(QFile::link(rig.pty(0).portEnd(), stable));
    // COM202 is linked to a by-id path that does not exist. Its row shows that path with " (not
    // present)" in the Device column and the bare path as By-id.
    const QString unplugged = rig.byId.filePath(QStringLiteral("usb-FTDI_FT232R_A5-if00-port0"));
    QVERIFY(rig.sandbox.linkPort(202, unplugged));
    auto d = rig.open();
    QVERIFY(d);
    QCOMPARE(Table(*d)->rowCount(), d->devices().size());

    const int ptyRow = RowOf(*d, pty);
    QVERIFY(ptyRow >= 0);
    QCOMPARE(Cell(*d, ptyRow, SerialPortsColumn::ComNumber), QStringLiteral("COM201"));
    QCOMPARE(Cell(*d, ptyRow, SerialPortsColumn::Device), pty);
    QCOMPARE(Cell(*d, ptyRow, SerialPortsColumn::Description), QString());
    QCOMPARE(Cell(*d, ptyRow, SerialPortsColumn::ById), stable);

    const int missingRow = RowOf(*d, unplugged);
    QVERIFY(missingRow >= 0);
    QCOMPARE(Cell(*d, missingRow, SerialPortsColumn::ComNumber), QStringLiteral("COM202"));
    QCOMPARE(Cell(*d, missingRow, SerialPortsColumn::Device), unplugged + " (not present)");
    QCOMPARE(Cell(*d, missingRow, SerialPortsColumn::ById), unplugged);
    // The missing device's row uses a different foreground from a present one.
    QVERIFY(Table(*d)->item(missingRow, 0)->foreground() !=
            Table(*d)->item(ptyRow, 0)->foreground()); // greyed
}

void SerialPortsDialogTest::assignFromTheKeyboard() {
    Rig rig;
    const QString pty = rig.addPty(200);
    QVERIFY(!pty.isEmpty());
    auto d = rig.open();
    QVERIFY(d);
    QVERIFY(ClickRow(*d, pty));
    // Choosing a row loads that device's current number, 200, into the box.
    QCOMPARE(NumberBox(*d)->value(), 200); // the chosen device's number
    TypeNumber(*d, 17);
    QCOMPARE(NumberBox(*d)->value(), 17);
    // Enter in the number box assigns without closing the dialog, and no prompt appears because
    // COM17 was free.
    QTest::keyClick(NumberBox(*d), Qt::Key_Return); // Enter assigns
    QVERIFY(d->isVisible());
    QVERIFY(rig.prompts.shown.isEmpty());
    // The link moves: COM17 now leads to the pty and COM200 is gone.
    QCOMPARE(LinkTarget(17), rig.pty(0).portEnd());
    QVERIFY(LinkTarget(200).isEmpty());
    // The table shows the new number, and the device stays chosen.
    QCOMPARE(NumberShownFor(*d, pty), QStringLiteral("COM17"));
    // After the table is rebuilt, the same device is still current.
    QCOMPARE(Table(*d)->currentRow(), RowOf(*d, pty));

    // The same through the Assign button.
    TypeNumber(*d, 99);
    // The Assign button does the same, moving the link from COM17 to COM99.
    Click(*d, "cmdAssignPort");
    QCOMPARE(LinkTarget(99), rig.pty(0).portEnd());
    QVERIFY(LinkTarget(17).isEmpty());
    QCOMPARE(NumberShownFor(*d, pty), QStringLiteral("COM99"));
}

void SerialPortsDialogTest::takingAnotherDevicesNumberAsksFirst() {
    Rig rig;
    const QString first = rig.addPty(210);
    const QString second = rig.addPty(211);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    auto d = rig.open();
    QVERIFY(d);
    // The second device is chosen and given 210, the number the first device holds.
    QVERIFY(ClickRow(*d, second));
    TypeNumber(*d, 210);

    // The queued false answers the confirmation with No.
    rig.prompts.yesNoAnswers = {false};
    Click(*d, "cmdAssignPort");
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.at(0).title, kTitle);
    QCOMPARE(rig.prompts.shown.at(0).icon, UserPrompts::Icon::Question);
    const QString question = rig.prompts.shown.at(0).text;
    // The question names the number and both devices.
    QVERIFY2(question.contains("COM210") && question.contains(first) && question.contains(second),
             qPrintable(question));
    // No: nothing changed.
    QCOMPARE(LinkTarget(210), rig.pty(0).portEnd());
    QCOMPARE(LinkTarget(211), rig.pty(1).portEnd());
    QCOMPARE(NumberShownFor(*d, first), QStringLiteral("COM210"));

    // With Yes, COM210 is re-pointed to the second pty, COM211 is removed, and the first pty has
    // no number left, so it drops out of the table.
    rig.prompts.yesNoAnswers = {true};
    Click(*d, "cmdAssignPort");
    QCOMPARE(rig.prompts.shown.size(), 2);
    QCOMPARE(LinkTarget(210), rig.pty(1).portEnd());
    QVERIFY(LinkTarget(211).isEmpty());
    QCOMPARE(NumberShownFor(*d, second), QStringLiteral("COM210"));
    QCOMPARE(RowOf(*d, first), -1); // no number leads to it any more

    // Its own number again asks nothing.
    Click(*d, "cmdAssignPort");
    QCOMPARE(rig.prompts.shown.size(), 2);
}

void SerialPortsDialogTest::removeMappingOnlyForLinks() {
    Rig rig;
    const QString kept = rig.addPty(220);
    const QString removed = rig.addPty(221);
    QVERIFY(!kept.isEmpty() && !removed.isEmpty());
    auto d = rig.open();
    QVERIFY(d);
    QPushButton* remove = Button(*d, "cmdRemoveMapping");
    // Only a number that is a link can be removed (a built-in one stays with the system).
    for (int row = 0; row < d->devices().size(); ++row) {
        Table(*d)->selectRow(row);
        QCOMPARE(remove->isEnabled(), d->devices().at(row).linked);
    }
    QVERIFY(ClickRow(*d, removed));
    QVERIFY(remove->isEnabled());
    Click(*d, "cmdRemoveMapping");
    // Removing a mapping asks no question.
    QVERIFY(rig.prompts.shown.isEmpty());
    QVERIFY(!QFileInfo(PortLinkPath(221)).isSymLink());
    // Only COM221 is removed; COM220 still leads to its pty.
    QCOMPARE(LinkTarget(220), rig.pty(0).portEnd());
    QCOMPARE(RowOf(*d, removed), -1);
    QCOMPARE(NumberShownFor(*d, kept), QStringLiteral("COM220"));
}

void SerialPortsDialogTest::failureIsShownAndChangesNothing() {
    Rig rig;
    const QString pty = rig.addPty(230);
    QVERIFY(!pty.isEmpty());
    // A regular file sits at COM231's link path.
    QFile userFile(PortLinkPath(231)); // the user's own file where a link would go
    QVERIFY(userFile.open(QIODevice::WriteOnly));
    userFile.write("notes");
    userFile.close();
    auto d = rig.open();
    QVERIFY(d);
    QVERIFY(ClickRow(*d, pty));
    TypeNumber(*d, 231);
    // The assignment fails with one exclamation prompt saying "not a link". The file's contents
    // are untouched, the table still shows COM230, and the dialog stays open.
    Click(*d, "cmdAssignPort");
    QCOMPARE(rig.prompts.shown.size(), 1);
    QCOMPARE(rig.prompts.shown.at(0).title, kTitle);
    QCOMPARE(rig.prompts.shown.at(0).icon, UserPrompts::Icon::Exclamation);
    QVERIFY2(rig.prompts.shown.at(0).text.contains("not a link"),
             qPrintable(rig.prompts.shown.at(0).text));
    QVERIFY(userFile.open(QIODevice::ReadOnly));
    QCOMPARE(userFile.readAll(), QByteArray("notes"));
    QCOMPARE(NumberShownFor(*d, pty), QStringLiteral("COM230"));
    QVERIFY(d->isVisible());
}

void SerialPortsDialogTest::refreshShowsNewLinks() {
    Rig rig;
    const QString first = rig.addPty(240);
    QVERIFY(!first.isEmpty());
    auto d = rig.open();
    QVERIFY(d);
    QVERIFY(ClickRow(*d, first));
    // COM2 is linked after the dialog opened, so it is absent until Refresh.
    const QString later = rig.addPty(2); // linked while the dialog is open
    QVERIFY(!later.isEmpty());
    QCOMPARE(RowOf(*d, later), -1);
    Click(*d, "cmdRefreshPorts");
    QCOMPARE(NumberShownFor(*d, later), QStringLiteral("COM2"));
    // Refresh rebuilds the table but keeps the chosen device current.
    QCOMPARE(Table(*d)->currentRow(), RowOf(*d, first)); // the chosen device stays chosen
    Click(*d, "cmdClose");
    // Close hides the dialog.
    QVERIFY(!d->isVisible());
}

// A COM number made to stand for a server from the keyboard, a bad server refused, a number
// with a link asked for first, and a server removed again.
void SerialPortsDialogTest::remotePortsAddedAndRemoved() {
    Rig rig;
    const QString pty = rig.addPty(12);
    QVERIFY(!pty.isEmpty());
    auto d = rig.open();
    QVERIFY(d);
    auto* table = child<QTableWidget>(*d, QStringLiteral("tblRemotePorts"));
    auto* number = child<QSpinBox>(*d, QStringLiteral("spnRemoteNumber"));
    auto* server = child<QLineEdit>(*d, QStringLiteral("txtServer"));
    QCOMPARE(table->rowCount(), 0);
    // Remove server is disabled while the remote table is empty.
    QVERIFY(!Button(*d, "cmdRemoveServer")->isEnabled());

    number->setValue(11);
    server->setFocus();
    QTest::keyClicks(server, QStringLiteral("pi.local:2000"));
    // Enter in the server field adds the mapping, just as Add does.
    QTest::keyClick(server, Qt::Key_Return);
    QCOMPARE(RemoteServerForPort(11), QStringLiteral("pi.local:2000"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("COM11"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("pi.local:2000"));
    QVERIFY(Button(*d, "cmdRemoveServer")->isEnabled());

    // A server with no port is refused with a message naming host:port, and COM11's mapping is
    // unchanged.
    server->setText(QStringLiteral("pi.local"));
    Click(*d, "cmdAddServer");
    QCOMPARE(rig.prompts.shown.size(), 1);
    QVERIFY(rig.prompts.shown.last().text.contains(QStringLiteral("host:port")));
    QCOMPARE(RemoteServerForPort(11), QStringLiteral("pi.local:2000"));

    // COM12 leads to a pty: the user is asked, and No keeps the link.
    number->setValue(12);
    server->setText(QStringLiteral("127.0.0.1:7000"));
    // The two queued answers are used by the next two Add clicks in order: first No, then Yes.
    rig.prompts.yesNoAnswers = {false, true};
    Click(*d, "cmdAddServer");
    QCOMPARE(rig.prompts.shown.size(), 2);
    // No keeps the COM12 link and stores no server for it.
    QCOMPARE(LinkTarget(12), rig.pty(0).portEnd());
    QVERIFY(RemoteServerForPort(12).isEmpty());
    Click(*d, "cmdAddServer"); // Yes: the server takes the number
    QCOMPARE(rig.prompts.shown.size(), 3);
    QVERIFY(LinkTarget(12).isEmpty());
    QCOMPARE(RemoteServerForPort(12), QStringLiteral("127.0.0.1:7000"));
    // The pty loses its only number, so it drops out of the device table.
    QCOMPARE(RowOf(*d, pty), -1); // no link leads to the pty any more
    QCOMPARE(table->rowCount(), 2);
    // The newly added remote port becomes the current row.
    QCOMPARE(table->currentRow(), 1);

    // Remove server acts on the current row, COM12, leaving only COM11.
    Click(*d, "cmdRemoveServer");
    QVERIFY(RemoteServerForPort(12).isEmpty());
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(d->remotePorts().size(), 1);
    QCOMPARE(d->remotePorts().at(0).commPort, 11);
}

// A COMn.rfc2217 that names no server is listed as such, and can be removed from the list.
void SerialPortsDialogTest::remoteFileWithoutServerListed() {
    Rig rig;
    // The folder is created first so the file can be written into it.
    QVERIFY(QDir().mkpath(PortLinksFolder()));
    QFile file(RemotePortPath(14));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The file's contents have no port part, so the server column reports it as not a valid
    // host:port.
    file.write("pi.local\n");
    file.close();
    auto d = rig.open();
    QVERIFY(d);
    auto* table = child<QTableWidget>(*d, QStringLiteral("tblRemotePorts"));
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("COM14"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("not a valid host:port"));
    // A row is made current because Remove server acts on it.
    table->setCurrentCell(0, 0);
    Click(*d, "cmdRemoveServer");
    // Removing deletes the file itself.
    QVERIFY(!file.exists());
    QCOMPARE(table->rowCount(), 0);
}

// QTEST_MAIN supplies main(), and the moc include is needed for the Q_OBJECT class defined in this
// .cpp.
QTEST_MAIN(SerialPortsDialogTest)
#include "tst_serialportsdialog.moc"
