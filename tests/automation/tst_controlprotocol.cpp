/*
 * Checks the line-based JSON control protocol in both directions. ParseControlRequest and
 * ControlRequestLine convert request lines to ControlRequest values and back, and
 * ControlResponseLine and ParseControlResponse do the same for responses. ParseCtlArguments turns
 * command-line words into a request, and CtlOutputOf turns a response into the command's standard
 * output, standard error and exit status. Every expectation is exact bytes, so key order, which
 * keys are omitted and the single trailing newline are all fixed by the tables.
 */
#include "automation/controlprotocol.h"

#include <QJsonArray>
#include <QJsonObject>

#include <QtTest>

class ControlProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void parseRequest_data();
    void parseRequest();
    void requestLineRoundTrip();
    void responseLines_data();
    void responseLines();
    void ctlArguments_data();
    void ctlArguments();
    void ctlOutput_data();
    void ctlOutput();
};

void ControlProtocolTest::parseRequest_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error");      // empty: read
    QTest::addColumn<QByteArray>("written"); // the request written again, when read
    // The id recovered from the line, compared even when parsing fails. A null QJsonValue means
    // none was found.
    QTest::addColumn<QJsonValue>("id");

    // ok rows expect success and a rewritten line. bad rows expect an error message and no line.
    const auto ok = [](const char* name, const QByteArray& line, const QByteArray& written,
                       const QJsonValue& id = QJsonValue()) {
        QTest::newRow(name) << line << QString() << written << id;
    };
    const auto bad = [](const char* name, const QByteArray& line, const QString& error,
                        const QJsonValue& id = QJsonValue()) {
        QTest::newRow(name) << line << error << QByteArray() << id;
    };
    // The rewritten line is compact JSON with keys in alphabetical order, ended by a single LF.
    ok("list", R"({"verb":"list"})", "{\"verb\":\"list\"}\n");
    // A CR LF line end is accepted, and the rewritten line ends with LF only.
    ok("list with an id and a line end", "{\"id\":7,\"verb\":\"list\"}\r\n",
       "{\"id\":7,\"verb\":\"list\"}\n", 7);
    ok("send hex", R"({"id":"a","verb":"send","terminal":"T","text":"0d","hex":true})",
       "{\"hex\":true,\"id\":\"a\",\"terminal\":\"T\",\"text\":\"0d\",\"verb\":\"send\"}\n", "a");
    ok("expect regex with timeout",
       R"({"verb":"expect","terminal":"T","text":"^OK","regex":true,"timeout":2.5})",
       "{\"regex\":true,\"terminal\":\"T\",\"text\":\"^OK\",\"timeout\":2.5,\"verb\":\"expect\"}"
       "\n");
    ok("log start", R"({"verb":"log","terminal":"T","action":"start","files":["/tmp/l"]})",
       "{\"action\":\"start\",\"files\":[\"/tmp/l\"],\"terminal\":\"T\",\"verb\":\"log\"}\n");
    // Receive needs no file, whereas send does (see the last row).
    ok("transfer receive needs no file",
       R"({"verb":"transfer","terminal":"T","action":"receive","protocol":"ZMODEM"})",
       "{\"action\":\"receive\",\"protocol\":\"ZMODEM\",\"terminal\":\"T\",\"verb\":\"transfer\"}"
       "\n");
    // Null members count as absent: they are dropped from the rewrite and do not cause a type
    // error.
    ok("nulls are absent", R"({"verb":"take","terminal":"T","text":null,"timeout":null})",
       "{\"terminal\":\"T\",\"verb\":\"take\"}\n");
    bad("not JSON", "{\"verb\":", "not JSON");
    // Valid JSON that is not an object gets the same message as unparsable text, and so does an
    // empty line.
    bad("not an object", "[1]", "not JSON");
    bad("empty", "", "not JSON");
    // The x string alone is kControlMaxLineBytes long, so the whole line is over the limit.
    bad("line too long",
        "{\"verb\":\"list\",\"x\":\"" + QByteArray(kControlMaxLineBytes, 'x') + "\"}",
        "line too long");
    // The id is still reported when the object parses but the request is rejected, so an error
    // reply can carry it.
    bad("unknown verb keeps the id", R"({"id":3,"verb":"reboot"})", "unknown verb", 3);
    // A verb that is present but not a string is reported as unknown, not missing.
    bad("verb of the wrong kind", R"({"verb":1})", "unknown verb");
    // Any JSON value is accepted as an id; here it is an array.
    bad("missing verb", R"({"id":[1]})", "missing verb", QJsonArray{1});
    bad("missing terminal", R"({"verb":"open"})", "missing terminal");
    // An empty terminal name is treated the same as a missing one.
    bad("empty terminal", R"({"verb":"close","terminal":""})", "missing terminal");
    bad("send without text", R"({"verb":"send","terminal":"T"})", "missing text");
    bad("expect without text", R"({"verb":"expect","terminal":"T"})", "missing text");
    bad("terminal not a string", R"({"verb":"open","terminal":5})", "terminal is not a string");
    bad("hex not a bool", R"({"verb":"send","terminal":"T","text":"a","hex":1})",
        "hex is not true or false");
    // Both a negative value and a quoted number are rejected as a timeout.
    bad("negative timeout", R"({"verb":"expect","terminal":"T","text":"a","timeout":-1})",
        "timeout is not a number of seconds");
    bad("timeout a string", R"({"verb":"expect","terminal":"T","text":"a","timeout":"1"})",
        "timeout is not a number of seconds");
    bad("files not strings", R"({"verb":"log","terminal":"T","action":"start","files":[1]})",
        "files is not a list of strings");
    bad("log without action", R"({"verb":"log","terminal":"T"})", "action must be start or stop");
    bad("log start without file", R"({"verb":"log","terminal":"T","action":"start"})",
        "missing file");
    bad("transfer bad action", R"({"verb":"transfer","terminal":"T","action":"x","protocol":"X"})",
        "action must be send or receive");
    bad("transfer without protocol", R"({"verb":"transfer","terminal":"T","action":"send"})",
        "missing protocol");
    bad("transfer send without file",
        R"({"verb":"transfer","terminal":"T","action":"send","protocol":"XMODEM"})",
        "missing file");
}

// The return value must be true exactly when no error is expected. The rewrite is compared only on
// success.
void ControlProtocolTest::parseRequest() {
    QFETCH(QByteArray, line);
    QFETCH(QString, error);
    QFETCH(QByteArray, written);
    QFETCH(QJsonValue, id);

    ControlRequest request;
    QString parseError;
    QJsonValue parsedId;
    QCOMPARE(ParseControlRequest(line, &request, &parseError, &parsedId), error.isEmpty());
    QCOMPARE(parseError, error);
    QCOMPARE(parsedId, id);
    if (error.isEmpty())
        QCOMPARE(ControlRequestLine(request), written);
}

// Round-trips an object id, non-ASCII characters and quotes in the terminal name, and a newline
// inside a file name. The escaped newline must leave exactly one LF, at the end of the line. A
// timeout of 0 must survive the trip.
void ControlProtocolTest::requestLineRoundTrip() {
    ControlRequest request;
    request.id = QJsonObject{{"n", 1}};
    request.verb = ControlVerb::Transfer;
    request.terminal = "Ünit \"1\"";
    request.action = "send";
    request.protocol = "YMODEM";
    request.files = {"/tmp/a b", "/tmp/c\nd"};
    request.timeout = 0;
    const QByteArray line = ControlRequestLine(request);
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(line.endsWith('\n'));
    ControlRequest again;
    QString error;
    QJsonValue id;
    QVERIFY2(ParseControlRequest(line, &again, &error, &id), qPrintable(error));
    QCOMPARE(again, request);
}

void ControlProtocolTest::responseLines_data() {
    QTest::addColumn<ControlResponse>("response");
    QTest::addColumn<QByteArray>("line");

    // From the expected lines, ControlResponse is initialised as id, ok, result, error, timedOut.
    QTest::newRow("ok with a result")
        << ControlResponse{1, true, QJsonArray{"A", "B"}, {}, false}
        << QByteArray("{\"id\":1,\"ok\":true,\"result\":[\"A\",\"B\"]}\n");
    // A successful reply always carries result, written as null when there is none, and id is
    // written as null too.
    QTest::newRow("ok, nothing to say")
        << ControlResponse{QJsonValue(), true, QJsonValue(), {}, false}
        << QByteArray("{\"id\":null,\"ok\":true,\"result\":null}\n");
    // A failed reply carries error instead of result. timedOut is written only when it is true.
    QTest::newRow("error") << ControlResponse{"x", false, QJsonValue(), "no such terminal", false}
                           << QByteArray(
                                  "{\"error\":\"no such terminal\",\"id\":\"x\",\"ok\":false}\n");
    QTest::newRow("timed out")
        << ControlResponse{2, false, QJsonValue(), "timed out", true}
        << QByteArray("{\"error\":\"timed out\",\"id\":2,\"ok\":false,\"timedOut\":true}\n");
}

// Each response must serialise to its line and parse back equal to itself.
void ControlProtocolTest::responseLines() {
    QFETCH(ControlResponse, response);
    QFETCH(QByteArray, line);
    QCOMPARE(ControlResponseLine(response), line);
    ControlResponse again;
    QString error;
    QVERIFY2(ParseControlResponse(line, &again, &error), qPrintable(error));
    QCOMPARE(again, response);
}

void ControlProtocolTest::ctlArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("request"); // the request line, when no error
    QTest::addColumn<bool>("json");

    const auto ok = [](const char* name, const QStringList& args, const QByteArray& line,
                       bool json = false) {
        QTest::newRow(name) << args << QString() << line << json;
    };
    const auto bad = [](const char* name, const QStringList& args, const QString& error) {
        QTest::newRow(name) << args << error << QByteArray() << false;
    };
    ok("list", {"list"}, "{\"verb\":\"list\"}\n");
    // --json before the verb sets the output flag but never appears in the request.
    ok("list --json", {"--json", "list"}, "{\"verb\":\"list\"}\n", true);
    ok("open", {"open", "Modem"}, "{\"terminal\":\"Modem\",\"verb\":\"open\"}\n");
    // Verbs that take only a terminal name, checked in one loop.
    for (const char* verb : {"close", "release", "take"}) {
        QTest::newRow(verb) << QStringList{verb, "T"} << QString()
                            << QByteArray("{\"terminal\":\"T\",\"verb\":\"") + verb + "\"}\n"
                            << false;
    }
    // Options may follow the positional arguments.
    ok("send --hex", {"send", "T", "0d 0a", "--hex"},
       "{\"hex\":true,\"terminal\":\"T\",\"text\":\"0d 0a\",\"verb\":\"send\"}\n");
    // -- ends option parsing, so the following word is taken as text.
    ok("send text that looks like an option", {"send", "T", "--", "--json"},
       "{\"terminal\":\"T\",\"text\":\"--json\",\"verb\":\"send\"}\n");
    ok("expect with timeout and regex", {"expect", "T", "^OK$", "--timeout", "1.5", "--regex"},
       "{\"regex\":true,\"terminal\":\"T\",\"text\":\"^OK$\",\"timeout\":1.5,\"verb\":\"expect\"}"
       "\n");
    // expect treats its text as a regular expression unless --text is given, as the next row
    // shows.
    ok("expect is a regular expression", {"expect", "T", "^OK$"},
       "{\"regex\":true,\"terminal\":\"T\",\"text\":\"^OK$\",\"verb\":\"expect\"}\n");
    ok("expect --text", {"expect", "T", "a.b", "--text"},
       "{\"terminal\":\"T\",\"text\":\"a.b\",\"verb\":\"expect\"}\n");
    ok("log start", {"log", "T", "start", "/tmp/l.txt"},
       "{\"action\":\"start\",\"files\":[\"/tmp/l.txt\"],\"terminal\":\"T\",\"verb\":\"log\"}\n");
    ok("log stop", {"log", "T", "stop"},
       "{\"action\":\"stop\",\"terminal\":\"T\",\"verb\":\"log\"}\n");
    ok("transfer send two files", {"transfer", "T", "send", "ZMODEM", "/a", "/b"},
       "{\"action\":\"send\",\"files\":[\"/a\",\"/b\"],\"protocol\":\"ZMODEM\",\"terminal\":\"T\","
       "\"verb\":\"transfer\"}\n");
    ok("transfer receive", {"transfer", "T", "receive", "XMODEM"},
       "{\"action\":\"receive\",\"protocol\":\"XMODEM\",\"terminal\":\"T\",\"verb\":\"transfer\"}"
       "\n");
    bad("nothing", {}, "missing verb");
    bad("unknown verb", {"reboot", "T"}, "unknown verb");
    // The error message names the unrecognised option.
    bad("unknown option", {"list", "--fast"}, "unknown option --fast");
    bad("list takes nothing", {"list", "T"}, "too many arguments");
    bad("open without terminal", {"open"}, "missing terminal");
    bad("open with two", {"open", "A", "B"}, "too many arguments");
    bad("send without text", {"send", "T"}, "missing text");
    bad("send with two texts", {"send", "T", "a", "b"}, "too many arguments");
    // A missing, non-numeric or negative value all give the same message.
    bad("timeout without value", {"expect", "T", "a", "--timeout"},
        "--timeout needs a number of seconds");
    bad("timeout not a number", {"expect", "T", "a", "--timeout", "soon"},
        "--timeout needs a number of seconds");
    bad("negative timeout", {"expect", "T", "a", "--timeout", "-2"},
        "--timeout needs a number of seconds");
    bad("log start without file", {"log", "T", "start"}, "missing file");
    bad("log start with two files", {"log", "T", "start", "a", "b"}, "missing file");
    bad("log what", {"log", "T", "pause"}, "action must be start or stop");
    bad("transfer without protocol", {"transfer", "T", "send"}, "missing protocol");
    bad("transfer send without files", {"transfer", "T", "send", "ZMODEM"}, "missing file");
}

// The request line and the json flag are compared only when no error is expected.
void ControlProtocolTest::ctlArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QByteArray, request);
    QFETCH(bool, json);

    const CtlArguments parsed = ParseCtlArguments(arguments);
    QCOMPARE(parsed.error, error);
    if (error.isEmpty()) {
        QCOMPARE(ControlRequestLine(parsed.request), request);
        QCOMPARE(parsed.json, json);
    }
}

void ControlProtocolTest::ctlOutput_data() {
    QTest::addColumn<ControlResponse>("response");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");

    // A result array mixing a string and an object.
    const ControlResponse list{1, true, QJsonArray{"A", QJsonObject{{"name", "B"}}}, {}, false};
    // Each element goes on its own line: strings bare, objects as compact JSON.
    QTest::newRow("array, one element a line")
        << list << false << QByteArray("A\n{\"name\":\"B\"}\n") << QByteArray() << 0;
    QTest::newRow("array as JSON")
        << list << true
        << QByteArray("{\"id\":1,\"ok\":true,\"result\":[\"A\",{\"name\":\"B\"}]}\n")
        << QByteArray() << 0;
    QTest::newRow("string as it is") << ControlResponse{1, true, "OK 42", {}, false} << false
                                     << QByteArray("OK 42\n") << QByteArray() << 0;
    QTest::newRow("number") << ControlResponse{1, true, 2.5, {}, false} << false
                            << QByteArray("2.5\n") << QByteArray() << 0;
    // A successful reply with no result prints nothing and exits with 0.
    QTest::newRow("nothing") << ControlResponse{1, true, QJsonValue(), {}, false} << false
                             << QByteArray() << QByteArray() << 0;
    // Failures go to standard error with the command's prefix. Exit status is 2 for an error, 1
    // for a timeout and 0 for success.
    QTest::newRow("error") << ControlResponse{1, false, QJsonValue(), "no such terminal", false}
                           << false << QByteArray() << QByteArray("varnel ctl: no such terminal\n")
                           << 2;
    QTest::newRow("expect timed out")
        << ControlResponse{1, false, QJsonValue(), "timed out", true} << false << QByteArray()
        << QByteArray("varnel ctl: timed out\n") << 1;
    // With --json, the whole response line goes to standard output even on failure, standard error
    // stays empty, and the exit status is still 1.
    QTest::newRow("expect timed out, JSON")
        << ControlResponse{1, false, QJsonValue(), "timed out", true} << true
        << QByteArray("{\"error\":\"timed out\",\"id\":1,\"ok\":false,\"timedOut\":true}\n")
        << QByteArray() << 1;
}

void ControlProtocolTest::ctlOutput() {
    QFETCH(ControlResponse, response);
    QFETCH(bool, json);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);

    const CtlOutput output = CtlOutputOf(response, json);
    QCOMPARE(output.standardOutput, out);
    QCOMPARE(output.standardError, err);
    QCOMPARE(output.exitStatus, status);
}

QTEST_GUILESS_MAIN(ControlProtocolTest)
#include "tst_controlprotocol.moc"
