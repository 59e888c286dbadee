/*
 * Runs the command-line control client. It parses the arguments into one request, makes log and
 * transfer paths absolute, and connects to the control socket named for the settings file. It then
 * writes the request with id 1 and blocks until one answer line arrives or the deadline passes.
 * The answer is turned into standard output, standard error and an exit status; any local failure
 * prints a prefixed message and returns 2.
 */
#include "app/ctlclient.h"

#include "app/controlserver.h"
#include "automation/controlprotocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kConnectMs = 2000;
// Beyond any wait the request itself asks for: the program may be busy for a moment.
constexpr int kAnswerSlackMs = 30000;

int Fail(const QString& reason) {
    std::fprintf(stderr, "varnel ctl: %s\n", reason.toLocal8Bit().constData());
    return 2;
}

void Write(FILE* stream, const QByteArray& bytes) {
    if (!bytes.isEmpty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    }
}

// The program may run in another folder: files are named by their whole path.
void MakePathsAbsolute(ControlRequest& request) {
    if (request.verb != ControlVerb::Log && request.verb != ControlVerb::Transfer)
        return;
    for (QString& file : request.files)
        file = QFileInfo(file).absoluteFilePath();
    // A receive with no folder gets the client's current folder.
    if (request.verb == ControlVerb::Transfer && request.action == QLatin1String("receive") &&
        request.files.isEmpty())
        request.files = {QDir::currentPath()};
}

// How long the answer may take: a transfer as long as it runs.
QDeadlineTimer AnswerDeadline(const ControlRequest& request) {
    // A transfer has no deadline; an expect waits its own timeout plus 30 s, e.g. timeout 5 gives
    // 35000 ms. Seconds are capped at 1e9 so the millisecond count stays within qint64.
    if (request.verb == ControlVerb::Transfer)
        return QDeadlineTimer(QDeadlineTimer::Forever);
    qint64 ms = kAnswerSlackMs;
    if (request.verb == ControlVerb::Expect) {
        const double seconds = request.timeout < 0 ? kControlDefaultExpectSeconds : request.timeout;
        ms += qint64(std::min(seconds, 1e9) * 1000);
    }
    return QDeadlineTimer(ms);
}

} // namespace

int RunCtl(const QStringList& arguments, const QString& settingsPath) {
    CtlArguments parsed = ParseCtlArguments(arguments);
    if (!parsed.error.isEmpty())
        return Fail(parsed.error);
    MakePathsAbsolute(parsed.request);

    QLocalSocket socket;
    socket.connectToServer(ControlServerName(settingsPath));
    if (!socket.waitForConnected(kConnectMs)) {
        return Fail(QStringLiteral("Varnel is not running with %1")
                        .arg(QDir::toNativeSeparators(settingsPath)));
    }
    // Only one request is sent per run, so a fixed id is enough to pair it with its answer.
    parsed.request.id = 1;
    socket.write(ControlRequestLine(parsed.request));

    const QDeadlineTimer deadline = AnswerDeadline(parsed.request);
    while (!socket.canReadLine()) {
        if (socket.state() != QLocalSocket::ConnectedState || deadline.hasExpired())
            return Fail(QStringLiteral("Varnel did not answer"));
        const qint64 left = deadline.remainingTime(); // -1: no end
        // Waits in steps of at most one second so a dropped connection or an expired deadline is
        // noticed between waits; with no deadline every step is one second.
        socket.waitForReadyRead(left < 0 ? 1000 : int(std::min<qint64>(left, 1000)));
    }
    const QByteArray line = socket.readLine();
    ControlResponse response;
    QString error;
    if (!ParseControlResponse(line, &response, &error))
        return Fail(QStringLiteral("unreadable answer: %1").arg(error));
    const CtlOutput output = CtlOutputOf(response, parsed.json);
    Write(stdout, output.standardOutput);
    Write(stderr, output.standardError);
    return output.exitStatus;
}
