/*
 * Checks the RFC 2217 helpers from channels/rfc2217.h in four groups: the exact bytes each encoder
 * builds, the escaping of raw data, the Decoder turning a telnet byte stream back into data and
 * commands, and the parsing and formatting of host:port text. Decode feeds chunks to one Decoder
 * in order, so rows that cut a stream anywhere also test the state the decoder keeps between
 * calls. Escaped data and formatted servers are fed back through Decode and ParseServer, so each
 * round trip must give back its input.
 */
#include "channels/rfc2217.h"

#include <QTest>

using namespace Rfc2217;

// Registered so QFETCH can carry a list of commands as a data column in decode_data.
Q_DECLARE_METATYPE(QList<Rfc2217::Command>)

namespace {

// Builds a byte array from ints so rows can list values such as 255 or 0xC2 directly; char() keeps
// the low 8 bits of each.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

// Everything one decoding run produced: data bytes in arrival order and commands in the order they
// completed.
struct Decoded {
    QByteArray data;
    QList<Command> commands;
};

// One Decoder serves all chunks, so a command split across chunks must be finished from the state
// left by the previous feed; an empty list gives empty results.
Decoded Decode(const QList<QByteArray>& chunks) {
    Decoder decoder;
    Decoded out;
    for (const QByteArray& chunk : chunks)
        decoder.feed(chunk, &out.data, &out.commands);
    return out;
}

} // namespace

class Rfc2217Test : public QObject {
    Q_OBJECT
private slots:
    void encode_data();
    void encode();
    void escapeData_data();
    void escapeData();
    void decode_data();
    void decode();
    void decodeAllByteValues();
    void parseServer_data();
    void parseServer();
};

// Each row is an encoder call and the whole frame expected on the wire. Subnegotiation values are
// big-endian: 9600 is 0x00002580, giving 0, 0, 0x25, 0x80 between the 255 250 44 1 header and the
// 255 240 trailer.
void Rfc2217Test::encode_data() {
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("will com port") << Negotiation(kWill, kComPortOption) << Bytes({255, 251, 44});
    QTest::newRow("do binary") << Negotiation(kDo, kBinary) << Bytes({255, 253, 0});
    QTest::newRow("baud 9600") << SetBaudRate(9600)
                               << Bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240});
    // 4000000 is 0x003D0900, so the four value bytes are 0, 0x3d, 0x09, 0x00.
    QTest::newRow("baud 4000000") << SetBaudRate(4000000)
                                  << Bytes({255, 250, 44, 1, 0, 0x3d, 0x09, 0x00, 255, 240});
    // A value byte 0xFF is doubled inside the subnegotiation too.
    QTest::newRow("baud with 0xFF byte")
        << SetBaudRate(0x0001C2FF) << Bytes({255, 250, 44, 1, 0, 1, 0xC2, 255, 255, 255, 240});
    QTest::newRow("purge both") << PurgeData(kPurgeBoth) << Bytes({255, 250, 44, 12, 3, 255, 240});
    QTest::newRow("line state mask")
        << SetLineStateMask(kLineErrors) << Bytes({255, 250, 44, 10, 0x1E, 255, 240});
    QTest::newRow("data 7") << SetDataSize(7) << Bytes({255, 250, 44, 2, 7, 255, 240});
    // SetDataSize(9) is not refused: it encodes value 0.
    QTest::newRow("data 9 asks") << SetDataSize(9) << Bytes({255, 250, 44, 2, 0, 255, 240});
    QTest::newRow("parity N") << SetParity(u'N') << Bytes({255, 250, 44, 3, 1, 255, 240});
    QTest::newRow("parity O") << SetParity(u'O') << Bytes({255, 250, 44, 3, 2, 255, 240});
    QTest::newRow("parity E") << SetParity(u'E') << Bytes({255, 250, 44, 3, 3, 255, 240});
    QTest::newRow("parity M") << SetParity(u'M') << Bytes({255, 250, 44, 3, 4, 255, 240});
    QTest::newRow("parity S") << SetParity(u'S') << Bytes({255, 250, 44, 3, 5, 255, 240});
    QTest::newRow("stop 1") << SetStopSize("1") << Bytes({255, 250, 44, 4, 1, 255, 240});
    QTest::newRow("stop 2") << SetStopSize("2") << Bytes({255, 250, 44, 4, 2, 255, 240});
    QTest::newRow("stop 1.5") << SetStopSize("1.5") << Bytes({255, 250, 44, 4, 3, 255, 240});
    // FlowControlOf turns handshaking numbers into control values: 0 gives 1, 1 gives 2, 2 gives
    // 3, and 3 also gives 3, as the row after these shows.
    QTest::newRow("no flow") << SetControl(FlowControlOf(0))
                             << Bytes({255, 250, 44, 5, 1, 255, 240});
    QTest::newRow("xon/xoff") << SetControl(FlowControlOf(1))
                              << Bytes({255, 250, 44, 5, 2, 255, 240});
    QTest::newRow("rts/cts") << SetControl(FlowControlOf(2))
                             << Bytes({255, 250, 44, 5, 3, 255, 240});
    QTest::newRow("both") << SetControl(FlowControlOf(3)) << Bytes({255, 250, 44, 5, 3, 255, 240});
    QTest::newRow("break on") << SetControl(kBreakOn) << Bytes({255, 250, 44, 5, 5, 255, 240});
    QTest::newRow("break off") << SetControl(kBreakOff) << Bytes({255, 250, 44, 5, 6, 255, 240});
    QTest::newRow("dtr on") << SetControl(kDtrOn) << Bytes({255, 250, 44, 5, 8, 255, 240});
    QTest::newRow("dtr off") << SetControl(kDtrOff) << Bytes({255, 250, 44, 5, 9, 255, 240});
    QTest::newRow("rts on") << SetControl(kRtsOn) << Bytes({255, 250, 44, 5, 11, 255, 240});
    QTest::newRow("rts off") << SetControl(kRtsOff) << Bytes({255, 250, 44, 5, 12, 255, 240});
    // The mask 0xFF is itself doubled, so 255 255 stands before the 255 240 trailer.
    QTest::newRow("modem mask") << SetModemStateMask(0xFF)
                                << Bytes({255, 250, 44, 11, 255, 255, 255, 240});
}

// Hex strings with spaces make a failing row print both frames byte by byte.
void Rfc2217Test::encode() {
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, expected);
    QCOMPARE(encoded.toHex(' '), expected.toHex(' '));
}

// Only 0xFF is doubled; bytes such as 250, 240 and 251 pass unchanged, since without a 255 in
// front of them they are plain data.
void Rfc2217Test::escapeData_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("plain") << QByteArray("abc\r\n\0", 6) << QByteArray("abc\r\n\0", 6);
    QTest::newRow("one 0xFF") << Bytes({255}) << Bytes({255, 255});
    QTest::newRow("0xFF between") << Bytes({1, 255, 2}) << Bytes({1, 255, 255, 2});
    QTest::newRow("0xFF run") << Bytes({255, 255, 255}) << Bytes({255, 255, 255, 255, 255, 255});
    QTest::newRow("command-like bytes") << Bytes({250, 240, 251}) << Bytes({250, 240, 251});
}

void Rfc2217Test::escapeData() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, wire);
    QCOMPARE(EscapeData(data).toHex(' '), wire.toHex(' '));
    // What goes out comes back as it was.
    QCOMPARE(Decode({EscapeData(data)}).data.toHex(' '), data.toHex(' '));
}

// Commands read {verb, option, value}: negotiations carry an empty value, and subnegotiations
// carry the bytes between the option and the closing 255 240, with doubled 0xFF already undone.
void Rfc2217Test::decode_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<Command>>("commands");
    using Commands = QList<Command>;
    QTest::newRow("plain data") << QByteArray("hello") << QByteArray("hello") << Commands{};
    QTest::newRow("IAC IAC is one 0xFF")
        << Bytes({'a', 255, 255, 'b'}) << Bytes({'a', 255, 'b'}) << Commands{};
    QTest::newRow("negotiations between data")
        << Bytes({'x', 255, 251, 3, 255, 253, 44, 'y'}) << QByteArray("xy")
        << Commands{{kWill, 3, {}}, {kDo, 44, {}}};
    QTest::newRow("modem state") << Bytes({255, 250, 44, 107, 0x30, 255, 240}) << QByteArray()
                                 << Commands{{kSb, 44, Bytes({107, 0x30})}};
    QTest::newRow("baud report with escaped 0xFF")
        << Bytes({255, 250, 44, 101, 0, 1, 255, 255, 255, 240, 'z'}) << QByteArray("z")
        << Commands{{kSb, 44, Bytes({101, 0, 1, 255})}};
    // A command that takes no option byte, 241 here, comes back with option 0 and no value, and
    // the data on both sides of it joins up.
    QTest::newRow("other command")
        << Bytes({'a', 255, 241, 'b'}) << QByteArray("ab") << Commands{{241, 0, {}}};
    // A command other than 255 or the closing 240 inside a subnegotiation closes it with the bytes
    // collected so far, 107 1, and is then decoded itself.
    QTest::newRow("command inside sub ends it")
        << Bytes({255, 250, 44, 107, 1, 255, 251, 0, 'q'}) << QByteArray("q")
        << Commands{{kSb, 44, Bytes({107, 1})}, {kWill, 0, {}}};
    // The leading 255 255 is one data byte, not the start of the 255 250 after it; the trailing
    // pair is a second one, giving two 0xFF data bytes.
    QTest::newRow("0xFF data around sub")
        << Bytes({255, 255, 255, 250, 44, 105, 8, 255, 240, 255, 255}) << Bytes({255, 255})
        << Commands{{kSb, 44, Bytes({105, 8})}};
}

// Each stream decodes the same whole, byte by byte, and cut in two at every place.
void Rfc2217Test::decode() {
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, data);
    QFETCH(QList<Command>, commands);

    // For a stream of n bytes this makes n + 1 runs: the whole, one byte per chunk, and n - 1
    // two-part splits; "hello" is decoded six times.
    QList<QList<QByteArray>> cuttings{{stream}};
    QList<QByteArray> single;
    for (char byte : stream)
        single.append(QByteArray(1, byte));
    cuttings.append(single);
    for (int at = 1; at < stream.size(); ++at)
        cuttings.append({stream.left(at), stream.mid(at)});

    for (const QList<QByteArray>& chunks : cuttings) {
        const Decoded out = Decode(chunks);
        QCOMPARE(out.data.toHex(' '), data.toHex(' '));
        QCOMPARE(out.commands.size(), commands.size());
        for (int i = 0; i < commands.size(); ++i) {
            // Compared as int so a mismatch prints as numbers.
            QCOMPARE(int(out.commands.at(i).verb), int(commands.at(i).verb));
            QCOMPARE(int(out.commands.at(i).option), int(commands.at(i).option));
            QCOMPARE(out.commands.at(i).value.toHex(' '), commands.at(i).value.toHex(' '));
        }
    }
}

// Three rounds of 0 to 255 give 768 bytes holding three 0xFF, so the escaped wire form is 771
// bytes.
void Rfc2217Test::decodeAllByteValues() {
    QByteArray all;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
    }
    const QByteArray wire = EscapeData(all);
    // Cut into pieces of odd sizes, so some cuts fall between the two bytes of IAC IAC.
    QList<QByteArray> chunks;
    // size runs 1, 2, ... 7 and back to 1, 28 bytes per cycle; mid cuts the last chunk short at
    // the end of the wire.
    for (int at = 0, size = 1; at < wire.size(); at += size, size = size % 7 + 1)
        chunks.append(wire.mid(at, size));
    const Decoded out = Decode(chunks);
    QCOMPARE(out.data, all);
    // Escaped data alone must yield no commands, even though it holds 250, 240 and 251.
    QVERIFY(out.commands.isEmpty());
}

// Hosts lose surrounding spaces, an IPv6 address must be in brackets, and only ports 1 to 65535
// pass.
void Rfc2217Test::parseServer_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("expectedHost");
    QTest::addColumn<int>("expectedPort");
    QTest::newRow("address") << "127.0.0.1:2000" << true << "127.0.0.1" << 2000;
    QTest::newRow("name, spaces around") << " pi.local:7000 " << true << "pi.local" << 7000;
    QTest::newRow("v6") << "[::1]:3000" << true << "::1" << 3000;
    QTest::newRow("v6, numbered zone") << "[fe80::1%2]:3000" << true << "fe80::1%2" << 3000;
    // Without brackets the colons of an IPv6 address cannot be told apart from the port separator,
    // so this is refused.
    QTest::newRow("bare v6") << "::1:3000" << false << "" << 0;
    QTest::newRow("no port") << "pi.local" << false << "" << 0;
    QTest::newRow("no host") << ":2000" << false << "" << 0;
    QTest::newRow("port 0") << "pi:0" << false << "" << 0;
    QTest::newRow("port too big") << "pi:65536" << false << "" << 0;
    QTest::newRow("port text") << "pi:telnet" << false << "" << 0;
    QTest::newRow("space in host") << "my pi:2000" << false << "" << 0;
    // Read back as "[::1]:3000", which names another host.
    QTest::newRow("brackets twice") << "[[::1]]:3000" << false << "" << 0;
    QTest::newRow("bracket in name") << "pi]:2000" << false << "" << 0;
}

// Each valid result must come back unchanged through FormatServer and a second ParseServer; since
// bare IPv6 is refused, FormatServer has to put the brackets back.
void Rfc2217Test::parseServer() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QString host;
    quint16 port = 0;
    QCOMPARE(ParseServer(text, &host, &port), valid);
    if (valid) {
        QFETCH(QString, expectedHost);
        QFETCH(int, expectedPort);
        QCOMPARE(host, expectedHost);
        QCOMPARE(int(port), expectedPort);
        QString again;
        quint16 againPort = 0;
        QVERIFY(ParseServer(FormatServer(host, port), &again, &againPort));
        QCOMPARE(again, host);
        QCOMPARE(againPort, port);
    }
}

// Runs the tests with a core application object and no GUI.
QTEST_GUILESS_MAIN(Rfc2217Test)
#include "tst_rfc2217.moc"
