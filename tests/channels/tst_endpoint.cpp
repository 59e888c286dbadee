/*
 * Tests ValidateEndpoint on address and port strings, both quietly and with a prompt.
 * RecordingPrompts collects every prompt shown while the test runs. A quiet call must show
 * nothing, and a prompting call that fails must show exactly one exclamation prompt with the
 * expected text and title. The rows pin down that the address needs four dot-separated numeric
 * parts and that neither it nor the port is range checked.
 */
#include "channels/endpoint.h"
#include "widgets/endpointprompt.h"

#include "common/recordingprompts.h"

#include <QtTest>

class EndpointTest : public QObject {
    Q_OBJECT
private slots:
    void validate_data();
    void validate();
};

void EndpointTest::validate_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message"); // "" when the endpoint passes
    QTest::addColumn<QString>("title");

    // Two different address messages exist: one for input that is not dotted at all, such as an
    // empty string or a host name, and one for dotted input with the wrong parts.
    const QString notValid = QStringLiteral("Not a valid IP address.");
    const QString invalid = QStringLiteral("Invalid IP address.");
    const QString badPort = QStringLiteral("Invalid port number");
    const QString ipTitle = QStringLiteral("Check IP address");
    const QString portTitle = QStringLiteral("Check port number");

    QTest::newRow("plain address") << "127.0.0.1"
                                   << "23"
                                   << ""
                                   << "";
    QTest::newRow("empty address") << ""
                                   << "23" << notValid << ipTitle;
    QTest::newRow("host name") << "localhost"
                               << "23" << notValid << ipTitle;
    QTest::newRow("three parts") << "10.0.1"
                                 << "23" << invalid << ipTitle;
    QTest::newRow("five parts") << "10.0.0.1.5"
                                << "23" << invalid << ipTitle;
    QTest::newRow("empty part") << "10..0.1"
                                << "23" << invalid << ipTitle;
    QTest::newRow("letters in a part") << "10.0.x.1"
                                       << "23" << invalid << ipTitle;
    // Parts are not range checked, so 300 passes.
    QTest::newRow("part above 255 passes") << "300.1.1.1"
                                           << "23"
                                           << ""
                                           << "";
    // A trailing blank after the last part is accepted.
    QTest::newRow("part ending in a blank passes") << "10.0.0.1 "
                                                   << "23"
                                                   << ""
                                                   << "";
    // When both are bad, only the address message is shown, so the port is never checked.
    QTest::newRow("address checked before port") << "10.0.1"
                                                 << "x" << invalid << ipTitle;
    QTest::newRow("empty port") << "10.0.0.1"
                                << "" << badPort << portTitle;
    QTest::newRow("port with letters") << "10.0.0.1"
                                       << "2x3" << badPort << portTitle;
    // The port must be digits only, but its value is not range checked: 0 and 99999 both pass.
    QTest::newRow("port 99999 passes") << "10.0.0.1"
                                       << "99999"
                                       << ""
                                       << "";
    QTest::newRow("port 0 passes") << "10.0.0.1"
                                   << "0"
                                   << ""
                                   << "";
    // A "|" after the digits makes the port invalid.
    QTest::newRow("separator in the port") << "10.0.0.1"
                                           << "23|" << badPort << portTitle;
}

void EndpointTest::validate() {
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, message);
    QFETCH(QString, title);
    // Collects every prompt shown until the end of this test in prompts.shown.
    RecordingPrompts prompts;

    // The third argument selects quiet checking, which returns the same verdict but shows no
    // prompt.
    QCOMPARE(ValidateEndpoint(address, port, true), message.isEmpty());
    QVERIFY(prompts.shown.isEmpty()); // quiet: never a message

    QCOMPARE(ValidateEndpoint(address, port, false), message.isEmpty());
    if (message.isEmpty()) {
        QVERIFY(prompts.shown.isEmpty());
    } else {
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown.at(0).text, message);
        QCOMPARE(prompts.shown.at(0).title, title);
        QCOMPARE(prompts.shown.at(0).icon, UserPrompts::Icon::Exclamation);
    }
}

QTEST_GUILESS_MAIN(EndpointTest)
#include "tst_endpoint.moc"
