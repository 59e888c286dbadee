// The reasons a serial device cannot be opened, and how they are found out.

#include "channels/portproblem.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class PortProblemTest : public QObject {
    Q_OBJECT
private slots:
    void reasons_data();
    void reasons();
    void holdersAreNamed();
};

// Each row gives DescribePortProblem a problem kind, the device's group, the programs holding it
// and a system message; that message appears only for Other. A permission hint names the group to
// join, but an empty group or root leaves just "permission denied".
void PortProblemTest::reasons_data() {
    QTest::addColumn<PortProblem>("problem");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("holders");
    QTest::addColumn<QString>("reason");
    QTest::newRow("opens") << PortProblem::None << "dialout" << QStringList() << "";
    QTest::newRow("missing") << PortProblem::NoDevice << "" << QStringList() << "no such device";
    QTest::newRow("not in the group")
        << PortProblem::PermissionDenied << "dialout" << QStringList()
        << "permission denied: add your user to the dialout group (then log in again)";
    QTest::newRow("another group") << PortProblem::PermissionDenied << "uucp" << QStringList()
                                   << "permission denied: add your user to the uucp group "
                                      "(then log in again)";
    QTest::newRow("no group to join")
        << PortProblem::PermissionDenied << "root" << QStringList() << "permission denied";
    QTest::newRow("group unknown")
        << PortProblem::PermissionDenied << "" << QStringList() << "permission denied";
    QTest::newRow("in use") << PortProblem::InUse << "" << QStringList{"minicom (PID 4711)"}
                            << "in use by minicom (PID 4711)";
    // Holders are joined with a comma and a space in the order given; with none visible the text
    // falls back to another program.
    QTest::newRow("in use by two")
        << PortProblem::InUse << "" << QStringList{"socat (PID 12)", "screen (PID 40)"}
        << "in use by socat (PID 12), screen (PID 40)";
    QTest::newRow("in use, holder not visible")
        << PortProblem::InUse << "" << QStringList() << "in use by another program";
    QTest::newRow("other") << PortProblem::Other << "" << QStringList() << "Input/output error";
}

void PortProblemTest::reasons() {
    QFETCH(PortProblem, problem);
    QFETCH(QString, group);
    QFETCH(QStringList, holders);
    QFETCH(QString, reason);
    QCOMPARE(DescribePortProblem(problem, group, holders, QStringLiteral("Input/output error")),
             reason);
}

// DeviceHolders names each process that has the file open as "name (PID n)", and gives an empty
// list for a file nobody holds or one that does not exist.
void PortProblemTest::holdersAreNamed() {
    QTemporaryDir dir;
    const QString device = dir.filePath("device");
    QFile(device).open(QIODevice::WriteOnly);
    QVERIFY(DeviceHolders(device).isEmpty());
    // Another program holds the file open, through a link as a program might.
    QProcess holder;
    // "$0" is the device path passed after the script; bash opens it read-write on descriptor 3
    // and then execs sleep, which keeps the PID and the open descriptor, so the holder shows up as
    // sleep under the PID QProcess reports.
    holder.start("bash", {"-c", "exec 3<>\"$0\"; exec sleep 30", device});
    QVERIFY(holder.waitForStarted());
    const QString expected = QStringLiteral("sleep (PID %1)").arg(holder.processId());
    // Retried because the shell may not have opened the file yet when waitForStarted returns.
    QTRY_VERIFY(DeviceHolders(device).contains(expected));
    QVERIFY(QFile::link(device, dir.filePath("link")));
    // Asked through a symlink, the same holder is found, so the path is resolved to the file it
    // leads to.
    QVERIFY(DeviceHolders(dir.filePath("link")).contains(expected));
    holder.kill();
    QVERIFY(holder.waitForFinished());
    // Retried until the killed process's descriptor is gone from the system's view.
    QTRY_VERIFY(DeviceHolders(device).isEmpty());
    QVERIFY(DeviceHolders(dir.filePath("missing")).isEmpty());
}

QTEST_GUILESS_MAIN(PortProblemTest)
#include "tst_portproblem.moc"
