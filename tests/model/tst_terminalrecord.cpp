/*
 * Checks the free functions behind terminal records. They classify node keys, tell a whole
 * record's kind and round-trip it, pick the next terminal number, read and write record numbers,
 * and decide which field texts may be stored. Each `_data` slot fills a table of named rows, and
 * the slot of the same name without the suffix runs once per row, fetching the columns with
 * QFETCH. No state is shared between slots.
 */
#include "model/terminalrecord.h"

#include <QTest>

#include <cmath>
#include <limits>

class TerminalRecordTest : public QObject {
    Q_OBJECT
private slots:
    void classifyNodeKey_data();
    void classifyNodeKey();
    void kindOfRecord_data();
    void kindOfRecord();
    void nextTerminalNumber_data();
    void nextTerminalNumber();
    void numbers_data();
    void numbers();
    void formatBeyondSingle();
    void storableFields_data();
    void storableFields();
};

void TerminalRecordTest::classifyNodeKey_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("code");
    // The codes expected are 1 and 2 for the exact group words, 3 and 4 for a key led by E or S, 5
    // and 6 for a property key "terminal|P<n>", and 0 when nothing matches.
    QTest::newRow("ethernet group") << "ETHERNET" << 1;
    QTest::newRow("serial group") << "SERIAL" << 2;
    QTest::newRow("ethernet terminal") << "E12" << 3;
    QTest::newRow("serial terminal") << "S7" << 4;
    QTest::newRow("ethernet property") << "E2|P7" << 5;
    QTest::newRow("serial property") << "S1|P10" << 6;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("property of no kind") << "X|P2" << 0;
    // "Serial" is not the group word, but it still starts with an upper-case S, so it is expected
    // as a serial terminal. The all-lower "serial" is expected as 0.
    QTest::newRow("mixed case Serial") << "Serial" << 4;
    QTest::newRow("lower case") << "serial" << 0;
}

void TerminalRecordTest::classifyNodeKey() {
    QFETCH(QString, key);
    QFETCH(int, code);
    QCOMPARE(int(ClassifyNodeKey(key)), code);
}

void TerminalRecordTest::kindOfRecord_data() {
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("kind");
    const int invalid = int(RecordKind::Invalid);
    // A serial record must have exactly 16 bar-separated fields and an ethernet one exactly 13.
    // The rows with one field fewer or one more are expected Invalid.
    QTest::newRow("serial") << "SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0"
                            << int(RecordKind::Serial);
    QTest::newRow("ethernet") << "ETHERNET|PLC|TCP|192.168.0.10|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0"
                              << int(RecordKind::Ethernet);
    QTest::newRow("serial 15 fields") << "SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1"
                                      << invalid;
    QTest::newRow("serial 17 fields") << "SERIAL|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0|0"
                                      << invalid;
    QTest::newRow("kind case") << "Serial|Modem|COM1|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0"
                               << invalid;
    QTest::newRow("ethernet 12 fields") << "ETHERNET|PLC|TCP|192.168.0.10|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500"
                                        << invalid;
    // A bar inside the name splits it, which gives 14 fields and so Invalid. IsStorableField below
    // refuses such a name.
    QTest::newRow("name with bar") << "ETHERNET|P|LC|TCP|192.168.0.10|23|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0"
                                   << invalid;
    QTest::newRow("empty") << "" << invalid;
}

void TerminalRecordTest::kindOfRecord() {
    QFETCH(QString, record);
    QFETCH(int, kind);
    QCOMPARE(int(KindOfRecord(record)), kind);
    // Only valid records must come back unchanged from SplitRecord then ComposeRecord.
    if (kind != int(RecordKind::Invalid))
        QCOMPARE(ComposeRecord(SplitRecord(record)), record);
}

void TerminalRecordTest::nextTerminalNumber_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("next");
    const QStringList groups{"SERIAL", "ETHERNET"};
    QTest::newRow("none yet") << groups << "S" << 1;
    QTest::newRow("after S1 S2 S3") << (groups + QStringList{"S1", "S1|P2", "S2", "S3"}) << "S" << 4;
    // The next number is one past the largest in use, and gaps are not reused. With S1 and S3 the
    // answer is 4, while with S1 and S2 it is 3.
    QTest::newRow("S3 deleted") << (groups + QStringList{"S1", "S2"}) << "S" << 3;
    QTest::newRow("S2 deleted") << (groups + QStringList{"S1", "S3", "S3|P10"}) << "S" << 4;
    QTest::newRow("ethernet independent") << (groups + QStringList{"S1", "S2", "E1"}) << "E" << 2;
    // A property key counts through its terminal part, so E7|P2 alone gives 8. Letters are counted
    // apart, so E numbers ignore S ones.
    QTest::newRow("property keys count") << (groups + QStringList{"E7|P2"}) << "E" << 8;
    // With the int maximum already taken, the expected answer stays at that maximum rather than
    // wrapping to a negative number.
    QTest::newRow("largest number does not overflow")
        << (groups + QStringList{"S2147483647"}) << "S" << 2147483647;
}

void TerminalRecordTest::nextTerminalNumber() {
    QFETCH(QStringList, keys);
    QFETCH(QString, letter);
    QFETCH(int, next);
    QCOMPARE(NextTerminalNumber(keys, letter.front()), next);
}

void TerminalRecordTest::numbers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("formatted");
    // The second argument of RecordNumber is what comes back when the text is no usable number;
    // these rows pass -1.
    QTest::newRow("not set") << "-1" << -1.0 << "-1";
    QTest::newRow("whole") << "13000" << 13000.0 << "13000";
    QTest::newRow("fraction") << "7.5" << 7.5 << "7.5";
    QTest::newRow("text counts as not set") << "abc" << -1.0 << "-1";
    QTest::newRow("empty counts as not set") << "" << -1.0 << "-1";
    // Its decimal text depends on the library; what counts is that it reads back (below).
    QTest::newRow("largest single") << "3.4028235e38" << 3.4028235e38 << "";
    QTest::newRow("beyond single counts as not set") << "44444444444444444444444444444444444444444130"
                                                    << -1.0 << "-1";
    QTest::newRow("beyond single negative") << "-1e39" << -1.0 << "-1";
    QTest::newRow("infinity counts as not set") << "inf" << -1.0 << "-1";
}

void TerminalRecordTest::numbers() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(QString, formatted);
    QCOMPARE(RecordNumber(text, -1), value);
    const QString written = FormatRecordNumber(RecordNumber(text, -1));
    if (!formatted.isEmpty())
        QCOMPARE(written, formatted);
    // A number read back from what was written is the same single-precision value.
    QCOMPARE(float(RecordNumber(written, -2)), float(RecordNumber(text, -1)));
}

void TerminalRecordTest::formatBeyondSingle() {
    // Values that no field could have held are never written as "inf".
    QCOMPARE(FormatRecordNumber(1e300), QStringLiteral("-1"));
    QCOMPARE(FormatRecordNumber(-1e300), QStringLiteral("-1"));
    QCOMPARE(FormatRecordNumber(std::numeric_limits<double>::infinity()), QStringLiteral("-1"));
    // NaN, like the infinities, is written as the not-set text.
    QCOMPARE(FormatRecordNumber(std::nan("")), QStringLiteral("-1"));
}

void TerminalRecordTest::storableFields_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("storable");
    QTest::newRow("address") << "127.0.0.1" << true;
    QTest::newRow("empty") << "" << true;
    // The bar is the field separator, as the "name with bar" row of kindOfRecord_data shows. CR
    // and LF are refused too, alone or together.
    QTest::newRow("separator") << "127.0.0.1|" << false;
    QTest::newRow("CR") << "127.0.0.1\r" << false;
    QTest::newRow("LF") << "502\n" << false;
    QTest::newRow("CR LF inside") << "a\r\nb" << false;
    // Among control characters only CR and LF are refused, so a tab is kept.
    QTest::newRow("other control bytes") << "a\tb" << true;
}

void TerminalRecordTest::storableFields() {
    QFETCH(QString, field);
    QFETCH(bool, storable);
    QCOMPARE(IsStorableField(field), storable);
}

QTEST_GUILESS_MAIN(TerminalRecordTest)
#include "tst_terminalrecord.moc"
