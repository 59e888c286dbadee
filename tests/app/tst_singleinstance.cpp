// One Varnel per settings file, tried with the guard itself and with the real program.

#include "app/mainwindow.h"
#include "app/singleinstance.h"
#include "common/runningprogram.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Each SingleInstance guards one settings file path. The first claim on a path takes it, and later
// claims on the same path must hand the request over to the holder.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void secondClaimAsksTheFirst();
    void otherSettingsFilesRunSideBySide();
    void requestBringsTheMainWindowBack();
    void secondStartHandsOver();
    void crashedProgramDoesNotBlockTheNext();
};

void SingleInstanceTest::secondClaimAsksTheFirst() {
    QTemporaryDir folder;
    const QString path = folder.filePath("varnel.ini");
    SingleInstance first(path);
    QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
    // The holder learns of a later start through activationRequested. QTRY waits because the
    // request arrives through the event loop.
    QSignalSpy asked(&first, &SingleInstance::activationRequested);

    SingleInstance second(path);
    QCOMPARE(second.claim(), SingleInstance::Claim::HeldByAnother);
    QVERIFY(second.notifyRunning());
    QTRY_COMPARE(asked.count(), 1);
}

void SingleInstanceTest::otherSettingsFilesRunSideBySide() {
    QTemporaryDir one;
    QTemporaryDir two;
    SingleInstance first(one.filePath("varnel.ini"));
    SingleInstance second(two.filePath("varnel.ini"));
    QCOMPARE(first.claim(), SingleInstance::Claim::Taken);
    QCOMPARE(second.claim(), SingleInstance::Claim::Taken);
    // The server name is derived per settings path, so two different paths never collide and both
    // claims succeed.
    QVERIFY(first.serverName() != second.serverName());
}

// bringToFront must restore a minimised main window, not just raise it.
void SingleInstanceTest::requestBringsTheMainWindowBack() {
    MainWindow window;
    window.show();
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    window.bringToFront();
    QTRY_VERIFY(!window.isMinimized());
    QVERIFY(window.isVisible());
}

// The real program is started with APPDATA pointing at a temporary folder. A second start with the
// same folder must exit normally with code 0 after printing exactly one line naming the settings
// path, while the first keeps running.
void SingleInstanceTest::secondStartHandsOver() {
    QTemporaryDir appData;
    QProcessEnvironment environment = RunningProgram::Environment();
    environment.insert("APPDATA", appData.path());
    RunningProgram first;
    QVERIFY(first.start(environment));
    QVERIFY(first.waitUntilReady());

    RunningProgram second;
    QVERIFY(second.start(environment));
    QVERIFY(second.waitForExit(15000));
    QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.process().exitCode(), 0);
    const QByteArray said = second.process().readAllStandardOutput();
    QVERIFY2(said.startsWith("Varnel is already running with " + appData.path().toLocal8Bit() +
                             "/Varnel/varnel.ini; it was brought to the front."),
             said.constData());
    QCOMPARE(said.count('\n'), 1);
    QVERIFY(first.isRunning());

    // Another settings folder runs beside it.
    QTemporaryDir otherAppData;
    QProcessEnvironment other = environment;
    other.insert("APPDATA", otherAppData.path());
    RunningProgram third;
    QVERIFY(third.start(other));
    QVERIFY(third.waitUntilReady());

    for (RunningProgram* program : {&first, &third}) {
        // SIGTERM must end both programs with exit code 0, and the settings file must be written
        // by then.
        program->signal(SIGTERM);
        QVERIFY(program->waitForExit());
        QCOMPARE(program->process().exitCode(), 0);
    }
    QVERIFY(QFileInfo::exists(appData.path() + "/Varnel/varnel.ini"));
}

// A program killed with SIGKILL leaves its .lock file behind and never writes its settings. The
// next start must still become ready, and it writes the settings file when it is terminated.
void SingleInstanceTest::crashedProgramDoesNotBlockTheNext() {
    QTemporaryDir appData;
    QProcessEnvironment environment = RunningProgram::Environment();
    environment.insert("APPDATA", appData.path());
    const QString ini = appData.path() + "/Varnel/varnel.ini";
    {
        RunningProgram crashed;
        QVERIFY(crashed.start(environment));
        QVERIFY(crashed.waitUntilReady());
        crashed.signal(SIGKILL);
        QVERIFY(crashed.waitForExit());
    }
    QVERIFY(QFileInfo::exists(ini + ".lock")); // left behind
    QVERIFY(!QFileInfo::exists(ini));

    RunningProgram next;
    QVERIFY(next.start(environment));
    // On failure, the program's output is printed to show why it never became ready.
    QVERIFY2(next.waitUntilReady(), next.process().readAllStandardOutput().constData());
    next.signal(SIGTERM);
    QVERIFY(next.waitForExit());
    QCOMPARE(next.process().exitCode(), 0);
    QVERIFY(QFileInfo::exists(ini));
}

QTEST_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
