/*
 * Checks the plot helpers that summarise a SampleStore: DecimateMinMax, SampleXY and FindTrigger.
 * Fill builds a seeded, repeatable store with a gappy wave and a late-added ramp. Reference
 * recomputes each min/max column by scanning every row, so DecimateMinMax, which may use coarser
 * summaries, is compared against brute force over wrapped stores, ranges past both ends and odd
 * column widths. Small hand-built stores cover XY sampling and trigger search, including gaps,
 * block edges and the limits of the range searched.
 */
#include "plot/decimation.h"
#include "plot/samplestore.h"

#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(TriggerEdge)

namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// A store of `rows` rows with capacity `capacity`: channel 0 a noisy wave with a gap every so
// often, channel 1 (added at row `secondFrom`) a ramp.
void Fill(SampleStore& store, qint64 rows, qint64 secondFrom) {
    // A fixed seed gives the same noise on each run, so a failure repeats.
    QRandomGenerator random(7);
    store.addChannel("wave");
    for (qint64 r = 0; r < rows; ++r) {
        if (r == secondFrom)
            store.addChannel("ramp");
        // Rows where r % 997 is 0, 1 or 2 are missing, that is 0..2, 997..999 and so on.
        const double wave = r % 997 < 3 ? kNone : std::sin(r / 50.0) * 100 + random.bounded(10.0);
        const double values[] = {wave, double(r % 5000)};
        store.appendRow(r, values, 2);
    }
}

// Column i of `columns` over rows first .. end - 1, from every value one at a time.
PlotColumn Reference(const SampleStore& store, int channel, qint64 first, qint64 end, int columns,
                     int i) {
    const qint64 n = std::max<qint64>(0, end - first);
    // Starting at +inf and -inf leaves a column that meets no value in that state, which is what
    // an empty column is compared as.
    PlotColumn column{std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()};
    // Integer division spreads the rows. With 50 rows in 64 columns from row 100, column 0 spans
    // 100..100 and stays empty, while column 1 spans 100..101 and holds row 100 alone.
    for (qint64 r = first + i * n / columns; r < first + (i + 1) * n / columns; ++r) {
        // Rows outside what the store holds are read through store.value as well, so ranges past
        // the held rows are judged by that same reading.
        const float v = store.value(channel, r);
        if (std::isnan(v))
            continue;
        column.min = std::min(column.min, v);
        column.max = std::max(column.max, v);
    }
    return column;
}

} // namespace

class TestPlotDecimate : public QObject {
    Q_OBJECT
private slots:
    void minMax_data() {
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<qint64>("rows");
        QTest::addColumn<qint64>("secondFrom");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("columns");
        QTest::newRow("a million rows in 1920 columns")
            << qint64(1000000) << qint64(1000000) << qint64(0) << qint64(0) << qint64(1000000)
            << 1920;
        QTest::newRow("fewer rows than columns")
            << qint64(1000) << qint64(1000) << qint64(0) << qint64(100) << qint64(150) << 64;
        QTest::newRow("columns off the bucket edges")
            << qint64(100000) << qint64(100000) << qint64(0) << qint64(33) << qint64(99991) << 777;
        // Capacity 10000 after 25013 rows keeps rows 15013..25012, which is exactly this range.
        QTest::newRow("after the store wrapped")
            << qint64(10000) << qint64(25013) << qint64(0) << qint64(15013) << qint64(25013) << 30;
        // Part of 12000..30000 lies on each side of the held rows 15013..25012.
        QTest::newRow("a range beyond what is held on both sides")
            << qint64(10000) << qint64(25013) << qint64(0) << qint64(12000) << qint64(30000) << 50;
        QTest::newRow("a channel added on the way")
            << qint64(50000) << qint64(50000) << qint64(12345) << qint64(0) << qint64(50000) << 100;
        // Columns of thousands of rows read the summaries of 256 rows too.
        QTest::newRow("long columns after the store wrapped")
            << qint64(100000) << qint64(250013) << qint64(0) << qint64(150013) << qint64(250013)
            << 12;
        QTest::newRow("long columns, a channel added on the way")
            << qint64(200000) << qint64(200000) << qint64(54321) << qint64(0) << qint64(200000)
            << 7;
        QTest::newRow("one column")
            << qint64(70000) << qint64(70000) << qint64(0) << qint64(1) << qint64(69999) << 1;
        // With first equal to end, all 10 columns must come out empty.
        QTest::newRow("an empty range")
            << qint64(100) << qint64(100) << qint64(0) << qint64(50) << qint64(50) << 10;
    }
    // Every column holds the least and greatest value of its rows, as a look at every value
    // finds them.
    void minMax() {
        QFETCH(qint64, capacity);
        QFETCH(qint64, rows);
        QFETCH(qint64, secondFrom);
        QFETCH(qint64, first);
        QFETCH(qint64, end);
        QFETCH(int, columns);
        SampleStore store(capacity);
        Fill(store, rows, secondFrom);
        for (int channel : {0, 1}) {
            const std::vector<PlotColumn> out = DecimateMinMax(store, channel, first, end, columns);
            // The count of columns is kept even when there are fewer rows than columns.
            QCOMPARE(int(out.size()), columns);
            for (int i = 0; i < columns; ++i) {
                const PlotColumn expected = Reference(store, channel, first, end, columns, i);
                // Exact float equality fits here because min and max pick stored values without
                // any arithmetic.
                if (out[i].min != expected.min || out[i].max != expected.max ||
                    out[i].isEmpty() != expected.isEmpty())
                    QFAIL(qPrintable(QStringLiteral("channel %1 column %2: %3..%4, not %5..%6")
                                         .arg(channel)
                                         .arg(i)
                                         .arg(out[i].min)
                                         .arg(out[i].max)
                                         .arg(expected.min)
                                         .arg(expected.max)));
            }
        }
    }

    // A column of missing values only is empty.
    void gapsAreEmpty() {
        SampleStore store(1000);
        store.addChannel("a");
        for (int r = 0; r < 1000; ++r) {
            const double value = r < 500 ? kNone : r;
            store.appendRow(r, &value, 1);
        }
        // Four columns of 250 rows each, so the first two cover only the missing rows 0..499.
        const std::vector<PlotColumn> out = DecimateMinMax(store, 0, 0, 1000, 4);
        QVERIFY(out[0].isEmpty());
        QVERIFY(out[1].isEmpty());
        QCOMPARE(out[2].min, 500.0f);
        QCOMPARE(out[3].max, 999.0f);
    }

    // Every step-th row from the first, those without both values left out.
    void xy() {
        SampleStore store(100);
        store.addChannel("x");
        store.addChannel("y");
        for (int r = 0; r < 100; ++r) {
            const double values[] = {double(r), r == 40 ? kNone : -2.0 * r};
            store.appendRow(r, values, 2);
        }
        // Rows 10..59 with a last argument of 10 give a step of 5. Row 40 drops out because its y
        // is missing.
        const QList<QPointF> points = SampleXY(store, 0, 1, 10, 60, 10);
        QCOMPARE(points, (QList<QPointF>{{10, -20},
                                         {15, -30},
                                         {20, -40},
                                         {25, -50},
                                         {30, -60},
                                         {35, -70},
                                         {45, -90},
                                         {50, -100},
                                         {55, -110}}));
        // Only rows 98 and 99 are held, so the range stops at the store's end and the step is one
        // row.
        QCOMPARE(SampleXY(store, 0, 1, 98, 200, 1000), (QList<QPointF>{{98, -196}, {99, -198}}));
        QVERIFY(SampleXY(store, 0, 1, 0, 100, 0).isEmpty());
    }

    void trigger_data() {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("level");
        QTest::addColumn<TriggerEdge>("edge");
        QTest::addColumn<qint64>("after");
        QTest::addColumn<qint64>("found");
        const auto up = TriggerEdge::Rising;
        const auto down = TriggerEdge::Falling;
        const QList<double> wave{0, 1, 2, 3, 2, 1, 0, 1, 2, 3};
        // The row found is the first one at or past the level whose last earlier value was below
        // it. Here the value goes from 1 at row 1 to 2 at row 2.
        QTest::newRow("rising") << wave << 1.5 << up << qint64(0) << qint64(2);
        // Only rows after `after` are found, so from row 2 the next rise is at row 8.
        QTest::newRow("rising, the next one") << wave << 1.5 << up << qint64(2) << qint64(8);
        QTest::newRow("falling") << wave << 1.5 << down << qint64(0) << qint64(5);
        QTest::newRow("reaching the level is enough")
            << wave << 2.0 << up << qint64(0) << qint64(2);
        // Row 3 rises from 2, which is on the level rather than below it, so it does not count.
        QTest::newRow("starting on the level is no crossing")
            << wave << 2.0 << up << qint64(2) << qint64(8);
        QTest::newRow("falling onto the level") << wave << 1.0 << down << qint64(0) << qint64(5);
        QTest::newRow("never") << wave << 5.0 << up << qint64(0) << qint64(-1);
        QTest::newRow("not after the last") << wave << 1.5 << up << qint64(9) << qint64(-1);
        // Missing values are skipped, and the crossing is judged against the last present value,
        // 0.
        QTest::newRow("across missing values")
            << QList<double>{0, kNone, kNone, 5} << 1.0 << up << qint64(0) << qint64(3);
        QTest::newRow("a missing value is no crossing")
            << QList<double>{5, kNone, 5, 0} << 1.0 << up << qint64(0) << qint64(-1);
        QTest::newRow("after a row before the store's first")
            << wave << 1.5 << down << qint64(-50) << qint64(5);
        // The lone 1 sits at the first row of the second block, so its earlier value lies in the
        // block before.
        QList<double> long_(3 * SampleStore::kBlockRows, -1.0);
        long_[SampleStore::kBlockRows] = 1;
        QTest::newRow("at a block's first row")
            << long_ << 0.0 << up << qint64(0) << qint64(SampleStore::kBlockRows);
        QTest::newRow("falling at the row after it")
            << long_ << 0.0 << down << qint64(0) << qint64(SampleStore::kBlockRows + 1);
    }
    void trigger() {
        QFETCH(QList<double>, values);
        QFETCH(double, level);
        QFETCH(TriggerEdge, edge);
        QFETCH(qint64, after);
        // Capacity equals the row count, so every value stays held. The times are all 0 because
        // triggers are found by row.
        SampleStore store(values.size());
        store.addChannel("a");
        for (double value : values)
            store.appendRow(0, &value, 1);
        QTEST(FindTrigger(store, 0, after, store.endRow(), level, edge), "found");
    }

    // The search stops before `end`, and wraps with the store.
    void triggerLimits() {
        SampleStore store(8);
        store.addChannel("a");
        for (int r = 0; r < 20; ++r) {
            const double value = r % 4 == 3 ? 1 : 0;
            store.appendRow(r, &value, 1);
        }
        // The store of 8 keeps rows 12..19, with 1 at rows 15 and 19. The crossings at 3, 7 and 11
        // are gone, so the search from 0 finds 15.
        QCOMPARE(FindTrigger(store, 0, 0, 20, 0.5, TriggerEdge::Rising), 15);
        QCOMPARE(FindTrigger(store, 0, 15, 20, 0.5, TriggerEdge::Rising), 19);
        // `end` is exclusive, so a search up to 19 never looks at row 19.
        QCOMPARE(FindTrigger(store, 0, 15, 19, 0.5, TriggerEdge::Rising), -1);
    }
};

QTEST_APPLESS_MAIN(TestPlotDecimate)
#include "tst_plotdecimate.moc"
