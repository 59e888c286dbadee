// The raw bytes behind the console's other views: bounded like the console, times kept.

#include "text/consolebuffer.h"
#include "text/rawlog.h"

#include <QTest>

class RawLogTest : public QObject {
    Q_OBJECT
private slots:
    void marksFollowTimeAndDirection();
    void cutKeepsTheTimesOfWhatStays();
    void floodStaysBounded();
    void clearStartsAgain();
};

void RawLogTest::marksFollowTimeAndDirection() {
    RawLog log;
    log.append("ab", 100, false);
    log.append("cd", 100, false); // same time, same way: one mark
    log.append("e", 100, true);
    log.append("f", 105, true);
    log.append(QByteArray(), 200, false); // nothing came
    QCOMPARE(log.bytes(), QByteArray("abcdef"));
    QCOMPARE(log.marks().size(), size_t(3));
    QCOMPARE(log.markAt(3).msecs, 100);
    QVERIFY(!log.markAt(3).sent);
    QVERIFY(log.markAt(4).sent);
    QCOMPARE(log.markAt(5).msecs, 105);
}

void RawLogTest::cutKeepsTheTimesOfWhatStays() {
    RawLog log;
    const QByteArray line(99, 'x');
    for (int i = 0; i < 400; ++i) // 40,000 bytes, a line each millisecond
        log.append(line + '\n', 1000 + i, i % 2 == 1);
    const qsizetype dropped = log.cut();
    // The console's rule: everything up to the first line feed at or after byte 16,000.
    QCOMPARE(dropped, qsizetype(16000));
    QCOMPARE(log.bytes().size(), qsizetype(24000));
    QCOMPARE(log.firstOffset(), quint64(16000));
    QCOMPARE(log.markAt(0).msecs, 1160);
    QCOMPARE(log.markAt(0).sent, false);
    QCOMPARE(log.markAt(100).msecs, 1161);
    QVERIFY(log.markAt(100).sent);
    QCOMPARE(log.markAt(23999).msecs, 1399);
    QCOMPARE(log.cut(), qsizetype(0)); // below the bound now
}

void RawLogTest::floodStaysBounded() {
    RawLog log;
    const QByteArray noLineFeeds(4096, 'y');
    for (int tick = 0; tick < 100; ++tick) {
        for (int read = 0; read < 40; ++read)
            log.append(noLineFeeds, tick * 20 + read % 20, false);
        log.cut();
        QVERIFY(log.bytes().size() <= kConsoleHardBound);
        QVERIFY(log.marks().size() <= size_t(log.bytes().size()));
        QCOMPARE(log.marks().front().offset, qsizetype(0));
    }
    QCOMPARE(log.firstOffset() + quint64(log.bytes().size()), quint64(100 * 40 * 4096));

    // One read far larger than the bound (a fast TCP peer) keeps only its end.
    QByteArray large;
    for (int i = 0; i < 20000; ++i)
        large += QByteArray::number(i).rightJustified(49, '.') + '\n';
    const quint64 before = log.firstOffset() + quint64(log.bytes().size());
    log.append(large, 5000, false);
    QVERIFY(log.bytes().size() <= kConsoleHardBound);
    QVERIFY(large.endsWith(log.bytes()));
    QVERIFY(log.bytes().startsWith("....")); // starts after a line feed
    QCOMPARE(log.firstOffset() + quint64(log.bytes().size()), before + quint64(large.size()));
    QCOMPARE(log.markAt(0).msecs, 5000);
}

void RawLogTest::clearStartsAgain() {
    RawLog log;
    log.append("abc", 1, false);
    const quint64 clears = log.clears();
    log.clear();
    QVERIFY(log.bytes().isEmpty());
    QVERIFY(log.marks().empty());
    QCOMPARE(log.firstOffset(), quint64(0));
    QCOMPARE(log.clears(), clears + 1);
    log.append("d", 2, false);
    QCOMPARE(log.markAt(0).msecs, 2);
}

QTEST_GUILESS_MAIN(RawLogTest)
#include "tst_rawlog.moc"
