/*
 * Checks what ConsoleLines passes to its Scrollback store. Each line's text is stored as code-page
 * bytes, or as UTF-8 with kScrollbackUtf8 set when a character has no code-page byte. Each line
 * also gets a flag telling a received line from a note or an echo, chosen by the char format it
 * was inserted with. Each test inserts text, retires some lines into the history and commits the
 * rest, so the store holds both kinds of line.
 */
#include "text/consolelines.h"

#include <QtTest>

// What the line store of a console holds for the lines it shows: the bytes of each line in the
// code page (UTF-8 when the code page lacks a character) and its flags, whether a line left
// the live part for the history or was stored while live.
class ConsoleLinesStoreTest : public QObject {
    Q_OBJECT
private slots:
    void linesAreStoredAsTheirBytes_data();
    void linesAreStoredAsTheirBytes();
    void notesAndEchoesKeepTheirFlags();
};

// The utf8 column tells whether the expected bytes are the UTF-8 form. A single character outside
// the code page switches the whole line, so the é in the last row becomes two bytes rather than
// one.
void ConsoleLinesStoreTest::linesAreStoredAsTheirBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");

    QTest::newRow("ascii") << QStringLiteral("0001 the quick brown fox")
                           << QByteArray("0001 the quick brown fox") << false;
    QTest::newRow("empty") << QString() << QByteArray() << false;
    QTest::newRow("latin-1 upper half")
        << QStringLiteral("caf\u00e9 \u00a0\u00ff") << QByteArray("caf\xe9 \xa0\xff") << false;
    QTest::newRow("euro sign after ascii") << QStringLiteral("abc\u20acdef")
                                           << QByteArray("abc\x80"
                                                         "def")
                                           << false;
    QTest::newRow("C1 control that is its own byte")
        << QStringLiteral("x\u0081y") << QByteArray("x\x81y") << false;
    QTest::newRow("C1 control the code page maps elsewhere")
        << QStringLiteral("x\u0080y") << QStringLiteral("x\u0080y").toUtf8() << true;
    QTest::newRow("not in the code page")
        << QStringLiteral("ok \u4e2d\u6587 \u00e9")
        << QStringLiteral("ok \u4e2d\u6587 \u00e9").toUtf8() << true;
}

void ConsoleLinesStoreTest::linesAreStoredAsTheirBytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    // Text inserted with a default QTextCharFormat is marked received, and a UTF-8 line adds its
    // own bit on top.
    const quint8 flags = kScrollbackReceived | (utf8 ? kScrollbackUtf8 : 0);

    // Once into the history (retired) and once as a live line (committed for find and save).
    ConsoleLines lines;
    lines.setHistoryCapacity(100);
    // Two copies of the text, each ended by a line feed, make the three stored lines: both copies
    // plus the empty line after the last feed.
    lines.insert(text + u'\n' + text + u'\n', QTextCharFormat());
    // retire(1) moves the first copy into the history and commit stores the live one, so the loop
    // checks that both paths give the same bytes and flags.
    lines.retire(1);
    lines.commit();
    const Scrollback& store = lines.store();
    QCOMPARE(store.lineCount(), 3);
    for (const qsizetype index : {0, 1}) {
        QCOMPARE(store.line(index), bytes);
        QCOMPARE(store.lineFlags(index), flags);
    }
    QCOMPARE(lines.historyLineCount(), 1);
    QCOMPARE(lines.lineText(lines.firstLine()), text);
}

// The flag follows the format: text inserted with the note format becomes a note, and text with
// the echoed format becomes an echo. setLineStyles runs before any insert so both formats are
// known.
void ConsoleLinesStoreTest::notesAndEchoesKeepTheirFlags() {
    QTextCharFormat note;
    note.setForeground(Qt::darkGray);
    QTextCharFormat echoed;
    echoed.setForeground(Qt::blue);
    ConsoleLines lines;
    lines.setLineStyles(note, echoed);
    lines.setHistoryCapacity(100);
    lines.insert(QStringLiteral("from the device\n"), QTextCharFormat());
    lines.insert(QStringLiteral("client came \u00e9\n"), note);
    lines.insert(QStringLiteral("typed \u4e2d\n"), echoed);
    // This line arrives in two inserts, received and then note, and keeps the flag of its first
    // piece, as index 3 shows.
    lines.insert(QStringLiteral("half "), QTextCharFormat());
    lines.insert(QStringLiteral("noted\n"), note);
    lines.retire(2);
    lines.commit();
    const Scrollback& store = lines.store();
    QCOMPARE(store.lineCount(), 5);
    QCOMPARE(store.lineFlags(0), quint8(kScrollbackReceived));
    QCOMPARE(store.lineFlags(1), quint8(kScrollbackNote));
    // The é has a code-page byte, so this note carries no UTF-8 bit, while the CJK character in
    // the echoed line sets it.
    QCOMPARE(store.line(1), QByteArray("client came \xe9"));
    QCOMPARE(store.lineFlags(2), quint8(kScrollbackEchoed | kScrollbackUtf8));
    QCOMPARE(store.lineFlags(3), quint8(kScrollbackReceived));
    QCOMPARE(store.line(3), QByteArray("half noted"));
}

QTEST_APPLESS_MAIN(ConsoleLinesStoreTest)
#include "tst_consolelinesstore.moc"
