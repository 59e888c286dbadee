#pragma once

// The real program, started as a user would start it, with an environment of the test's
// choosing. VARNEL_PROGRAM (the built program's path) is defined for every test.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <signal.h>

class RunningProgram {
public:
    ~RunningProgram() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // An environment without the settings variables, on the offscreen platform with the
    // screens of `screens` (a file in tests/data).
    static QProcessEnvironment Environment(const QString& screens = "screen-1920x1080.json") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("APPDATA"));
        environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=" VARNEL_TEST_DATA "/") + screens);
        return environment;
    }

    // Starts the program; `shellPrefix` runs in bash first (a ulimit, a trap).
    bool start(const QProcessEnvironment& environment, const QString& shellPrefix = QString()) {
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral("bash"),
                       {QStringLiteral("-c"), shellPrefix + QStringLiteral("exec \"$0\""),
                        QStringLiteral(VARNEL_PROGRAM)});
        return process_.waitForStarted();
    }

    // True once the program has its SIGTERM handler in place, which it does once its main
    // window is up (Linux: /proc/PID/status).
    bool waitUntilReady(int timeoutMs = 20000) {
        return QTest::qWaitFor([this] { return catchesSigterm() || !isRunning(); }, timeoutMs) &&
               isRunning();
    }

    bool isRunning() const { return process_.state() == QProcess::Running; }
    bool waitForExit(int timeoutMs = 20000) { return process_.waitForFinished(timeoutMs); }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }

    QProcess& process() { return process_; }

private:
    bool catchesSigterm() const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        }
        return false;
    }

    QProcess process_;
};
