/*
 * Converts between the control protocol's JSON lines and ControlRequest / ControlResponse values.
 * It also turns `varnel ctl` command-line words into a request, and a response into printed output
 * and an exit status. Both parsers go through ReadObject, which bounds the line length and
 * requires a JSON object, and then check the fields one by one. ParseControlRequest and
 * ParseCtlArguments both end in ControlRequestProblem, so a request from a line and one from the
 * command line obey the same verb rules. ControlRequestLine and ControlResponseLine write compact,
 * LF-ended JSON that the matching parsers read back.
 */
#include "automation/controlprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <iterator>

namespace {

// The position of each name is its ControlVerb value: VerbOf casts the index and ControlVerbName
// indexes by the value. The names must therefore follow the enum's declaration order.
const char* const kVerbNames[] = {"list",    "open", "close", "send",    "expect",
                                  "release", "take", "log",   "transfer"};

// Matching is exact and case-sensitive. When nothing matches, *verb is left untouched and false is
// returned.
bool VerbOf(const QString& name, ControlVerb* verb) {
    for (int i = 0; i < int(std::size(kVerbNames)); ++i) {
        if (name == QLatin1String(kVerbNames[i])) {
            *verb = ControlVerb(i);
            return true;
        }
    }
    return false;
}

// Removes at most one LF and then at most one CR. So "x\r\n", "x\n" and "x" all give "x", and a
// lone trailing CR is dropped too.
QByteArrayView Trimmed(QByteArrayView line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

bool ReadObject(QByteArrayView line, QJsonObject* object, QString* error) {
    // The limit is checked on the untrimmed line, so its LF or CR LF counts toward
    // kControlMaxLineBytes.
    if (line.size() > kControlMaxLineBytes) {
        *error = QStringLiteral("line too long");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(Trimmed(line).toByteArray(), &parseError);
    // Valid JSON that is an array, a string or a number is refused with the same message as
    // unreadable text.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("not JSON");
        return false;
    }
    *object = document.object();
    return true;
}

} // namespace

QString ControlVerbName(ControlVerb verb) {
    return QLatin1String(kVerbNames[int(verb)]);
}

bool ParseControlRequest(QByteArrayView line, ControlRequest* request, QString* error,
                         QJsonValue* id) {
    *request = ControlRequest();
    *id = QJsonValue();
    // The outputs were reset first, so a failure leaves a default request and a null id rather
    // than values from an earlier call.
    QJsonObject object;
    if (!ReadObject(line, &object, error))
        return false;
    // The id is copied out before the verb is checked, so even a request with a missing or unknown
    // verb can be answered with its id. An absent id becomes null.
    request->id = object.value(QStringLiteral("id"));
    if (request->id.isUndefined())
        request->id = QJsonValue();
    *id = request->id;
    const QJsonValue verb = object.value(QStringLiteral("verb"));
    if (verb.isUndefined()) {
        *error = QStringLiteral("missing verb");
        return false;
    }
    if (!verb.isString() || !VerbOf(verb.toString(), &request->verb)) {
        *error = QStringLiteral("unknown verb");
        return false;
    }
    // A null or absent field keeps its default. Any other non-string value fails with an error
    // naming the key.
    const auto takeString = [&](const char* key, QString* field) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isString()) {
            *error = QStringLiteral("%1 is not a string").arg(QLatin1String(key));
            return false;
        }
        *field = v.toString();
        return true;
    };
    const auto takeBool = [&](const char* key, bool* field) {
        const QJsonValue v = object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull())
            return true;
        if (!v.isBool()) {
            *error = QStringLiteral("%1 is not true or false").arg(QLatin1String(key));
            return false;
        }
        *field = v.toBool();
        return true;
    };
    // Fields are checked in this order and evaluation stops at the first bad one, so only that
    // field's error is reported.
    if (!takeString("terminal", &request->terminal) || !takeString("text", &request->text) ||
        !takeString("protocol", &request->protocol) || !takeString("action", &request->action) ||
        !takeBool("hex", &request->hex) || !takeBool("regex", &request->regex))
        return false;
    const QJsonValue timeout = object.value(QStringLiteral("timeout"));
    if (!timeout.isUndefined() && !timeout.isNull()) {
        // Accepts any finite, non-negative number of seconds, fractions included. A negative value
        // is refused here, although the struct uses -1 to mean the program's default.
        if (!timeout.isDouble() || !std::isfinite(timeout.toDouble()) || timeout.toDouble() < 0) {
            *error = QStringLiteral("timeout is not a number of seconds");
            return false;
        }
        request->timeout = timeout.toDouble();
    }
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!files.isUndefined() && !files.isNull()) {
        // The loop also runs over a non-array, since toArray then gives an empty array. One
        // non-string element makes the whole list bad, and the partial list is cleared so the
        // request never carries only some of the files.
        bool good = files.isArray();
        for (const QJsonValue& f : files.toArray()) {
            good = good && f.isString();
            request->files.append(f.toString());
        }
        if (!good) {
            request->files.clear();
            *error = QStringLiteral("files is not a list of strings");
            return false;
        }
    }
    *error = ControlRequestProblem(*request);
    return error->isEmpty();
}

QString ControlRequestProblem(const ControlRequest& request) {
    // list needs nothing, and every other verb needs a terminal. The switch adds each verb's own
    // needs; open, close, release and take need only the terminal.
    if (request.verb == ControlVerb::List)
        return {};
    if (request.terminal.isEmpty())
        return QStringLiteral("missing terminal");
    switch (request.verb) {
    case ControlVerb::Send:
    case ControlVerb::Expect:
        if (request.text.isEmpty())
            return QStringLiteral("missing text");
        break;
    case ControlVerb::Log:
        // Starting a log needs exactly one non-empty file name. "stop" needs nothing more, and any
        // other action, an empty one included, is refused.
        if (request.action == QLatin1String("start")) {
            if (request.files.size() != 1 || request.files.front().isEmpty())
                return QStringLiteral("missing file");
        } else if (request.action != QLatin1String("stop")) {
            return QStringLiteral("action must be start or stop");
        }
        break;
    case ControlVerb::Transfer:
        if (request.action != QLatin1String("send") && request.action != QLatin1String("receive"))
            return QStringLiteral("action must be send or receive");
        if (request.protocol.isEmpty())
            return QStringLiteral("missing protocol");
        // A receive may name no file, but a send needs at least one.
        if (request.action == QLatin1String("send") && request.files.isEmpty())
            return QStringLiteral("missing file");
        break;
    default:
        break;
    }
    return {};
}

QByteArray ControlRequestLine(const ControlRequest& request) {
    QJsonObject object{{QStringLiteral("verb"), ControlVerbName(request.verb)}};
    // Left out when null or absent, and parsing turns a missing id back into null.
    if (!request.id.isNull() && !request.id.isUndefined())
        object.insert(QStringLiteral("id"), request.id);
    const auto putString = [&](const char* key, const QString& value) {
        if (!value.isEmpty())
            object.insert(QLatin1String(key), value);
    };
    putString("terminal", request.terminal);
    putString("text", request.text);
    putString("protocol", request.protocol);
    putString("action", request.action);
    if (request.hex)
        object.insert(QStringLiteral("hex"), true);
    if (request.regex)
        object.insert(QStringLiteral("regex"), true);
    // Any negative timeout is left out and therefore reads back as -1, the default.
    if (request.timeout >= 0)
        object.insert(QStringLiteral("timeout"), request.timeout);
    if (!request.files.isEmpty())
        object.insert(QStringLiteral("files"), QJsonArray::fromStringList(request.files));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray ControlResponseLine(const ControlResponse& response) {
    // The id is always written, as null when the request had none, and "ok" is always present.
    QJsonObject object{{QStringLiteral("id"), response.id}, {QStringLiteral("ok"), response.ok}};
    // A success carries only "result" and a failure only "error", plus "timedOut" when it is set.
    // This matches what ParseControlResponse reads back.
    if (response.ok) {
        object.insert(QStringLiteral("result"), response.result);
    } else {
        object.insert(QStringLiteral("error"), response.error);
        if (response.timedOut)
            object.insert(QStringLiteral("timedOut"), true);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

bool ParseControlResponse(QByteArrayView line, ControlResponse* response, QString* error) {
    *response = ControlResponse();
    QJsonObject object;
    if (!ReadObject(line, &object, error))
        return false;
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    // "ok" is the one required field: a line without a boolean ok is refused even if it is
    // otherwise valid JSON.
    if (!ok.isBool()) {
        *error = QStringLiteral("missing ok");
        return false;
    }
    response->id = object.value(QStringLiteral("id"));
    if (response->id.isUndefined())
        response->id = QJsonValue();
    response->ok = ok.toBool();
    if (response->ok) {
        response->result = object.value(QStringLiteral("result"));
        if (response->result.isUndefined())
            response->result = QJsonValue();
    } else {
        // A missing or non-string error reads as empty, and a missing timedOut reads as false.
        response->error = object.value(QStringLiteral("error")).toString();
        response->timedOut = object.value(QStringLiteral("timedOut")).toBool();
    }
    return true;
}

// Options count wherever they appear until "--", after which every word is positional, even one
// starting with "--". Example: ["expect","--text","COM1","login:","--timeout","5"] gives verb
// Expect, terminal "COM1", text "login:", regex false and timeout 5.
CtlArguments ParseCtlArguments(const QStringList& arguments) {
    CtlArguments parsed;
    ControlRequest& request = parsed.request;
    // On the command line an expect's pattern is a regular expression unless --text says not.
    bool text = false;
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--json")) {
            parsed.json = true;
        } else if (a == QLatin1String("--hex")) {
            request.hex = true;
        } else if (a == QLatin1String("--regex")) {
            text = false;
        } else if (a == QLatin1String("--text")) {
            text = true;
        } else if (a == QLatin1String("--timeout")) {
            bool ok = false;
            // A missing value counts as not a number. The value word is consumed by the ++i below,
            // so it is not taken as a positional word.
            const double seconds = i + 1 < arguments.size() ? arguments[i + 1].toDouble(&ok) : 0;
            if (!ok || !std::isfinite(seconds) || seconds < 0) {
                parsed.error = QStringLiteral("--timeout needs a number of seconds");
                return parsed;
            }
            request.timeout = seconds;
            ++i;
        } else if (a == QLatin1String("--")) {
            words.append(arguments.mid(i + 1));
            break;
        } else if (a.startsWith(QLatin1String("--"))) {
            parsed.error = QStringLiteral("unknown option %1").arg(a);
            return parsed;
        } else {
            words.append(a);
        }
    }
    if (words.isEmpty()) {
        parsed.error = QStringLiteral("missing verb");
        return parsed;
    }
    // The first positional word is the verb, spelled exactly as in the protocol.
    if (!VerbOf(words.takeFirst(), &request.verb)) {
        parsed.error = QStringLiteral("unknown verb");
        return parsed;
    }
    const auto tooMany = [&] {
        parsed.error = QStringLiteral("too many arguments");
        return parsed;
    };
    // list takes no further words.
    if (request.verb == ControlVerb::List)
        return words.isEmpty() ? parsed : tooMany();
    // A missing terminal is not reported here; ControlRequestProblem reports it at the end with
    // the same message as on the socket side.
    if (!words.isEmpty())
        request.terminal = words.takeFirst();
    // Only an expect can be a regular expression, so --regex and --text change nothing for other
    // verbs. --hex, by contrast, is kept for any verb.
    request.regex = request.verb == ControlVerb::Expect && !text;
    switch (request.verb) {
    case ControlVerb::Send:
    case ControlVerb::Expect:
        if (!words.isEmpty())
            request.text = words.takeFirst();
        break;
    case ControlVerb::Log:
        if (!words.isEmpty())
            request.action = words.takeFirst();
        // Every word after the action becomes a file name; ControlRequestProblem then requires
        // exactly one for "start".
        request.files = words;
        words.clear();
        break;
    case ControlVerb::Transfer:
        if (!words.isEmpty())
            request.action = words.takeFirst();
        if (!words.isEmpty())
            request.protocol = words.takeFirst();
        // Transfer takes the action, then the protocol, then any number of files: "transfer T send
        // P a.bin b.bin" gives action "send", protocol "P" and files ["a.bin","b.bin"].
        request.files = words;
        words.clear();
        break;
    default:
        break;
    }
    // Words are only left over for verbs that take a fixed number of them, such as a third word
    // after send's text or any word after open's terminal.
    if (!words.isEmpty())
        return tooMany();
    parsed.error = ControlRequestProblem(request);
    return parsed;
}

CtlOutput CtlOutputOf(const ControlResponse& response, bool json) {
    CtlOutput output;
    // 0 for success, 1 when the failure was an expect running out of time, and 2 for any other
    // failure. The status is set before the json branch, so both output modes exit the same way.
    output.exitStatus = response.ok ? 0 : (response.timedOut ? 1 : 2);
    if (json) {
        output.standardOutput = ControlResponseLine(response);
        return output;
    }
    if (!response.ok) {
        // A failure writes only to standard error, with the program prefix, and leaves standard
        // output empty.
        output.standardError = "varnel ctl: " + response.error.toUtf8() + '\n';
        return output;
    }
    // Strings print raw, without quotes; objects and arrays print as one-line JSON.
    const auto compact = [](const QJsonValue& v) -> QByteArray {
        if (v.isString())
            return v.toString().toUtf8();
        if (v.isObject())
            return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        if (v.isArray())
            return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        // A lone scalar: written as the JSON of a one-element array, less the brackets.
        const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // For example, the number 3 becomes "[3]" and then "3", and true becomes "true".
        return a.mid(1, a.size() - 2);
    };
    const QJsonValue& r = response.result;
    // A null or missing result prints nothing at all, not even a line end.
    if (r.isNull() || r.isUndefined())
        return output;
    // A top-level array prints one element per line: ["a",1,{"x":true}] gives a, 1 and {"x":true}
    // on three lines, while a nested array stays compact JSON on its own line.
    if (r.isArray()) {
        for (const QJsonValue& v : r.toArray())
            output.standardOutput += compact(v) + '\n';
        return output;
    }
    output.standardOutput = compact(r) + '\n';
    return output;
}
