// Log files without windows: the text a log writes for each view, a log file that grows,
// fails and completes, and the timeline of several terminals.

#include "logs/logfile.h"
#include "logs/terminallog.h"
#include "logs/timelinelog.h"
#include "text/viewformat.h"

#include "common/filesizelimit.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Registers TimelineText with the meta-type system, so the timeline data table can hold it in a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(TimelineText)

namespace {

// 12:34:56.789 on some day, local time as the consoles count it.
constexpr qint64 kNoon = ((12 * 60 + 34) * 60 + 56) * 1000LL + 789 + 20000LL * 86400000;

// A file that cannot be opened reads as "<missing>" rather than as empty. A comparison then fails
// with a readable value, and cannot match an expected empty file.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Bytes that came or went; or, with a note, a line of the console's own.
struct Piece {
    QByteArray bytes;
    // Milliseconds on the same local clock as kNoon. The formatter stamps a line or hex row with
    // the time of its first byte.
    qint64 msecs;
    // True for bytes the console sent, such as an echo. The text log shows them the same way as
    // received bytes.
    bool sent;
    // When non-empty, textAsShown passes only the note to the formatter and ignores bytes, msecs
    // and sent.
    QString note = QString();
};

} // namespace

// Each _data slot fills a table of rows, and Qt Test runs the slot of the same name once per row,
// reading the columns with QFETCH.
class TerminalLogTest : public QObject {
    Q_OBJECT
private slots:
    void textAsShown_data();
    void textAsShown();
    void defaultPath_data();
    void defaultPath();
    void fileGrowsWhileOpen();
    void appendKeepsWhatWasThere();
    void failingDiskStopsWithReason();
    void rawLogKeepsEveryByte();
    void timelineLines_data();
    void timelineLines();
    void timelineInterleavesTerminals();
};

// Each row gives view options, a receive mode, the pieces in arrival order and the exact bytes the
// log must hold after finish.
void TerminalLogTest::textAsShown_data() {
    QTest::addColumn<ViewOptions>("options");
    QTest::addColumn<int>("rxMode");
    QTest::addColumn<QList<Piece>>("pieces");
    QTest::addColumn<QByteArray>("expected");

    ViewOptions text;
    // Pieces join across reads, so line ends appear only where CR LF arrived, not where a read
    // ended.
    QTest::newRow("text, lines split across reads") << text << 2
                                                    << QList<Piece>{{"Hel", kNoon, false},
                                                                    {"lo\r\nwor", kNoon, false},
                                                                    {"ld\r\n", kNoon, false}}
                                                    << QByteArray("Hello\r\nworld\r\n");
    // Both 0x01 and 0xE9 come out as the three-byte UTF-8 bullet, and in mode 2 the lone LF still
    // ends the line as CR LF.
    QTest::newRow("text, control bytes as marks") << text << 2
                                                  << QList<Piece>{{QByteArray("a\x01\xE9"
                                                                              "b\n",
                                                                              5),
                                                                   kNoon, false}}
                                                  << QByteArray("a\xE2\x80\xA2\xE2\x80\xA2"
                                                                "b\r\n");
    // The note arrives in the middle of a line. Its msecs of 0 is never used, because a note
    // carries no stamp.
    const QList<Piece> noted{{"half", kNoon, false},
                             {{}, 0, false, QStringLiteral("[client 127.0.0.1:7 left]")},
                             {"more\r\n", kNoon + 5, false}};
    // The unfinished "half" is ended before the note, so the note stands on a line of its own.
    QTest::newRow("a note on a line of its own")
        << text << 2 << noted << QByteArray("half\r\n[client 127.0.0.1:7 left]\r\nmore\r\n");
    ViewOptions stamped;
    stamped.timestamps = TimestampMode::TimeOfDay;
    // Stamps come from each line's first byte: "half" at kNoon gives .789 and "more" at kNoon + 5
    // gives .794, while the note line gets none.
    QTest::newRow("a note has no stamp, the next line has")
        << stamped << 2 << noted
        << QByteArray("12:34:56.789 half\r\n[client 127.0.0.1:7 left]\r\n12:34:56.794 more\r\n");
    ViewOptions hexNoted;
    hexNoted.mode = ViewMode::Hex;
    // In hex the note is dropped, and the bytes on either side of it form one 10-byte row at
    // offset 0.
    QTest::newRow("hex rows hold bytes, not notes")
        << hexNoted << 2 << noted << (HexRow("halfmore\r\n", 0) + "\r\n").toUtf8();
    // In receive mode 0 a lone CR ends a line. The LF that follows the second CR adds no empty
    // line.
    QTest::newRow("text, CR mode") << text << 0 << QList<Piece>{{"one\rtwo\r\n", kNoon, false}}
                                   << QByteArray("one\r\ntwo\r\n");
    ViewOptions names;
    names.controlNames = true;
    // With names on, CR and LF are shown as <CR><LF>, and the line still ends with a real CR LF.
    QTest::newRow("names") << names << 2 << QList<Piece>{{"ok\r\n", kNoon, false}}
                           << QByteArray("ok<CR><LF>\r\n");
    ViewOptions utf8;
    utf8.mode = ViewMode::Utf8;
    // The lone 0xC2 is held back until 0xB0 arrives in the next read, so the degree sign is
    // written whole.
    QTest::newRow("utf-8 split in two reads") << utf8 << 2
                                              << QList<Piece>{{"25 \xC2", kNoon, false},
                                                              {"\xB0"
                                                               "C\n",
                                                               kNoon, false}}
                                              << QByteArray("25 \xC2\xB0"
                                                            "C\r\n");
    ViewOptions stamps;
    stamps.timestamps = TimestampMode::TimeOfDay;
    // The echoed "AT\r" at kNoon is stamped .789. The LF that opens the next piece completes the
    // pair, and "OK" at kNoon + 11 is stamped .800.
    QTest::newRow("time of day per line, echo included")
        << stamps << 2 << QList<Piece>{{"AT\r", kNoon, true}, {"\nOK\r\n", kNoon + 11, false}}
        << QByteArray("12:34:56.789 AT\r\n12:34:56.800 OK\r\n");
    ViewOptions ansi;
    ansi.ansi = true;
    // The colour sequences leave no text of their own.
    QTest::newRow("ansi sequences hidden")
        << ansi << 2 << QList<Piece>{{"\x1b[31mred\x1b[0m\r\n", kNoon, false}}
        << QByteArray("red\r\n");
    ViewOptions hex;
    hex.mode = ViewMode::Hex;
    // Twenty bytes, A to T, so one full 16-byte row is followed by a row of four.
    QByteArray twenty;
    for (int i = 0; i < 20; ++i)
        twenty.append(char('A' + i));
    // After pieces of 7 and 13 bytes, the first row is complete at offset 16. The four-byte row at
    // offset 16 is written only by finish.
    QTest::newRow("hex rows, the last finished at stop")
        << hex << 2 << QList<Piece>{{twenty.left(7), kNoon, false}, {twenty.mid(7), kNoon, false}}
        << (HexRow(twenty.left(16), 0) + "\r\n" + HexRow(twenty.mid(16), 16) + "\r\n").toUtf8();
    ViewOptions hexStamps = hex;
    hexStamps.timestamps = TimestampMode::TimeOfDay;
    // Byte 15 arrives at kNoon + 1000, yet row 0 keeps the .789 of its first byte. Row 16 starts
    // with byte 16, also at kNoon + 1000, and so reads 12:34:57.789.
    QTest::newRow("hex rows stamped with their first byte")
        << hexStamps << 2
        << QList<Piece>{{twenty.left(15), kNoon, false}, {twenty.mid(15), kNoon + 1000, false}}
        << ("12:34:56.789 " + HexRow(twenty.left(16), 0) + "\r\n" + "12:34:57.789 " +
            HexRow(twenty.mid(16), 16) + "\r\n")
               .toUtf8();
}

// Without finish, a trailing partial line or hex row would stay in the formatter and be missing
// from out.
void TerminalLogTest::textAsShown() {
    QFETCH(ViewOptions, options);
    QFETCH(int, rxMode);
    QFETCH(QList<Piece>, pieces);
    QFETCH(QByteArray, expected);
    TextLogFormatter formatter;
    formatter.setOptions(options, rxMode);
    QByteArray out;
    for (const Piece& piece : pieces) {
        if (!piece.note.isEmpty())
            formatter.note(piece.note, out);
        else
            formatter.add(piece.bytes, piece.msecs, piece.sent, out);
    }
    formatter.finish(out);
    QCOMPARE(out, expected);
}

// The expected file name is the terminal name, then a stamp from the fixed time that defaultPath
// uses, then ".log".
void TerminalLogTest::defaultPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "Bench supply"
                           << "Bench supply-20261213-061500.log";
    // The characters '/', ':', '*' and '?' each become '_', and spaces are kept.
    QTest::newRow("separators") << "PLC 1/2: a*b?"
                                << "PLC 1_2_ a_b_-20261213-061500.log";
    // An empty name falls back to "terminal".
    QTest::newRow("empty") << ""
                           << "terminal-20261213-061500.log";
    // A name of ".." is also prefixed with "terminal", so the file name cannot be just dots and a
    // stamp.
    QTest::newRow("hidden") << ".."
                            << "terminal..-20261213-061500.log";
}

void TerminalLogTest::defaultPath() {
    QFETCH(QString, name);
    QFETCH(QString, file);
    const QDateTime time(QDate(2026, 12, 13), QTime(6, 15, 0));
    QCOMPARE(DefaultLogPath(QStringLiteral("/logs"), name, time), QStringLiteral("/logs/") + file);
}

// What is written reaches the file within the flush period, without a stop; close completes
// it.
void TerminalLogTest::fileGrowsWhileOpen() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    LogFile log;
    QSignalSpy flushed(&log, &LogFile::flushed);
    QVERIFY(log.open(path, false));
    log.write("first ");
    // A small write is buffered, so the file is still empty right after the write.
    QCOMPARE(QFileInfo(path).size(), 0); // waiting, not written yet
    // Waits up to twice the flush period, plus 500 ms, for the timed flush to reach the disk
    // without any close.
    QTRY_COMPARE_WITH_TIMEOUT(ReadAll(path), QByteArray("first "), 2 * LogFile::kFlushMs + 500);
    // The last flushed signal carries 6, the length of "first ".
    QCOMPARE(flushed.last().at(0).toLongLong(), 6);
    // A large write goes at once.
    log.write(QByteArray(LogFile::kBufferBytes, 'x'));
    // A write of kBufferBytes reaches the disk at once, before any timer runs.
    QCOMPARE(QFileInfo(path).size(), 6 + LogFile::kBufferBytes);
    log.write("tail");
    // size() already counts the buffered "tail", four more bytes than the earlier total.
    QCOMPARE(log.size(), 6 + LogFile::kBufferBytes + 4);
    log.close();
    QVERIFY(!log.isOpen());
    QVERIFY(ReadAll(path).endsWith("xtail"));
    // After close, this write must leave the file size unchanged.
    log.write("after"); // closed: nothing happens
    QCOMPARE(QFileInfo(path).size(), 6 + LogFile::kBufferBytes + 4);
}

void TerminalLogTest::appendKeepsWhatWasThere() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.log"));
    // Three opens in turn: "new" is written, "more" is appended, then the file is truncated to
    // "new". Each LogFile is destroyed at the end of its pass, and what it wrote must be in the
    // file by then.
    for (const bool append : {false, true, false}) {
        LogFile log;
        QVERIFY(log.open(path, append));
        log.write(append ? "more" : "new");
    }
    QCOMPARE(ReadAll(path), QByteArray("new"));
    {
        LogFile log;
        QVERIFY(log.open(path, true));
        // Opening to append reports the three bytes already in the file as its size.
        QCOMPARE(log.size(), 3);
        log.write("+");
    }
    QCOMPARE(ReadAll(path), QByteArray("new+"));
    LogFile log;
    QString error;
    // Opening in a folder that does not exist must fail and fill in error.
    QVERIFY(!log.open(dir.filePath(QStringLiteral("no/such/folder.log")), false, &error));
    QVERIFY(!error.isEmpty());
}

// A disk that fills up: the log stops with the system's reason, everything that fitted is in
// the file, and later writes are dropped without harm.
void TerminalLogTest::failingDiskStopsWithReason() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.log"));
    LogFile log;
    QSignalSpy failed(&log, &LogFile::failed);
    QVERIFY(log.open(path, false));
    {
        // The scoped limit caps the file at 4096 bytes. The first 3000 bytes fit; of the next
        // 3000, only 1096 do.
        FileSizeLimit limit(4096);
        log.write(QByteArray(3000, 'a'));
        QVERIFY(log.flush());
        log.write(QByteArray(3000, 'b'));
        QVERIFY(!log.flush());
    }
    QCOMPARE(failed.count(), 1);
    // The system's reason for the failed write is expected to mention "large", and QVERIFY2 prints
    // the whole message if it does not.
    QVERIFY2(failed.at(0).at(0).toString().contains(QStringLiteral("large")),
             qPrintable(failed.at(0).at(0).toString()));
    // The log closes itself after the failure, so the later write is dropped and the file stays at
    // 4096 bytes.
    QVERIFY(!log.isOpen());
    log.write("later");
    QCOMPARE(ReadAll(path), QByteArray(3000, 'a') + QByteArray(1096, 'b'));
}

void TerminalLogTest::rawLogKeepsEveryByte() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raw.log"));
    TerminalLog log;
    QVERIFY(log.start(path, LogFormat::Raw, false));
    QByteArray all;
    // Piece i holds i + 1 copies of byte value i, giving 256 * 257 / 2 = 32896 bytes with every
    // value present.
    for (int i = 0; i < 256; ++i) {
        const QByteArray piece(i + 1, char(i));
        all += piece;
        log.received(piece, kNoon);
        // Echoed text is interleaved with the bytes, but a raw log must leave it out.
        log.echoed("not in a raw log", kNoon);
    }
    log.stop();
    QCOMPARE(ReadAll(path), all);
}

// A line reads as its stamp, the name in brackets, then '<' for received or '>' for sent, the text
// and CR LF.
void TerminalLogTest::timelineLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<TimelineText>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("received") << QByteArray("OK") << false << TimelineText::CodePage
                              << QByteArray("12:34:56.789 [PLC] < OK\r\n");
    QTest::newRow("sent") << QByteArray("AT") << true << TimelineText::CodePage
                          << QByteArray("12:34:56.789 [PLC] > AT\r\n");
    QTest::newRow("controls by name, tab kept")
        << QByteArray("\x1b[1m\tx\x00", 7) << false << TimelineText::Utf8
        << QByteArray("12:34:56.789 [PLC] < <ESC>[1m\tx<NUL>\r\n");
    QTest::newRow("utf-8") << QByteArray("25 \xC2\xB0"
                                         "C")
                           << false << TimelineText::Utf8
                           << QByteArray("12:34:56.789 [PLC] < 25 \xC2\xB0"
                                         "C\r\n");
    // The Text view reads bytes in the code page: 0xB0 is the degree sign, 0x80 the euro, and
    // UTF-8's two bytes are two characters there.
    QTest::newRow("code page") << QByteArray("25 \xB0"
                                             "C \x80\xC2\xB0\x1b")
                               << false << TimelineText::CodePage
                               << QByteArray("12:34:56.789 [PLC] < 25 \xC2\xB0"
                                             "C \xE2\x82\xAC\xC3\x82\xC2\xB0<ESC>\r\n");
    // Hex shows each byte as two upper-case digits, separated by spaces.
    QTest::newRow("hex") << QByteArray("OK\t\xB0", 4) << true << TimelineText::Hex
                         << QByteArray("12:34:56.789 [PLC] > 4F 4B 09 B0\r\n");
    // An empty line is still written, with its stamp, name and direction.
    QTest::newRow("empty") << QByteArray() << false << TimelineText::CodePage
                           << QByteArray("12:34:56.789 [PLC] < \r\n");
}

void TerminalLogTest::timelineLines() {
    QFETCH(QByteArray, line);
    QFETCH(bool, sent);
    QFETCH(TimelineText, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(TimelineLog::FormatLine(QStringLiteral("PLC"), line, kNoon, sent, text), expected);
}

// Lines of two terminals in the order they end, each stamped with its first byte's time; an
// unfinished line is written once it has waited long enough, and at stop.
void TerminalLogTest::timelineInterleavesTerminals() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("timeline.log"));
    TimelineLog timeline;
    QVERIFY(timeline.start(path, false));
    // A's line is not finished here, so nothing is written for it yet.
    timeline.add(1, QStringLiteral("A"), "first from A, ", kNoon, false);
    // B's line ends first, so it is written before A's, even though A's line started 5 ms earlier.
    timeline.add(2, QStringLiteral("B"), "B says hi\r\n", kNoon + 5, false);
    timeline.add(1, QStringLiteral("A"), "ended\r\n", kNoon + 10, false);
    // A CR ends a line; the LF of a CR LF pair split over two reads ends nothing more.
    timeline.add(2, QStringLiteral("B"), "cmd\r", kNoon + 20, true);
    // This LF completes the CR LF pair that was split across two reads, and adds no empty line.
    timeline.add(2, QStringLiteral("B"), "\n", kNoon + 21, true);
    timeline.add(1, QStringLiteral("A"), "prompt> ", kNoon + 30, false);
    // "prompt> " never ends. The test waits up to four idle periods for the timeline to write it
    // on its own, stamped kNoon + 30, which is .819.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(path).contains("prompt> "), 4 * TimelineLog::kIdleLineMs);
    // Because "prompt> " was already written, "typed" starts a new line, stamped 12:35:01.789.
    timeline.add(1, QStringLiteral("A"), "typed", kNoon + 5000, false);
    timeline.add(2, QStringLiteral("B"), "B again", kNoon + 5001, false);
    // finishTerminal writes A's unfinished "typed" line, and stop then writes B's, which fixes
    // their order.
    timeline.finishTerminal(1);
    timeline.stop();
    const QByteArray expected = "12:34:56.794 [B] < B says hi\r\n"
                                "12:34:56.789 [A] < first from A, ended\r\n"
                                "12:34:56.809 [B] > cmd\r\n"
                                "12:34:56.819 [A] < prompt> \r\n"
                                "12:35:01.789 [A] < typed\r\n"
                                "12:35:01.790 [B] < B again\r\n";
    QCOMPARE(ReadAll(path), expected);
}

// The test has no widgets, but it needs an event loop so that the flush and idle-line timers run
// during the QTRY waits.
QTEST_GUILESS_MAIN(TerminalLogTest)
#include "tst_terminallog.moc"
