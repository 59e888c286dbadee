/*
 * Turns each parsed control request into an action on one of the main window's terminals, and
 * answers it through its ControlReply. carryOut handles list on its own and resolves every other
 * request's terminal name to a navigator key. It then runs open, checks that release and take
 * target serial records, finds the open ConsoleWindow and dispatches on the verb. Most verbs
 * answer before returning. Expect and transfer instead create a wait object parented to this, hook
 * terminal or session signals to it, and answer from whichever signal comes first; because a reply
 * answers only once, later signals change nothing.
 */
#include "app/controlcommands.h"

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "automation/rules.h"
#include "model/terminalrecord.h"
#include "terminal/consolewindow.h"
#include "terminal/serialterminalwindow.h"
#include "terminal/transfersession.h"
#include "text/viewformat.h"
#include "transfer/transferfiles.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMdiSubWindow>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// Joins the status text and the reason with "; " when there is a reason, e.g. text "X" and reason
// "Y" give "X; Y"; with an empty reason the text alone is returned.
QString StatusOf(const ConsoleWindow* terminal) {
    const QString reason = terminal->statusReason();
    return reason.isEmpty() ? terminal->statusText()
                            : terminal->statusText() + QStringLiteral("; ") + reason;
}

// Lives while a request waits; deleted when the wait is over or its client went away.
QObject* NewWait(QObject* parent, const ControlReply& reply) {
    // The wait ends when its client disconnects. With no connected client it is scheduled for
    // deletion at once, and any answer through that reply goes nowhere anyway.
    auto* wait = new QObject(parent);
    if (QLocalSocket* client = reply.client())
        QObject::connect(client, &QLocalSocket::disconnected, wait, &QObject::deleteLater);
    else
        wait->deleteLater();
    return wait;
}

} // namespace

ControlCommands::ControlCommands(MainWindow& window, QObject* parent)
    : QObject(parent), window_(window) {}

void ControlCommands::carryOut(const ControlRequest& request, const ControlReply& reply) {
    if (request.verb == ControlVerb::List) {
        list(reply);
        return;
    }
    // Every verb but list names a terminal, so an unknown name is refused before any window is
    // touched.
    const QString key = window_.terminalKeyByName(request.terminal);
    if (key.isEmpty()) {
        reply.error(QStringLiteral("no terminal is named %1").arg(request.terminal));
        return;
    }
    // Open needs only the key and works whether or not a window exists yet.
    if (request.verb == ControlVerb::Open) {
        open(key, reply);
        return;
    }
    // Checked on the stored record, so release or take on a network terminal is refused even when
    // its window is closed.
    const bool serial = KindOfRecord(window_.navigator()->recordOf(key)) == RecordKind::Serial;
    if ((request.verb == ControlVerb::Release || request.verb == ControlVerb::Take) && !serial) {
        reply.error(QStringLiteral("only a serial terminal can %1 its port")
                        .arg(ControlVerbName(request.verb)));
        return;
    }
    // Null both for a terminal without a window and for a window that is not a ConsoleWindow; both
    // count as not open.
    auto* terminal = qobject_cast<ConsoleWindow*>(window_.terminalWindowByTag(key));
    if (!terminal) {
        // Closing a terminal that is already closed is answered as success, while every other verb
        // needs the window open.
        if (request.verb == ControlVerb::Close)
            reply.ok(QStringLiteral("%1 was not open").arg(request.terminal));
        else
            reply.error(QStringLiteral("%1 is not open").arg(request.terminal));
        return;
    }
    switch (request.verb) {
    case ControlVerb::Close:
        close(terminal, reply);
        break;
    case ControlVerb::Send:
        send(terminal, request, reply);
        break;
    case ControlVerb::Expect:
        expect(terminal, request, reply);
        break;
    case ControlVerb::Release:
    case ControlVerb::Take:
        releaseOrTake(terminal, request.verb == ControlVerb::Release, reply);
        break;
    case ControlVerb::Log:
        log(terminal, request, reply);
        break;
    case ControlVerb::Transfer:
        transfer(terminal, request, reply);
        break;
    default:
        reply.error(QStringLiteral("unknown verb"));
        break;
    }
}

// Builds one JSON object per navigator key in navigator order: name and kind from the split
// record, whether a console window is open, and its status (empty when closed). Any kind field
// other than kSerialKind is reported as network, and a missing field reads as empty.
void ControlCommands::list(const ControlReply& reply) {
    QJsonArray terminals;
    for (const QString& key : window_.navigator()->terminalKeys()) {
        const QStringList fields = SplitRecord(window_.navigator()->recordOf(key));
        const auto* terminal = qobject_cast<ConsoleWindow*>(window_.terminalWindowByTag(key));
        terminals.append(QJsonObject{
            {QStringLiteral("name"), fields.value(SerialField::Name)},
            {QStringLiteral("kind"), fields.value(SerialField::Kind) == kSerialKind
                                         ? QStringLiteral("serial")
                                         : QStringLiteral("network")},
            {QStringLiteral("open"), terminal != nullptr},
            {QStringLiteral("status"), terminal ? StatusOf(terminal) : QString()},
        });
    }
    reply.ok(terminals);
}

// Asks the main window to open or raise the terminal, then looks the window up again. openTerminal
// returns nothing, so a window still missing afterwards is the only sign that opening failed.
void ControlCommands::open(const QString& key, const ControlReply& reply) {
    window_.openTerminal(key);
    const auto* terminal = qobject_cast<ConsoleWindow*>(window_.terminalWindowByTag(key));
    if (!terminal) {
        reply.error(QStringLiteral("the terminal did not open"));
        return;
    }
    reply.ok(StatusOf(terminal));
}

// A terminal hosted in an MDI sub-window is closed through the sub-window (set to delete on close
// by addTerminalWindow); otherwise the widget itself is closed. The answer does not wait for
// anything the close sets off.
void ControlCommands::close(ConsoleWindow* terminal, const ControlReply& reply) {
    if (auto* sub = qobject_cast<QMdiSubWindow*>(terminal->parentWidget()))
        sub->close();
    else
        terminal->close();
    reply.ok(QStringLiteral("closed"));
}

// Parses the text as hex or plain text first. A parse error or a refusal from sendBytes answers
// with its message; otherwise the answer counts the bytes, e.g. three parsed bytes give "sent 3
// bytes".
void ControlCommands::send(ConsoleWindow* terminal, const ControlRequest& request,
                           const ControlReply& reply) {
    const SendLineResult parsed =
        ParseSendLine(request.text, request.hex ? SendLineMode::Hex : SendLineMode::Text);
    if (!parsed.ok()) {
        reply.error(parsed.errorMessage);
        return;
    }
    QString why;
    if (!terminal->sendBytes(parsed.bytes, &why)) {
        reply.error(why);
        return;
    }
    reply.ok(QStringLiteral("sent %1 bytes").arg(parsed.bytes.size()));
}

void ControlCommands::expect(ConsoleWindow* terminal, const ControlRequest& request,
                             const ControlReply& reply) {
    // A single case-sensitive rule whose only action is Mark, checked by RuleProblem so a rule it
    // finds fault with is refused before any wait starts.
    Rule rule;
    rule.match = request.regex ? RuleMatchKind::RegularExpression : RuleMatchKind::Text;
    rule.pattern = request.text;
    rule.matchCase = true;
    rule.actions = {RuleAction{RuleActionKind::Mark, {}, false, {}, {}, {}}};
    const QString problem = RuleProblem(rule);
    if (!problem.isEmpty()) {
        reply.error(problem);
        return;
    }
    QObject* wait = NewWait(this, reply);
    // Shared so every copy of the lambda feeds the same matcher across successive bytesReceived
    // signals.
    auto matcher = std::make_shared<RuleMatcher>(QList<Rule>{rule});
    connect(terminal, &ConsoleWindow::bytesReceived, wait,
            [wait, reply, matcher](const QByteArray& bytes, qint64 msecs) {
                const QList<RuleFiring> firings = matcher->feed(bytes, msecs);
                if (firings.isEmpty())
                    return;
                const RuleFiring& first = firings.front();
                // Answers with the first firing's whole line, or with just the matched bytes when
                // the line is empty.
                reply.ok(QString::fromUtf8(first.line.isEmpty() ? first.matched : first.line));
                wait->deleteLater();
            });
    // If the terminal is destroyed while the wait is alive, the request is answered with an error
    // instead.
    connect(terminal, &QObject::destroyed, wait, [wait, reply] {
        reply.error(QStringLiteral("the terminal was closed"));
        wait->deleteLater();
    });
    // A negative timeout means the default; zero or more is used as given.
    const double seconds = request.timeout < 0 ? kControlDefaultExpectSeconds : request.timeout;
    auto* timer = new QTimer(wait);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, wait, [wait, reply] {
        // The true flag marks this error as a timeout, which the client side turns into its own
        // exit status.
        reply.error(QStringLiteral("timed out"), true);
        wait->deleteLater();
    });
    // Capped at INT_MAX milliseconds because QTimer takes an int, e.g. 1e9 seconds would be 1e12
    // ms and is clamped to 2147483647.
    timer->start(int(std::min(seconds * 1000.0, double(std::numeric_limits<int>::max()))));
}

void ControlCommands::releaseOrTake(ConsoleWindow* terminal, bool release,
                                    const ControlReply& reply) {
    // The window class is checked as well as the record kind; the answer reports the status after
    // the port change.
    auto* serial = qobject_cast<SerialTerminalWindow*>(terminal);
    if (!serial) {
        reply.error(QStringLiteral("only a serial terminal can %1 its port")
                        .arg(release ? QStringLiteral("release") : QStringLiteral("take")));
        return;
    }
    if (release)
        serial->releasePort();
    else
        serial->takePort();
    reply.ok(StatusOf(serial));
}

void ControlCommands::log(ConsoleWindow* terminal, const ControlRequest& request,
                          const ControlReply& reply) {
    // Any action other than stop starts logging to the first file; with no files the path is empty
    // and startLog's result decides the answer.
    if (request.action == QLatin1String("stop")) {
        terminal->stopLog();
        reply.ok(QStringLiteral("log stopped"));
        return;
    }
    // Nobody can be asked whether to replace a file that is there: the log goes on after it.
    QString why;
    if (!terminal->startLog(request.files.value(0), true, &why)) {
        reply.error(why);
        return;
    }
    reply.ok(QStringLiteral("logging to %1").arg(request.files.value(0)));
}

void ControlCommands::transfer(ConsoleWindow* terminal, const ControlRequest& request,
                               const ControlReply& reply) {
    TransferProtocol protocol;
    if (!ProtocolByName(request.protocol, &protocol)) {
        reply.error(QStringLiteral("unknown protocol %1").arg(request.protocol));
        return;
    }
    // Any action other than send is treated as receive, which needs a folder as the first file.
    const bool sending = request.action == QLatin1String("send");
    if (!sending && request.files.value(0).isEmpty()) {
        reply.error(QStringLiteral("missing folder to receive into"));
        return;
    }
    QString why;
    const bool started = sending ? terminal->sendFiles(protocol, request.files, &why)
                                 : terminal->receiveFiles(protocol, request.files.value(0), &why);
    // The session is read back from the terminal, and a start reported without a session counts as
    // a failure too.
    TransferSession* session = terminal->transfer();
    if (!started || !session) {
        reply.error(why.isEmpty() ? QStringLiteral("the transfer did not start") : why);
        return;
    }
    QObject* wait = NewWait(this, reply);
    // The answer waits for the session's ended signal and carries its summary as result or error;
    // if the session is destroyed first, the destroyed handler answers with an error instead.
    connect(session, &TransferSession::ended, wait,
            [wait, reply](bool succeeded, const QString& summary) {
                if (succeeded)
                    reply.ok(summary);
                else
                    reply.error(summary);
                wait->deleteLater();
            });
    connect(session, &QObject::destroyed, wait, [wait, reply] {
        reply.error(QStringLiteral("the transfer ended without a result"));
        wait->deleteLater();
    });
}
