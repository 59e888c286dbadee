#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The requests and responses of `varnel ctl`: one JSON object per line each way (see
// docs/control-protocol.md), and the command line side that makes a request of the arguments
// and prints a response.

enum class ControlVerb { List, Open, Close, Send, Expect, Release, Take, Log, Transfer };

struct ControlRequest {
    QJsonValue id; // echoed in the response; any JSON value, null when absent
    ControlVerb verb = ControlVerb::List;
    QString terminal;
    QString text; // send: what to send; expect: what to wait for
    bool hex = false;
    bool regex = false;
    double timeout = -1; // expect: seconds, < 0 for the program's default
    QStringList files;
    QString protocol;
    QString action; // log: "start" | "stop"; transfer: "send" | "receive"

    bool operator==(const ControlRequest& o) const {
        return id == o.id && verb == o.verb && terminal == o.terminal && text == o.text &&
               hex == o.hex && regex == o.regex && timeout == o.timeout && files == o.files &&
               protocol == o.protocol && action == o.action;
    }
};

struct ControlResponse {
    QJsonValue id;
    bool ok = true;
    QJsonValue result;     // when ok
    QString error;         // when not ok
    bool timedOut = false; // not ok because an expect ran out of time

    bool operator==(const ControlResponse& o) const {
        return id == o.id && ok == o.ok && result == o.result && error == o.error &&
               timedOut == o.timedOut;
    }
};

constexpr qsizetype kControlMaxLineBytes = 64 * 1024;
// How long an expect waits when its request names no timeout.
constexpr double kControlDefaultExpectSeconds = 10;

QString ControlVerbName(ControlVerb verb);

// A request of one line (its end, LF or CR LF, may be there or not). On failure gives false and
// the error in *error; *id gets the line's "id" whenever it could be read, so the answer can
// carry it.
bool ParseControlRequest(QByteArrayView line, ControlRequest* request, QString* error,
                         QJsonValue* id);
// What is missing or wrong in a request whose JSON was read: empty when it can be carried out.
QString ControlRequestProblem(const ControlRequest& request);
// One line, LF-ended. Fields at their defaults are left out.
QByteArray ControlRequestLine(const ControlRequest& request);

QByteArray ControlResponseLine(const ControlResponse& response);
bool ParseControlResponse(QByteArrayView line, ControlResponse* response, QString* error);

// `varnel ctl` arguments (those after "ctl"): VERB ARGS... with --json, --hex, --text (an
// expect's pattern is a regular expression unless this says it is plain text), --regex (the
// default) and --timeout SECONDS anywhere.
struct CtlArguments {
    ControlRequest request;
    bool json = false;
    QString error; // empty when the arguments make a request
};
CtlArguments ParseCtlArguments(const QStringList& arguments);

// What `varnel ctl` prints for a response and the status it exits with: 0 done, 1 an expect
// that ran out of time, 2 an error. With json the response line as it came; otherwise the
// result (a string as it is, an array one element a line, anything else as compact JSON) or
// "varnel ctl: ERROR" on standard error.
struct CtlOutput {
    QByteArray standardOutput;
    QByteArray standardError;
    int exitStatus = 0;
};
CtlOutput CtlOutputOf(const ControlResponse& response, bool json);
