/*
 * Tests the plot number reader and the line parser on fixed inputs. ParsePlotNumber and
 * ScanPlotNumber are checked against the C library's strtod. PlotLineParser is driven through the
 * local Parse helper, which feeds the bytes to a PlotRecorder and then reads the parser's counts
 * and decided format. The formats table pins the names, rows, skipped count and decided format for
 * labelled, separated and automatic input. Other tests check that cutting the bytes into pieces
 * changes nothing, which time a row gets, the limits on line length and channel count, and
 * reset().
 */
#include "common/plotrecorder.h"
#include "plot/lineparser.h"
#include "plot/plotnumber.h"

#include <QTest>

#include <cmath>
#include <cstdlib>

// Needed so PlotLineFormat can be a QTest data column and be read back with QFETCH and QTEST.
Q_DECLARE_METATYPE(PlotLineFormat)

namespace {

// What one run of Parse leaves: the recorder that saw every name and row, plus the counts and
// decided format read after the last piece.
struct Parsed {
    PlotRecorder sink;
    PlotLineCounts counts;
    PlotLineFormat decided;
};

// Feeds `input` in pieces cut at `cuts` (ascending positions), each piece one ms later.
Parsed Parse(PlotLineFormat format, const QByteArray& input, const QList<qsizetype>& cuts = {}) {
    Parsed parsed;
    PlotLineParser parser(format);
    qsizetype from = 0;
    qint64 time = 0;
    for (qsizetype cut : cuts) {
        // Each piece runs from the previous cut up to this one, so cuts must ascend and stay
        // within the input. With cuts {3} on five bytes, bytes 0 to 2 go in at time 0 and the rest
        // at time 1.
        parser.feed(QByteArrayView(input).sliced(from, cut - from), time++, parsed.sink);
        from = cut;
    }
    // The tail after the last cut is always fed, even when it is empty because the last cut equals
    // the size, so an empty piece must do nothing harmful.
    parser.feed(QByteArrayView(input).sliced(from), time, parsed.sink);
    parsed.counts = parser.counts();
    parsed.decided = parser.decidedFormat();
    return parsed;
}

// Joins `times` copies of `piece`; zero or fewer gives an empty array.
QByteArray Repeated(const QByteArray& piece, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

// Each slot builds a fresh parser or store, so no test depends on another's state.
class TestPlotLines : public QObject {
    Q_OBJECT
private slots:
    // The good list includes digit strings longer than a double holds and values that round to
    // subnormals or underflow to zero. The bad list expects infinities, NaN, hex, overflow such as
    // 1e999 and surrounding spaces all to be refused.
    void numbers_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        for (const char* good : {"0",
                                 "7",
                                 "-3",
                                 "+4",
                                 "007",
                                 "21.5",
                                 ".5",
                                 "5.",
                                 "-.25",
                                 "1e3",
                                 "1E3",
                                 "1e+3",
                                 "-1.5e-2",
                                 "2.5E-08",
                                 "0.1",
                                 "0.3",
                                 "123456789012345678",
                                 "9007199254740993",
                                 "12345678901234567890123",
                                 "0.000000000000000000000000123",
                                 "1e-30",
                                 "1.7e308",
                                 "4.9e-324",
                                 "1e-400",
                                 "-0",
                                 "1234.5678e-2",
                                 "00000000000000000000001.5"})
            QTest::addRow("%s", good) << QByteArray(good) << true;
        // Some of these, such as "inf", "0x10" or " 1", are read by strtod yet must be refused
        // here.
        for (const char* bad :
             {"",      "+",    "-",        ".",    "-.",    "e3",     "1e",  "1e+",
              "1.2.3", "1,5",  "--1",      "+-1",  "1 ",    " 1",     "nan", "NaN",
              "inf",   "-inf", "infinity", "0x10", "1e999", "-1e309", "12a", "1_000"})
            QTest::addRow("'%s'", bad) << QByteArray(bad) << false;
    }
    // Every number is the double nearest to what is written, as the C library reads it.
    void numbers() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        // The value is read only when the text is accepted.
        double value = 0;
        QCOMPARE(ParsePlotNumber(text.constData(), text.constData() + text.size(), &value),
                 accepted);
        if (accepted) {
            // The expected value comes from strtod on the same text.
            const double expected = std::strtod(text.constData(), nullptr);
            QCOMPARE(value, expected);
            // Comparing the values cannot tell -0 from 0, so for "-0" the sign bit is checked on
            // its own.
            QCOMPARE(std::signbit(value), std::signbit(expected));
        }
    }

    void scanStops_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("stop"); // -1: no number begins there
        // The stop is the offset one past the last character read, here the comma at offset 2.
        QTest::newRow("before a comma") << QByteArray("12,3") << 2;
        // The exponent "e5" has its digit, so the scan goes through it and stops at the x.
        QTest::newRow("before a letter") << QByteArray("1e5x") << 3;
        QTest::newRow("before a space") << QByteArray("-.5 1") << 3;
        QTest::newRow("before a second point") << QByteArray("1.2.3") << 3;
        QTest::newRow("at the end") << QByteArray("+7") << 2;
        // An exponent mark with no digits after it gives no number at all, rather than a stop
        // after the 1.
        QTest::newRow("an exponent without digits") << QByteArray("1e+,") << -1;
        QTest::newRow("no digits") << QByteArray("-x") << -1;
        QTest::newRow("nothing") << QByteArray("") << -1;
    }
    // ScanPlotNumber reads as far as the number goes, for the parser to look at what follows.
    void scanStops() {
        QFETCH(QByteArray, text);
        double value = 0;
        // ScanPlotNumber returns null when no number starts at the beginning, so null is turned
        // into -1 for the table.
        const char* last = ScanPlotNumber(text.constData(), text.constData() + text.size(), &value);
        QTEST(last ? int(last - text.constData()) : -1, "stop");
    }

    // "names" lists every name the recorder saw, in order. Each entry of "rows" is one row's
    // values joined by commas in channel order. "skipped" counts the lines that were not taken.
    void formats_data() {
        QTest::addColumn<PlotLineFormat>("format");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<PlotLineFormat>("decided");
        const auto labelled = PlotLineFormat::Labelled;
        const auto separated = PlotLineFormat::Separated;
        const auto automatic = PlotLineFormat::Automatic;

        // In the second line a comma separates pairs just as a space does.
        QTest::newRow("labels") << labelled << QByteArray("temp:21.5 hum:40\ntemp:22,hum:41\n")
                                << QStringList{"temp", "hum"} << QStringList{"21.5,40", "22,41"}
                                << 0 << labelled;
        // A channel with no value in a row leaves an empty field, so "b:4" gives ",4". A row made
        // before b existed has no field for it.
        QTest::newRow("labels come and go")
            << labelled << QByteArray("a:1\na:2 b:3\nb:4\n") << QStringList{"a", "b"}
            << QStringList{"1", "2,3", ",4"} << 0 << labelled;
        QTest::newRow("labels with tabs, spaces after the colon and CRLF")
            << labelled << QByteArray("a: 1\tb:-2e3;c:+.5\r\n") << QStringList{"a", "b", "c"}
            << QStringList{"1,-2000,0.5"} << 0 << labelled;
        QTest::newRow("a label twice keeps the last")
            << labelled << QByteArray("a:1 a:2\n") << QStringList{"a"} << QStringList{"2"} << 0
            << labelled;
        // Of the eight lines only "a:1" and "a:2" are taken. One token that is not a label with a
        // number drops the whole line, so the clock, ":3", "a:1 b" and "1,2" lines count as
        // skipped.
        QTest::newRow("lines that are not all pairs")
            << labelled << QByteArray("a:1\nhello\na:x\n12:30:01 a:5\n:3\na:1 b\na:2\n1,2\n")
            << QStringList{"a"} << QStringList{"1", "2"} << 6 << labelled;

        // Without a header, channels are named by their position counting from 1.
        QTest::newRow("commas") << separated << QByteArray("1,2,3\n4,5,6\n")
                                << QStringList{"1", "2", "3"} << QStringList{"1,2,3", "4,5,6"} << 0
                                << separated;
        QTest::newRow("semicolons with spaces")
            << separated << QByteArray("1 ; 2;3\n") << QStringList{"1", "2", "3"}
            << QStringList{"1,2,3"} << 0 << separated;
        QTest::newRow("tabs") << separated << QByteArray("1\t-2\r\n") << QStringList{"1", "2"}
                              << QStringList{"1,-2"} << 0 << separated;
        // Leading, trailing and repeated spaces count as one separator and make no empty fields,
        // unlike commas.
        QTest::newRow("runs of spaces")
            << separated << QByteArray("  1   2  3 \n") << QStringList{"1", "2", "3"}
            << QStringList{"1,2,3"} << 0 << separated;
        // An empty field stays missing and a trailing separator adds no field, so "4,5," gives
        // "4,5".
        QTest::newRow("empty fields and a trailing separator")
            << separated << QByteArray("1,,3\n4,5,\n,6\n") << QStringList{"1", "2", "3"}
            << QStringList{"1,,3", "4,5", ",6"} << 0 << separated;
        QTest::newRow("number forms") << separated << QByteArray("+1,-2,.5,5.,1e3,-1.5E-2,007\n")
                                      << QStringList{"1", "2", "3", "4", "5", "6", "7"}
                                      << QStringList{"1,-2,0.5,5,1000,-0.015,7"} << 0 << separated;
        // The comma is the separator, so the space inside "temp C" is kept while the spaces around
        // it are trimmed.
        QTest::newRow("header") << separated << QByteArray("time,temp C , hum\n1,2,3\n")
                                << QStringList{"time", "temp C", "hum"} << QStringList{"1,2,3"} << 0
                                << separated;
        // The blank CRLF line between the header and the numbers does not stop "x y" from being
        // the header.
        QTest::newRow("header of spaced names")
            << separated << QByteArray("x y\r\n\r\n1 2\n") << QStringList{"x", "y"}
            << QStringList{"1,2"} << 0 << separated;
        // A row wider than the header names its extra channel by position, here "2".
        QTest::newRow("header shorter than the rows")
            << separated << QByteArray("a\n1,2\n") << QStringList{"a", "2"} << QStringList{"1,2"}
            << 0 << separated;
        // Only the last line of names before the first numbers becomes the header; "booting..."
        // counts as skipped.
        QTest::newRow("the last line of names before the numbers is the header")
            << separated << QByteArray("booting...\nx,y\n1,2\n") << QStringList{"x", "y"}
            << QStringList{"1,2"} << 1 << separated;
        // Once numbers have come, a line of names is skipped rather than taken as a new header.
        QTest::newRow("names after numbers are skipped")
            << separated << QByteArray("1,2\na,b\n3,4\n") << QStringList{"1", "2"}
            << QStringList{"1,2", "3,4"} << 1 << separated;
        // "a,1" holds a number and "b,,c" has a gap, so both are skipped and the channel for "5"
        // is named "1".
        QTest::newRow("names with a number or a gap are no header")
            << separated << QByteArray("a,1\nb,,c\n5\n") << QStringList{"1"} << QStringList{"5"}
            << 2 << separated;
        // Six lines are skipped: NaN, inf, hex, a word, a line of empty fields and a pair; only
        // "1,2" is taken.
        QTest::newRow("not numbers")
            << separated << QByteArray("1,nan\n2,inf\n0x1,1\n12 abc\n,,\na:1\n1,2\n")
            << QStringList{"1", "2"} << QStringList{"1,2"} << 6 << separated;
        // Lines of only spaces, tabs or a CR are neither rows nor skipped.
        QTest::newRow("blank lines count for nothing")
            << separated << QByteArray("\n  \n\r\n \t\n1\n") << QStringList{"1"} << QStringList{"1"}
            << 0 << separated;

        // The first line that parses decides the format. "hello" before it and the number line
        // "3,4" after a labelled decision both count as skipped.
        QTest::newRow("automatic: pairs")
            << automatic << QByteArray("hello\na:1 b:2\n3,4\n") << QStringList{"a", "b"}
            << QStringList{"1,2"} << 2 << labelled;
        // "x,y" waits as a possible header until numbers decide Separated; then "a:1" is skipped.
        QTest::newRow("automatic: numbers with a header")
            << automatic << QByteArray("x,y\n1,2\na:1\n") << QStringList{"x", "y"}
            << QStringList{"1,2"} << 1 << separated;
        // When pairs decide the format, the waiting line of names counts as skipped.
        QTest::newRow("automatic: a header before pairs is skipped")
            << automatic << QByteArray("x,y\na:1\n") << QStringList{"a"} << QStringList{"1"} << 1
            << labelled;
        // Nothing parses, so no format is decided, nothing is emitted and the decision stays
        // Automatic.
        QTest::newRow("automatic: undecided") << automatic << QByteArray("12 abc\n\n")
                                              << QStringList{} << QStringList{} << 1 << automatic;
    }
    void formats() {
        QFETCH(PlotLineFormat, format);
        QFETCH(QByteArray, input);
        const Parsed parsed = Parse(format, input);
        QTEST(parsed.sink.names, "names");
        QTEST(parsed.sink.rows, "rows");
        // The parser's row count must match what the recorder received.
        QCOMPARE(parsed.counts.rows, parsed.sink.rows.size());
        QTEST(int(parsed.counts.skipped), "skipped");
        // No input here exceeds the line limit, so no line is cut.
        QCOMPARE(parsed.counts.cut, 0);
        QTEST(parsed.decided, "decided");
    }

    // However the bytes are cut into pieces, the rows and counts are those of one piece.
    void piecesGiveTheSame_data() {
        QTest::addColumn<PlotLineFormat>("format");
        QTest::addColumn<QByteArray>("input");
        // Both automatic inputs end without a final line feed, so every cut also leaves a partial
        // line at the end.
        QTest::newRow("pairs") << PlotLineFormat::Automatic
                               << QByteArray("x\r\nt:1.5 u:-2e1\r\n\r\nbad\nu:3,v:.5\nt:1");
        QTest::newRow("numbers") << PlotLineFormat::Automatic
                                 << QByteArray("boot\na, b\r\n1,2.5e-1\n\n1 2 3\nx\n-4;;5\n7");
        // The second line holds 40 fields separated by spaces.
        QTest::newRow("over-long")
            << PlotLineFormat::Separated << QByteArray("1\n" + Repeated("2 ", 40) + "\n3\n");
    }
    void piecesGiveTheSame() {
        QFETCH(PlotLineFormat, format);
        QFETCH(QByteArray, input);
        const Parsed whole = Parse(format, input);
        // Two pieces, cut at every place.
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            // The loop runs from 0 to the size inclusive, so both an empty first piece and an
            // empty last piece are covered.
            const Parsed pieces = Parse(format, input, {cut});
            QCOMPARE(pieces.sink.names, whole.sink.names);
            QCOMPARE(pieces.sink.rows, whole.sink.rows);
            // Counts are compared with ==, so PlotLineCounts must define it.
            QVERIFY(pieces.counts == whole.counts);
        }
        // One byte at a time.
        QList<qsizetype> everyByte;
        // Cuts at 1 to size - 1 make every piece a single byte. This run compares only rows and
        // counts.
        for (qsizetype i = 1; i < input.size(); ++i)
            everyByte.append(i);
        const Parsed bytes = Parse(format, input, everyByte);
        QCOMPARE(bytes.sink.rows, whole.sink.rows);
        QVERIFY(bytes.counts == whole.counts);
    }

    // A row has the time of the piece its LF came in.
    void rowTimes() {
        PlotRecorder sink;
        PlotLineParser parser(PlotLineFormat::Separated);
        // The "2" arrives at time 10 but its line feed comes in the piece at time 20, so that row
        // gets 20.
        parser.feed("1\n2", 10, sink);
        parser.feed("\n3\n", 20, sink);
        QCOMPARE(sink.times, (QList<qint64>{10, 20, 20}));
    }

    void longLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("piece");
        QTest::addColumn<int>("cut");
        // 2048 fields "1 " fill 4096 bytes: the longest line taken.
        const QByteArray longest = Repeated("1 ", kMaxPlotLineBytes / 2);
        // A piece of 1 MiB is larger than most of these inputs, so they are fed whole; 1000 and 1
        // split them.
        for (int piece : {1 << 20, 1000, 1}) {
            QTest::addRow("longest, pieces of %d", piece) << longest << piece << 0;
            // One byte past the limit is enough to drop the line.
            QTest::addRow("one byte more, pieces of %d", piece) << longest + "1" << piece << 1;
            // A CR before the line feed counts toward the limit, even though it belongs to the
            // line end.
            QTest::addRow("CR counts, pieces of %d", piece) << longest + "\r" << piece << 1;
            QTest::addRow("1 MiB, pieces of %d", piece) << Repeated("9", 1 << 20) << piece << 1;
        }
    }
    // A line longer than the limit is dropped whole and counted once; the next line parses.
    void longLines() {
        QFETCH(QByteArray, line);
        QFETCH(int, piece);
        const QByteArray input = "5\n" + line + "\n6\n";
        QList<qsizetype> cuts;
        // Cuts fall at each multiple of `piece` below the input size; none when the piece is
        // larger than the input.
        for (qsizetype at = piece; at < input.size(); at += piece)
            cuts.append(at);
        const Parsed parsed = Parse(PlotLineFormat::Separated, input, cuts);
        QTEST(int(parsed.counts.cut), "cut");
        // A dropped long line is counted under cut, never under skipped.
        QCOMPARE(parsed.counts.skipped, 0);
        QCOMPARE(parsed.sink.rows.first(), "5");
        QCOMPARE(parsed.sink.rows.last(), "6");
        // The line in the middle adds a third row only when it was kept.
        QCOMPARE(parsed.sink.rows.size(), parsed.counts.cut ? 2 : 3);
    }

    // Values beyond the 64th channel are dropped and counted; the channels already made go on.
    void channelLimit_data() {
        QTest::addColumn<PlotLineFormat>("format");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("lastRow");
        // Both lines end with a separator after the 70th value: a trailing comma and a trailing
        // space.
        QByteArray fields, pairs;
        for (int i = 1; i <= 70; ++i) {
            fields += QByteArray::number(i) + ",";
            pairs += "c" + QByteArray::number(i) + ":" + QByteArray::number(i) + " ";
        }
        // 70 values over 64 channels leave 6 extra. The second row still fills the first two
        // channels.
        QTest::newRow("fields") << PlotLineFormat::Separated << fields + "\n1,2\n" << 6 << "1,2";
        // The first line leaves 6 extra. On the second line c70 has no channel, making 7, while
        // c64 and c2 fill their channels. That row reads as an empty c1, "3" for c2, 61 empty
        // fields for c3 to c63, then "2" for c64.
        QTest::newRow("labels") << PlotLineFormat::Labelled << pairs + "\nc70:1 c64:2 c2:3\n"
                                << 7 << ",3" + QString(",").repeated(62) + "2";
    }
    void channelLimit() {
        QFETCH(PlotLineFormat, format);
        QFETCH(QByteArray, input);
        const Parsed parsed = Parse(format, input);
        // Without labels, channels are named by position, so the 64th is "64".
        QCOMPARE(parsed.sink.names.size(), kMaxPlotChannels);
        QCOMPARE(parsed.sink.names.last(), format == PlotLineFormat::Labelled ? "c64" : "64");
        QCOMPARE(parsed.sink.rows.size(), 2);
        QTEST(int(parsed.counts.extraValues), "extra");
        QTEST(parsed.sink.rows.last(), "lastRow");
    }

    // reset() forgets the channels, the decided format and a partial line.
    void reset() {
        PlotRecorder sink;
        PlotLineParser parser;
        // After "a:1" the format is decided as Labelled, and "b:" is left waiting without its line
        // feed.
        parser.feed("a:1\nb:", 0, sink);
        parser.reset();
        QCOMPARE(parser.decidedFormat(), PlotLineFormat::Automatic);
        QCOMPARE(parser.channelCount(), 0);
        parser.feed("2,3\n", 0, sink);
        // The recorder still holds "a" from before the reset. "1" and "2" show the new line was
        // read as separated numbers named by position, not joined to the dropped "b:".
        QCOMPARE(sink.names, (QStringList{"a", "1", "2"}));
        QCOMPARE(sink.rows.last(), "2,3");
        // Counts start over at the reset, so only the row after it is counted.
        QCOMPARE(parser.counts().rows, 1);
    }
};

// Runs the tests without creating a QApplication.
QTEST_APPLESS_MAIN(TestPlotLines)
#include "tst_plotlines.moc"
