#include "common/ser2netserver.h"

#include "common/ptylines.h"
#include "common/ptylines/ptylines_state.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

namespace {

// Listening on port 0 lets the system assign a free port. The probe closes when it goes out of
// scope, which leaves the port free for ser2net to bind; 0 means the probe could not listen.
quint16 FreePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

} // namespace

Ser2NetServer::Ser2NetServer(Accepter accepter) : accepter_(accepter) {}

Ser2NetServer::~Ser2NetServer() {
    stop();
}

// ser2net may be found on PATH or only in /usr/sbin, so both places count.
bool Ser2NetServer::installed() {
    return !QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty() ||
           !QStandardPaths::findExecutable(QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin")})
                .isEmpty();
}

// Whether something listens on 127.0.0.1:port_, as /proc/net/tcp tells (a test connection would
// count as a user of the port).
bool Ser2NetServer::listening() const {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The port appears as four upper-case hex digits after the address; for example port 8080
    // gives "1F90" and port 80 gives "0050" after the left padding.
    const QByteArray local =
        "0100007F:" + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> rows = table.readAll().split('\n');
    for (const QByteArray& row : rows) {
        // simplified() collapses the column padding, so after the split field 1 is the local
        // address and field 3 is the state column.
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 3 && fields.at(1) == local && fields.at(3) == "0A")
            return true;
    }
    return false;
}

bool Ser2NetServer::start(const QString& device, const PtyLines* lines, int timeoutMs) {
    if (!installed() || !dir_.isValid())
        return false;
    // A port chosen by an earlier start() is kept, so a restart serves on the same port.
    if (port_ == 0)
        port_ = FreePort();
    if (port_ == 0)
        return false;
    const QString config = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const char* protocol = accepter_ == Accepter::Rfc2217  ? "telnet(rfc2217),"
                           : accepter_ == Accepter::Telnet ? "telnet,"
                                                           : "";
    file.write(QStringLiteral("connection: &varneltest\n"
                              "  accepter: %1tcp,127.0.0.1,%2\n"
                              "  connector: serialdev,%3,9600n81,local\n")
                   .arg(QLatin1String(protocol))
                   .arg(port_)
                   .arg(device)
                   .toUtf8());
    file.close();

    QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                                 {QStringLiteral("/usr/sbin")});
    // The test's own LD_PRELOAD and ptylines folder are dropped, so ser2net carries the preload
    // only when `lines` is given, and then with that folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    environment.remove(QStringLiteral(PTYLINES_DIR_VARIABLE));
    if (lines) {
        environment.insert(QStringLiteral("LD_PRELOAD"), PtyLines::libraryPath());
        environment.insert(QStringLiteral(PTYLINES_DIR_VARIABLE), lines->folder());
    }
    process_.setProcessEnvironment(environment);
    process_.setProgram(program);
    // -n: foreground; -u: no UUCP lock files; -P: a pid file of our own.
    process_.setArguments({QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), config,
                           QStringLiteral("-P"), dir_.filePath(QStringLiteral("ser2net.pid"))});
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start();
    if (!process_.waitForStarted(timeoutMs))
        return false;
    // timeoutMs bounds this wait separately from waitForStarted, so start() can take up to twice
    // timeoutMs in all.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (listening())
            return true;
        // A ser2net that exits early, for example on a bad configuration or a taken port, ends the
        // wait at once.
        if (process_.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(20);
    }
    return false;
}

void Ser2NetServer::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // SIGTERM gets five seconds; only then does SIGKILL follow, with a shorter wait.
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}
