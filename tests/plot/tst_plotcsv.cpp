/*
 * Writes a SampleStore out as CSV through WritePlotCsv and checks the bytes. The expected output
 * is a header of "row,time_ms" and the channel names, then one line per held row with its absolute
 * row number, its time and one field per channel. The checks cover reading the values back,
 * dropping rows the store no longer holds, and failing on a device that refuses writes.
 */
#include "plot/plotcsv.h"
#include "plot/samplestore.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

class TestPlotCsv : public QObject {
    Q_OBJECT
private slots:
    // What the store holds comes back from the file: names, rows, times and every float as it
    // was, missing values as empty fields.
    void readsBack() {
        SampleStore store(1000);
        store.addChannel("temp");
        const double none = std::numeric_limits<double>::quiet_NaN();
        const double first[] = {0.1};
        store.appendRow(100, first, 1);
        store.addChannel("a,\"b\"");
        const double second[] = {none, -1.2345678e-20};
        store.appendRow(101, second, 2);
        // 16777217 is no exact float. The check below compares with the float the store kept, so
        // what is tested is that the stored float is written exactly.
        const double third[] = {16777217, 3.4e38};
        store.appendRow(250, third, 2);

        QTemporaryDir dir;
        QFile file(dir.filePath("plot.csv"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(WritePlotCsv(store, &file));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The five entries are the header, three rows, and the empty text after the final newline.
        QCOMPARE(lines.size(), 5);
        // A name with a comma or quotes is quoted, with each quote doubled.
        QCOMPARE(lines[0], "row,time_ms,temp,\"a,\"\"b\"\"\"");
        QCOMPARE(lines[1], "0,100,0.1,");
        QCOMPARE(lines[4], "");
        for (qint64 row = 0; row < 3; ++row) {
            // Splitting on commas works because only the header holds a quoted name.
            const QList<QByteArray> fields = lines[row + 1].split(',');
            QCOMPARE(fields.size(), 4);
            QCOMPARE(fields[0].toLongLong(), row);
            QCOMPARE(fields[1].toLongLong(), store.timeMs(row));
            for (int c = 0; c < 2; ++c) {
                const float value = store.value(c, row);
                if (std::isnan(value))
                    QVERIFY(fields[2 + c].isEmpty());
                else
                    QCOMPARE(fields[2 + c].toFloat(), value);
            }
        }
    }

    // Only the rows held go out, many of them in several writes.
    void heldRowsOnly() {
        SampleStore store(50000);
        store.addChannel("n");
        for (int r = 0; r < 60000; ++r) {
            const double value = r;
            store.appendRow(r, &value, 1);
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(WritePlotCsv(store, &buffer));
        const QList<QByteArray> lines = buffer.data().split('\n');
        // The store keeps the last 50000 of 60000 rows. Row numbers go on from 10000 rather than
        // restarting at 0, and 50002 counts the header and the empty text after the last newline.
        QCOMPARE(lines.size(), 50002);
        QCOMPARE(lines[1], "10000,10000,10000");
        QCOMPARE(lines[50000], "59999,59999,59999");
    }

    void failedWrite() {
        SampleStore store(10);
        store.addChannel("n");
        QBuffer buffer;
        buffer.open(QIODevice::ReadOnly);
        // The warning that writing to a read-only QBuffer emits is declared expected, so the
        // failure shows only through the false result.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QVERIFY(!WritePlotCsv(store, &buffer));
    }
};

QTEST_APPLESS_MAIN(TestPlotCsv)
#include "tst_plotcsv.moc"
