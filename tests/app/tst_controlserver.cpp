// The control socket's reading and answering, with a stand-in for the commands: lines in any
// pieces, refused lines, and answers to a client that went away.

#include "app/controlserver.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Each wait below returns as soon as its condition holds, so this bound only matters when a test
// fails.
constexpr int kWaitMs = 10000;

// A server whose commands answer "VERB:TERMINAL" at once, except expect, which is kept for the
// test to answer.
struct ServerRig {
    // Each rig has a fresh temporary folder, and the server's name is derived from the ini path
    // inside it.
    QTemporaryDir folder;
    std::unique_ptr<ControlServer> server;
    // Replies to expect requests, held unanswered so a test can answer them later, copy them, or
    // watch them lose their client.
    QList<ControlReply> kept;

    // Fails if the temporary folder could not be made or the server cannot listen; the handler
    // answers every verb but expect with verb and terminal joined by a colon, so list with no
    // terminal gives "list:".
    bool start() {
        server = std::make_unique<ControlServer>(
            ControlServerName(folder.filePath("varnel.ini")),
            [this](const ControlRequest& request, const ControlReply& reply) {
                if (request.verb == ControlVerb::Expect)
                    kept.append(reply);
                else
                    reply.ok(ControlVerbName(request.verb) + u':' + request.terminal);
            });
        return folder.isValid() && server->listen();
    }
    bool connect(QLocalSocket& client) {
        client.connectToServer(server->name());
        return client.waitForConnected(kWaitMs);
    }
};

// The loop drains every complete line the socket holds before checking the count, so it can return
// more lines than asked for.
QByteArrayList ReadLines(QLocalSocket& client, int count) {
    QByteArrayList lines;
    // Fewer lines than asked for after the wait: the caller's comparison names them.
    (void)QTest::qWaitFor(
        [&] {
            while (client.canReadLine())
                lines.append(client.readLine());
            return lines.size() >= count;
        },
        kWaitMs);
    return lines;
}

} // namespace

class ControlServerTest : public QObject {
    Q_OBJECT
private slots:
    void linesInPieces_data();
    void linesInPieces();
    void answerToAClientThatLeftIsDropped();
    void answeredOnce();
};

void ControlServerTest::linesInPieces_data() {
    QTest::addColumn<QByteArrayList>("writes"); // each written and sent on its own
    QTest::addColumn<QByteArrayList>("answers");
    const QByteArray open = "{\"id\":1,\"verb\":\"open\",\"terminal\":\"A\"}";
    const QByteArray openAnswer = "{\"id\":1,\"ok\":true,\"result\":\"open:A\"}\n";
    const QByteArray listAnswer = "{\"id\":2,\"ok\":true,\"result\":\"list:\"}\n";
    const QByteArray list = "{\"id\":2,\"verb\":\"list\"}";
    const QByteArray tooLong = "{\"id\":null,\"ok\":false,\"error\":\"line too long\"}\n";
    // (The answers' keys come sorted.)
    const auto sorted = [](const QByteArray& line) {
        return QJsonDocument::fromJson(line).toJson(QJsonDocument::Compact) + '\n';
    };
    QTest::newRow("one line") << QByteArrayList{open + "\n"} << QByteArrayList{openAnswer};
    QTest::newRow("CR LF") << QByteArrayList{open + "\r\n"} << QByteArrayList{openAnswer};
    // With open being {"id":1,"verb":"open","terminal":"A"}, the pieces are {"id" (5 bytes), then
    // :1,"verb" (9 bytes), then the rest with the newline.
    QTest::newRow("split in three")
        << QByteArrayList{open.left(5), open.mid(5, 9), open.mid(14) + "\n"}
        << QByteArrayList{openAnswer};
    QTest::newRow("two in one write")
        << QByteArrayList{open + "\n" + list + "\n"} << QByteArrayList{openAnswer, listAnswer};
    // The first write has no line end, so the server must keep it until the lone newline arrives.
    QTest::newRow("a line end alone")
        << QByteArrayList{open, "\n", list + "\n"} << QByteArrayList{openAnswer, listAnswer};
    // The cut-off JSON is refused with a null id, and the line after it is still served.
    QTest::newRow("garbage, then a request")
        << QByteArrayList{"{\"verb\":\n", list + "\n"}
        << QByteArrayList{sorted("{\"id\":null,\"ok\":false,\"error\":\"not JSON\"}"), listAnswer};
    // The line grows to 120001 bytes over three writes before its newline; it is refused once, and
    // the list request after it in the same write is answered.
    QTest::newRow("too long in pieces, then a request")
        << QByteArrayList{QByteArray(40000, ' '), QByteArray(40000, ' '),
                          QByteArray(40000, ' ') + "x\n" + list + "\n"}
        << QByteArrayList{sorted(tooLong), listAnswer};
    // One byte over the limit, the newline not counted.
    QTest::newRow("just too long in one piece")
        << QByteArrayList{QByteArray(kControlMaxLineBytes + 1, ' ') + "\n" + list + "\n"}
        << QByteArrayList{sorted(tooLong), listAnswer};
    // Exactly kControlMaxLineBytes bytes before the newline: the list request padded with trailing
    // spaces, which the JSON parse ignores, so the limit is inclusive.
    QTest::newRow("longest line taken")
        << QByteArrayList{list + QByteArray(kControlMaxLineBytes - list.size(), ' ') + "\n"}
        << QByteArrayList{listAnswer};
}

void ControlServerTest::linesInPieces() {
    QFETCH(QByteArrayList, writes);
    QFETCH(QByteArrayList, answers);
    ServerRig rig;
    QVERIFY(rig.start());
    QLocalSocket client;
    QVERIFY(rig.connect(client));
    for (const QByteArray& piece : writes) {
        client.write(piece);
        QVERIFY(client.waitForBytesWritten(kWaitMs));
        QTest::qWait(20); // each piece arrives on its own
    }
    // ReadLines returns whatever arrived, so on a mismatch the comparison shows the lines that did
    // come.
    QCOMPARE(ReadLines(client, int(answers.size())), answers);
    // The pause gives an extra or repeated answer time to arrive before checking that none did.
    QTest::qWait(50);
    QVERIFY(!client.canReadLine()); // nothing more
}

void ControlServerTest::answerToAClientThatLeftIsDropped() {
    ServerRig rig;
    QVERIFY(rig.start());
    {
        QLocalSocket client;
        QVERIFY(rig.connect(client));
        // The request carries no id.
        client.write("{\"verb\":\"expect\",\"terminal\":\"A\",\"text\":\"x\"}\n");
        QVERIFY(client.waitForBytesWritten(kWaitMs));
        // The handler runs from the server's event loop, so the test polls until the reply has
        // been kept.
        QTRY_COMPARE(rig.kept.size(), 1);
        QVERIFY(rig.kept.front().client());
    }
    // The client was destroyed at the end of the block; the server learns of it through its event
    // loop, so this is polled as well.
    QTRY_VERIFY(!rig.kept.front().client());
    rig.kept.front().ok("late"); // goes nowhere
    // A new client is still served after the late answer.
    QLocalSocket next;
    QVERIFY(rig.connect(next));
    next.write("{\"id\":2,\"verb\":\"list\"}\n");
    QCOMPARE(ReadLines(next, 1), QByteArrayList{"{\"id\":2,\"ok\":true,\"result\":\"list:\"}\n"});
}

void ControlServerTest::answeredOnce() {
    ServerRig rig;
    QVERIFY(rig.start());
    QLocalSocket client;
    QVERIFY(rig.connect(client));
    client.write("{\"id\":5,\"verb\":\"expect\",\"terminal\":\"A\",\"text\":\"x\"}\n");
    QTRY_COMPARE(rig.kept.size(), 1);
    // The copy and the kept reply answer the same request.
    const ControlReply copy = rig.kept.front();
    // Passing true adds "timedOut":true to the error answer.
    copy.error("timed out", true);
    rig.kept.front().ok("found"); // too late: the copy answered
    // Only the copy's answer arrives, with its keys sorted.
    QCOMPARE(ReadLines(client, 1),
             QByteArrayList{"{\"error\":\"timed out\",\"id\":5,\"ok\":false,\"timedOut\":true}\n"});
    // The pause gives a second answer time to show up, which it must not.
    QTest::qWait(50);
    QVERIFY(!client.canReadLine());
}

QTEST_GUILESS_MAIN(ControlServerTest)
#include "tst_controlserver.moc"
