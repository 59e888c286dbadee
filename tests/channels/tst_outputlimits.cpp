// How much output a channel may hold: the file send's lead and the bound for everything else.

#include "channels/outputlimits.h"

#include <QString>
#include <QTest>

class OutputLimitsTest : public QObject {
    Q_OBJECT
private slots:
    void limitsFollowTheLine_data();
    void limitsFollowTheLine();
    void lineSpeedOfSerialSettings_data();
    void lineSpeedOfSerialSettings();
};

// The rows fix SendAheadBytes at a tenth of a second of line time, held between 4 KiB and 256 KiB,
// and PendingOutputBound at one second of line time but never under 1 MiB; a rate of 0 gets the
// largest lead.
void OutputLimitsTest::limitsFollowTheLine_data() {
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<qint64>("sendAhead");
    QTest::addColumn<qint64>("bound");
    constexpr qint64 kKiB = 1024;
    constexpr qint64 kMiB = 1024 * kKiB;
    QTest::newRow("no line speed (a socket)") << qint64(0) << 256 * kKiB << kMiB;
    QTest::newRow("300 baud: the least lead") << qint64(30) << 4 * kKiB << kMiB;
    QTest::newRow("9600 baud") << qint64(960) << 4 * kKiB << kMiB;
    QTest::newRow("115200 baud: still the least") << qint64(11520) << 4 * kKiB << kMiB;
    // 46080 / 10 = 4608 clears the 4096-byte floor, while 11520 / 10 = 1152 does not and is raised
    // to 4 KiB.
    QTest::newRow("460800 baud: 100 ms") << qint64(46080) << qint64(4608) << kMiB;
    QTest::newRow("921600 baud") << qint64(92160) << qint64(9216) << kMiB;
    QTest::newRow("just under a second of 1 MiB") << kMiB - 1 << (kMiB - 1) / 10 << kMiB;
    QTest::newRow("12 Mbaud: a second of line time") << qint64(1200000) << 120000LL << 1200000LL;
    // 4000000 / 10 = 400000 exceeds 262144, so the lead stops at 256 KiB while the bound keeps
    // following the line.
    QTest::newRow("40 Mbaud: the most lead") << qint64(4000000) << 256 * kKiB << 4000000LL;
}

void OutputLimitsTest::limitsFollowTheLine() {
    QFETCH(qint64, bytesPerSecond);
    QFETCH(qint64, sendAhead);
    QFETCH(qint64, bound);
    QCOMPARE(SendAheadBytes(bytesPerSecond), sendAhead);
    QCOMPARE(PendingOutputBound(bytesPerSecond), bound);
}

// The byte rate is the leading speed field divided by ten, whatever the parity, data and stop bits
// are: 4000000 with 7 data bits and 2 stop bits still gives 400000. A speed that is missing or not
// a number, or an empty string, gives 0, the same rate a socket has above.
void OutputLimitsTest::lineSpeedOfSerialSettings_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::newRow("9600") << "9600,N,8,1" << qint64(960);
    QTest::newRow("4000000") << "4000000,E,7,2" << qint64(400000);
    QTest::newRow("no speed") << ",N,8,1" << qint64(0);
    QTest::newRow("not a number") << "fast,N,8,1" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

void OutputLimitsTest::lineSpeedOfSerialSettings() {
    QFETCH(QString, settings);
    QFETCH(qint64, bytesPerSecond);
    QCOMPARE(SerialLineBytesPerSecond(settings), bytesPerSecond);
}

QTEST_GUILESS_MAIN(OutputLimitsTest)
#include "tst_outputlimits.moc"
