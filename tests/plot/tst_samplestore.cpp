/*
 * Tests SampleStore, which keeps float values and a time for only the last `capacity` rows, in
 * blocks of kBlockRows rows. Row numbers keep rising past dropped rows, so the tests read
 * positions through firstRow, endRow and rowCount. They expect NaN and time 0 for any row or
 * channel outside what is held. AppendNumbered makes every value follow from its row number, so
 * any held row can be checked in place after wrapping, clearing or a capacity change.
 */
#include "plot/samplestore.h"

#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Marks a missing value in a row passed to appendRow.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Row r holds r in channel 0 and -r in channel 1, at time 1000 + r.
void AppendNumbered(SampleStore& store, qint64 rows) {
    for (qint64 i = 0; i < rows; ++i) {
        // The number comes from endRow, so numbering goes on after clear or setCapacity: after
        // 4500 rows and a clear, the next row is 4500 at time 5500.
        const qint64 r = store.endRow();
        const double values[] = {double(r), double(-r)};
        store.appendRow(1000 + r, values, 2);
    }
}

} // namespace

class TestSampleStore : public QObject {
    Q_OBJECT
private slots:
    // Values come back as floats, missing ones as NaN, with their row's time.
    void rowsComeBack() {
        SampleStore store(100);
        QCOMPARE(store.addChannel("a"), 0);
        const double first[] = {1.5, kNone};
        store.appendRow(7, first, 2); // a value beyond the channels is dropped
        QCOMPARE(store.addChannel("b"), 1);
        // 1e300 is beyond float range and is read back as positive infinity.
        const double second[] = {1e300, -0.1};
        store.appendRow(9, second, 2);
        const double third[] = {-1e300};
        // A row shorter than the channels leaves the later channels NaN.
        store.appendRow(9, third, 1);

        QCOMPARE(store.channelNames(), (QStringList{"a", "b"}));
        QCOMPARE(store.rowCount(), 3);
        QCOMPARE(store.timeMs(0), 7);
        QCOMPARE(store.timeMs(2), 9);
        QCOMPARE(store.value(0, 0), 1.5f);
        QCOMPARE(store.value(0, 1), std::numeric_limits<float>::infinity());
        QCOMPARE(store.value(0, 2), -std::numeric_limits<float>::infinity());
        QCOMPARE(store.value(1, 1), -0.1f);
        // b was added after row 0 and had no value in row 2.
        QCOMPARE(store.firstRowOf(1), 1);
        QVERIFY(std::isnan(store.value(1, 0)));
        QVERIFY(std::isnan(store.value(1, 2)));
        // A row past the end and a channel that does not exist both read as NaN.
        QVERIFY(std::isnan(store.value(0, 3)));
        QVERIFY(std::isnan(store.value(2, 0)));
    }

    void bounds_data() {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<qint64>("rows");
        for (qint64 capacity : {1, 10, 4096, 4097, 10000}) {
            // The row counts cover none, fewer than capacity, exactly capacity, one over, several
            // wraps and just over three blocks.
            for (qint64 rows : {qint64(0), qint64(5), capacity, capacity + 1, 3 * capacity + 7,
                                qint64(3 * SampleStore::kBlockRows + 1)})
                QTest::addRow("%lld of %lld", rows, capacity) << capacity << rows;
        }
    }
    // The store holds the last `capacity` rows, and its memory stays within the capacity
    // rounded up to whole blocks.
    void bounds() {
        QFETCH(qint64, capacity);
        QFETCH(qint64, rows);
        SampleStore store(capacity);
        store.addChannel("up");
        store.addChannel("down");
        AppendNumbered(store, rows);
        const qint64 held = std::min(rows, capacity);
        QCOMPARE(store.rowCount(), held);
        QCOMPARE(store.endRow(), rows);
        QCOMPARE(store.firstRow(), rows - held);
        for (qint64 r = store.firstRow(); r < rows; ++r) {
            if (store.value(0, r) != float(r) || store.value(1, r) != float(-r) ||
                store.timeMs(r) != 1000 + r)
                QFAIL(qPrintable(QStringLiteral("row %1 is wrong").arg(r)));
        }
        // The row before firstRow is gone; when nothing was appended this is row -1.
        QVERIFY(std::isnan(store.value(0, store.firstRow() - 1)));
        QCOMPARE(store.timeMs(store.firstRow() - 1), 0);

        // Blocks needed for the capacity, rounded up; a capacity of 10 takes one block.
        const qint64 blocks = (capacity + SampleStore::kBlockRows - 1) / SampleStore::kBlockRows;
        // Each row costs one float per channel plus one qint64 time. Each summary level in
        // kPlotSummaryRows adds two floats per channel for every group of that many rows.
        qint64 blockBytes = SampleStore::kBlockRows * (2 * sizeof(float) + sizeof(qint64));
        for (int rows : kPlotSummaryRows)
            blockBytes += 2 * 2 * sizeof(float) * SampleStore::kBlockRows / rows;
        QVERIFY2(store.memoryBytes() <= blocks * blockBytes,
                 qPrintable(QString::number(store.memoryBytes())));
    }

    void capacityIsClamped() {
        // A capacity of 0 is raised to 1, and one above kMaxPlotHistory is lowered to it.
        QCOMPARE(SampleStore(0).capacity(), 1);
        QCOMPARE(SampleStore().capacity(), kDefaultPlotHistory);
        SampleStore largest(kMaxPlotHistory + 1);
        QCOMPARE(largest.capacity(), kMaxPlotHistory);
        largest.addChannel("a");
        QCOMPARE(largest.memoryBytes(), 0); // nothing is taken before rows come
    }

    // clear() and setCapacity() drop the rows and their memory, keep the channels and go on
    // numbering; reset() drops the channels too.
    void clearing() {
        SampleStore store(5000);
        store.addChannel("up");
        store.addChannel("down");
        AppendNumbered(store, 4500);
        store.clear();
        QCOMPARE(store.rowCount(), 0);
        QCOMPARE(store.memoryBytes(), 0);
        QCOMPARE(store.channelCount(), 2);
        AppendNumbered(store, 10);
        // Row numbering went on from 4500 after the clear, so the held rows start there.
        QCOMPARE(store.firstRow(), 4500);
        QCOMPARE(store.value(0, 4505), 4505.0f);
        // Row 4499 was dropped by the clear.
        QVERIFY(std::isnan(store.value(0, 4499)));

        store.setCapacity(3);
        QCOMPARE(store.rowCount(), 0);
        AppendNumbered(store, 10);
        // The ten rows are 4510 to 4519, and a capacity of 3 keeps only 4517 to 4519.
        QCOMPARE(store.firstRow(), 4517);
        QCOMPARE(store.value(1, 4519), -4519.0f);

        store.reset();
        QCOMPARE(store.channelCount(), 0);
        QCOMPARE(store.rowCount(), 0);
    }

    void channelLimit() {
        SampleStore store(10);
        for (int i = 0; i < kMaxPlotChannels; ++i)
            QCOMPARE(store.addChannel(QString::number(i)), i);
        // The channel past kMaxPlotChannels is refused with -1 and the count does not change.
        QCOMPARE(store.addChannel("one more"), -1);
        QCOMPARE(store.channelCount(), kMaxPlotChannels);
    }

    // values() hands out runs that never pass a block's end, the end asked for or the rows held.
    void runs() {
        SampleStore store(3 * SampleStore::kBlockRows);
        store.addChannel("up");
        // A capacity of three blocks with four blocks plus 10 rows appended means the first held
        // row is kBlockRows + 10, which is not at a block start, so the first run is shorter than
        // a block.
        AppendNumbered(store, 4 * SampleStore::kBlockRows + 10);
        const qint64 end = store.endRow();
        qint64 row = store.firstRow();
        qint64 total = 0;
        while (row < end) {
            qint64 count = 0;
            // Asking up to end + 5 checks that runs still stop at the last held row.
            const float* values = store.values(0, row, end + 5, &count);
            QVERIFY(count > 0 && count <= SampleStore::kBlockRows);
            for (qint64 i = 0; i < count; ++i)
                QCOMPARE(values[i], float(row + i));
            row += count;
            total += count;
        }
        QCOMPARE(total, store.rowCount());
        qint64 count = -1;
        // A start before firstRow gives null and sets the count to 0.
        QVERIFY(!store.values(0, store.firstRow() - 1, end, &count));
        QCOMPARE(count, 0);
    }
};

QTEST_APPLESS_MAIN(TestSampleStore)
#include "tst_samplestore.moc"
