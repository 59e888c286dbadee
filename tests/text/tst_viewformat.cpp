/*
 * Tests the view formatting helpers: hex dump rows, a streaming UTF-8 decoder, control-byte names,
 * an ANSI escape interpreter that yields attribute runs, palette and colour conversion, parsing of
 * send-line text, and timestamp prefixes. The streaming pieces, Utf8Decoder and AnsiInterpreter,
 * are fed the same bytes whole, split in two at every position and one byte at a time, and must
 * give the same result each way. That proves state carried between calls is kept correctly.
 * Interpret turns runs into "[attributes]text" strings so each ANSI row can state its expected
 * output compactly.
 */
#include "text/viewformat.h"

#include <QTest>

// Both enums are used as QTest data columns, which needs them registered as metatypes.
Q_DECLARE_METATYPE(SendLineMode)
Q_DECLARE_METATYPE(AnsiColor)

namespace {

// Decodes `bytes` whole, then flushes.
QString DecodeWhole(const QByteArray& bytes) {
    // Flushing at the end turns a trailing incomplete sequence into one U+FFFD, as the "incomplete
    // at the end" row expects.
    Utf8Decoder decoder;
    QString text;
    decoder.decode(bytes, text);
    decoder.flush(text);
    return text;
}

// "[bold fg1 bg#0A0B0C]": the attributes that differ from the defaults.
QByteArray Describe(const AnsiAttributes& attributes) {
    // Palette colours show as fgN or bgN. RGB colours show as six lower-case hex digits, padded
    // with zeros, so 1;2;3 becomes "#010203".
    QByteArrayList parts;
    if (attributes.bold)
        parts << "bold";
    const auto color = [&parts](const char* name, const AnsiColor& c) {
        if (c.kind == AnsiColor::Kind::Palette)
            parts << name + QByteArray::number(c.value);
        else if (c.kind == AnsiColor::Kind::Rgb)
            parts << name + QByteArray("#") +
                         QByteArray::number(c.value, 16).rightJustified(6, '0');
    };
    color("fg", attributes.foreground);
    color("bg", attributes.background);
    return '[' + parts.join(' ') + ']';
}

// The text of `pieces` fed in turn to one interpreter, as "[attributes]text" with neighbouring
// runs of equal attributes merged. A run outside its piece, empty or out of order shows as
// "<bad run>" (a held run only needs to be one the interpreter can give the bytes of).
QByteArray Interpret(const QByteArrayList& pieces) {
    // One interpreter takes every piece in turn, so a sequence cut between pieces must be finished
    // in the next one. feed replaces the contents of runs each time (ansiReset shows a single run
    // after a second feed into the same vector).
    AnsiInterpreter interpreter;
    std::vector<AnsiRun> runs;
    QByteArray description;
    AnsiAttributes last;
    bool first = true;
    for (const QByteArray& piece : pieces) {
        interpreter.feed(piece, runs);
        // end marks where the last in-piece run stopped, so such runs must come in order and must
        // not overlap.
        qsizetype end = 0;
        for (const AnsiRun& run : runs) {
            if (run.length <= 0 ||
                (!run.held && (run.start < end || run.start + run.length > piece.size())))
                return description + "<bad run>";
            if (!run.held)
                end = run.start + run.length;
            // Attributes are printed only when they change. A run split across pieces therefore
            // prints the same as one whole run.
            if (first || run.attributes != last)
                description += Describe(run.attributes);
            first = false;
            last = run.attributes;
            // interpreter.text supplies the bytes for both held runs and runs inside the piece.
            description += interpreter.text(run, piece).toByteArray();
        }
    }
    return description;
}

} // namespace

class ViewFormatTest : public QObject {
    Q_OBJECT
private slots:
    void hexRows_data();
    void hexRows();
    void hexRowUsesSixteenBytes();
    void utf8_data();
    void utf8();
    void utf8PendingFlushReset();
    void byteNames_data();
    void byteNames();
    void ansi_data();
    void ansi();
    void ansiReset();
    void paletteColor_data();
    void paletteColor();
    void toQColor_data();
    void toQColor();
    void sendLine_data();
    void sendLine();
    void timeOfDay_data();
    void timeOfDay();
    void elapsed_data();
    void elapsed();
};

// ---- Hex rows ----

void ViewFormatTest::hexRows_data() {
    // Each row gives the bytes, the offset of the first byte and the expected dump, one line per
    // 16 bytes.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no bytes") << QByteArray() << quint64(0) << QString();
    // A row has an offset of at least eight hex digits, two spaces, 16 byte columns with an extra
    // space after the eighth, and then the printable bytes between bars. A short row is padded so
    // the bar column lines up.
    QTest::newRow("short row padded")
        << QByteArray("Hello\r\n") << quint64(0)
        << "00000000  48 65 6C 6C 6F 0D 0A                              |Hello..|\n";
    QTest::newRow("eight bytes")
        << QByteArray("ABCDEFGH") << quint64(0)
        << "00000000  41 42 43 44 45 46 47 48                           |ABCDEFGH|\n";
    QTest::newRow("nine bytes: gap after the eighth")
        << QByteArray("ABCDEFGHI") << quint64(0)
        << "00000000  41 42 43 44 45 46 47 48  49                       |ABCDEFGHI|\n";
    QByteArray sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.append(char(i));
    QTest::newRow("full row")
        << sixteen << quint64(0)
        << "00000000  00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  |................|\n";
    QTest::newRow("second row")
        << QByteArray("0123456789ABCDEFG") << quint64(0)
        << "00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
           "00000010  47                                                |G|\n";
    // Only bytes 0x20 to 0x7E are shown as themselves. 0x1F, 0x7F and the high bytes show as '.'.
    QTest::newRow("printable bounds")
        << QByteArray("\x1f\x20\x7e\x7f\x80\xff") << quint64(0)
        << "00000000  1F 20 7E 7F 80 FF                                 |. ~...|\n";
    // Rows start at the given offset, not at a multiple of 16, so the second row is 0xABCD5 + 0x10
    // = 0xABCE5.
    QTest::newRow("offset not on a row boundary")
        << QByteArray("0123456789ABCDEFG") << quint64(0xABCD5)
        << "000ABCD5  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
           "000ABCE5  47                                                |G|\n";
    // 0xFFFFFFF8 + 16 = 0x100000008 needs nine digits. That row's offset widens, and the rest of
    // the row shifts right by one.
    QTest::newRow("offset past 32 bits widens")
        << QByteArray("0123456789ABCDEFG") << quint64(0xFFFFFFF8)
        << "FFFFFFF8  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  |0123456789ABCDEF|\n"
           "100000008  47                                                |G|\n";
}

void ViewFormatTest::hexRows() {
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, offset);
    QFETCH(QString, expected);

    // The text starts non-empty, so the test proves that AppendHexRows appends rather than
    // replaces.
    QString text = QStringLiteral("before\n");
    AppendHexRows(bytes, offset, text);
    QCOMPARE(text, "before\n" + expected);

    // HexRow gives each row the same way, without its line end.
    const QStringList rows = expected.split(u'\n', Qt::SkipEmptyParts);
    // Row i covers up to 16 bytes starting at 16 * i, at offset + 16 * i. For 17 bytes, row 0 has
    // 16 and row 1 has 1.
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(
            HexRow(QByteArrayView(bytes).sliced(16 * i, qMin<qsizetype>(16, bytes.size() - 16 * i)),
                   offset + 16 * i),
            rows.at(i));
}

void ViewFormatTest::hexRowUsesSixteenBytes() {
    const QByteArray bytes("0123456789ABCDEFGHIJ");
    // HexRow uses only the first 16 bytes of a longer view.
    QCOMPARE(HexRow(bytes, 0), HexRow(bytes.left(16), 0));
}

// ---- UTF-8 ----

void ViewFormatTest::utf8_data() {
    // Each row gives raw bytes and the text expected after decoding and flushing.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // U+FFFD, the replacement character that stands for invalid input in the expected strings.
    const QString r(QChar(0xFFFD));

    QTest::newRow("ascii") << QByteArray("plain text\r\n") << QStringLiteral("plain text\r\n");
    // NUL decodes to a real character 0 and does not end the text.
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QStringLiteral("a") + QChar(0) + u'b';
    QTest::newRow("2 bytes") << QByteArray("\xC3\xA9") << QStringLiteral("\u00E9");
    QTest::newRow("3 bytes") << QByteArray("\xE2\x82\xAC") << QStringLiteral("\u20AC");
    QTest::newRow("4 bytes") << QByteArray("\xF0\x9F\x98\x80") << QStringLiteral("\U0001F600");
    QTest::newRow("mixed") << QByteArray("a\xC3\xA9"
                                         "b\xE2\x82\xAC"
                                         "c\xF0\x9F\x98\x80"
                                         "d")
                           << QStringLiteral("a\u00E9b\u20ACc\U0001F600d");

    // The edges of each length and of the valid ranges.
    QTest::newRow("U+007F") << QByteArray("\x7F") << QStringLiteral("\u007F");
    QTest::newRow("U+0080") << QByteArray("\xC2\x80") << QStringLiteral("\u0080");
    QTest::newRow("U+07FF") << QByteArray("\xDF\xBF") << QStringLiteral("\u07FF");
    QTest::newRow("U+0800") << QByteArray("\xE0\xA0\x80") << QStringLiteral("\u0800");
    // Surrogates U+D800 to U+DFFF are not valid scalar values, so U+D7FF and U+E000 mark the edges
    // on either side.
    QTest::newRow("U+D7FF") << QByteArray("\xED\x9F\xBF") << QStringLiteral("\uD7FF");
    QTest::newRow("U+E000") << QByteArray("\xEE\x80\x80") << QStringLiteral("\uE000");
    // U+FFFF still decodes as itself.
    QTest::newRow("U+FFFF") << QByteArray("\xEF\xBF\xBF") << QString(QChar(0xFFFF));
    QTest::newRow("U+10000") << QByteArray("\xF0\x90\x80\x80") << QStringLiteral("\U00010000");
    QTest::newRow("U+10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << QStringLiteral("\U0010FFFF");

    // Invalid bytes: one U+FFFD for each maximal part that could have been valid.
    QTest::newRow("stray continuation") << QByteArray("a\x80"
                                                      "b")
                                        << "a" + r + "b";
    QTest::newRow("two stray continuations") << QByteArray("\x80\xBF") << r + r;
    // C0 and C1 leads could only start overlong two-byte forms, so each byte becomes its own
    // U+FFFD.
    QTest::newRow("C0 overlong") << QByteArray("\xC0\xAF") << r + r;
    QTest::newRow("C1 overlong") << QByteArray("\xC1\xBF") << r + r;
    // After E0, a second byte below A0 would make an overlong form. E0 is therefore a lone fault,
    // and 80 and AF are strays, giving three replacements.
    QTest::newRow("3-byte overlong") << QByteArray("\xE0\x80\xAF") << r + r + r;
    QTest::newRow("4-byte overlong") << QByteArray("\xF0\x80\x80\xAF") << r + r + r + r;
    // After ED, only 80 to 9F may follow, since A0 would begin a surrogate. Each of the three
    // bytes is replaced on its own.
    QTest::newRow("high surrogate") << QByteArray("\xED\xA0\x80") << r + r + r;
    QTest::newRow("low surrogate") << QByteArray("\xED\xBF\xBF") << r + r + r;
    // After F4, only 80 to 8F may follow, so 90 starts no valid sequence and all four bytes are
    // replaced.
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << r + r + r + r;
    // F5 and above can never lead a sequence.
    QTest::newRow("F5 lead") << QByteArray("\xF5\x80\x80\x80") << r + r + r + r;
    QTest::newRow("FE and FF") << QByteArray("\xFE\xFF"
                                             "a")
                               << r + r + "a";
    // A valid but unfinished prefix becomes one U+FFFD, and the ASCII byte that cut it is kept.
    QTest::newRow("2 bytes cut by ASCII") << QByteArray("\xC3"
                                                        "A")
                                          << r + "A";
    QTest::newRow("3 bytes cut by ASCII") << QByteArray("\xE2\x82"
                                                        "A")
                                          << r + "A";
    QTest::newRow("4 bytes cut by ASCII") << QByteArray("\xF0\x9F\x98"
                                                        "A")
                                          << r + "A";
    // The first C3 is replaced when the second lead arrives. The second C3 then starts afresh and
    // completes to U+00E9.
    QTest::newRow("cut by a new lead")
        << QByteArray("\xC3\xC3\xA9") << r + QStringLiteral("\u00E9");
    QTest::newRow("3 bytes cut by a 3-byte character")
        << QByteArray("\xE2\x82\xE2\x82\xAC") << r + QStringLiteral("\u20AC");
    QTest::newRow("4 bytes cut by a 4-byte character")
        << QByteArray("\xF0\x9F\xF0\x9F\x98\x80") << r + QStringLiteral("\U0001F600");
    // E0 A0 is a valid prefix and becomes one U+FFFD. C0 is an invalid lead and becomes another.
    QTest::newRow("3 bytes cut by an invalid lead") << QByteArray("\xE0\xA0\xC0") << r + r;
    QTest::newRow("incomplete at the end") << QByteArray("a\xE2\x82") << "a" + r;
    QTest::newRow("lone 4-byte lead at the end") << QByteArray("\xF0") << r;
}

void ViewFormatTest::utf8() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QCOMPARE(DecodeWhole(bytes), expected);

    // Split in two at every position.
    for (qsizetype split = 1; split < bytes.size(); ++split) {
        // A fresh decoder for each split point, so no state leaks between splits.
        Utf8Decoder decoder;
        QString text;
        decoder.decode(bytes.left(split), text);
        decoder.decode(bytes.mid(split), text);
        decoder.flush(text);
        QVERIFY2(text == expected, qPrintable(QStringLiteral("split at %1").arg(split)));
    }

    // One byte at a time.
    Utf8Decoder decoder;
    QString text;
    // Feeding single bytes forces every multi-byte sequence to be carried across calls.
    for (const char byte : bytes)
        decoder.decode(QByteArrayView(&byte, 1), text);
    decoder.flush(text);
    QCOMPARE(text, expected);
}

void ViewFormatTest::utf8PendingFlushReset() {
    const QString r(QChar(0xFFFD));
    Utf8Decoder decoder;
    QString text = QStringLiteral(">");

    // Nothing is appended while a sequence is incomplete, and hasPending reports that bytes are
    // held.
    decoder.decode("\xE2\x82", text);
    QCOMPARE(text, QStringLiteral(">"));
    QVERIFY(decoder.hasPending());
    decoder.decode("\xAC", text);
    QCOMPARE(text, QStringLiteral(">\u20AC"));
    QVERIFY(!decoder.hasPending());

    // Flush with nothing kept back adds nothing.
    decoder.flush(text);
    QCOMPARE(text, QStringLiteral(">\u20AC"));

    // Reset forgets the start of a sequence: what follows is a stray continuation byte.
    decoder.decode("\xF0\x9F", text);
    // reset drops the held F0 9F without emitting anything. Only the stray 98 then adds one
    // U+FFFD.
    decoder.reset();
    QVERIFY(!decoder.hasPending());
    decoder.decode("\x98", text);
    QCOMPARE(text, QStringLiteral(">\u20AC") + r);

    // Flush ends the stream: the next bytes start afresh.
    decoder.decode("\xC3", text);
    // flush replaces the held C3 with U+FFFD and clears the pending state. The following A9 is
    // then a stray byte, making three replacements in all.
    decoder.flush(text);
    QVERIFY(!decoder.hasPending());
    decoder.decode("\xA9", text);
    QCOMPARE(text, QStringLiteral(">\u20AC") + r + r + r);
}

// ---- Control-character names ----

void ViewFormatTest::byteNames_data() {
    // Each row gives bytes and their names.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    QByteArray controls;
    for (int i = 0; i < 0x20; ++i)
        controls.append(char(i));
    // Every byte from 0x00 to 0x1F has its own name in angle brackets.
    QTest::newRow("0x00..0x1F")
        << controls
        << "<NUL><SOH><STX><ETX><EOT><ENQ><ACK><BEL><BS><HT><LF><VT><FF><CR><SO><SI>"
           "<DLE><DC1><DC2><DC3><DC4><NAK><SYN><ETB><CAN><EM><SUB><ESC><FS><GS><RS><US>";
    QByteArray printable;
    for (int i = 0x20; i < 0x7F; ++i)
        printable.append(char(i));
    QTest::newRow("0x20..0x7E as themselves") << printable << QString::fromLatin1(printable);
    QTest::newRow("DEL") << QByteArray("\x7F") << "<DEL>";
    // Bytes from 0x80 up show as upper-case hex in angle brackets.
    QTest::newRow("high bytes") << QByteArray("\x80\x85\x95\x9F\xA0\xE9\xFF")
                                << "<0x80><0x85><0x95><0x9F><0xA0><0xE9><0xFF>";
    QTest::newRow("mixed") << QByteArray("OK\r\n\x01"
                                         "A\x7F")
                           << "OK<CR><LF><SOH>A<DEL>";
    QTest::newRow("no bytes") << QByteArray() << QString();
}

// Naming a whole array must equal naming its bytes one by one.
void ViewFormatTest::byteNames() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    QString whole = QStringLiteral(">");
    AppendByteNames(bytes, whole);
    QCOMPARE(whole, ">" + expected);

    QString byByte = QStringLiteral(">");
    for (const char byte : bytes)
        AppendByteName(quint8(byte), byByte);
    QCOMPARE(byByte, ">" + expected);
}

// ---- ANSI ----

void ViewFormatTest::ansi_data() {
    // Each row gives bytes and the expected "[attributes]text" from Interpret.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no bytes") << QByteArray() << QByteArray();
    // Plain text comes out as one run with default attributes, which prints as "[]".
    QTest::newRow("plain") << QByteArray("plain") << QByteArray("[]plain");
    // Controls and high bytes other than ESC pass through as text. This includes 0x9B, which does
    // not start a sequence here.
    QTest::newRow("other bytes pass through")
        << QByteArray("\r\n\x07\x08\x9B\xFF") << QByteArray("[]\r\n\x07\x08\x9B\xFF");

    // SGR colours and bold.
    QTest::newRow("red") << QByteArray("\033[31mred") << QByteArray("[fg1]red");
    // "1;31" sets bold and colour 1, and "0" resets both.
    QTest::newRow("bold red, then reset")
        << QByteArray("a\033[1;31mb\033[0mc") << QByteArray("[]a[bold fg1]b[]c");
    QTest::newRow("fg, bg and bold")
        << QByteArray("\033[1;32;44mx") << QByteArray("[bold fg2 bg4]x");
    // 30 to 37 and 40 to 47 select palette 0 to 7 for foreground and background.
    QTest::newRow("standard bounds")
        << QByteArray("\033[30;40mx\033[37;47my") << QByteArray("[fg0 bg0]x[fg7 bg7]y");
    // 90 to 97 and 100 to 107 select palette 8 to 15.
    QTest::newRow("bright bounds")
        << QByteArray("\033[90;100mx\033[97;107my") << QByteArray("[fg8 bg8]x[fg15 bg15]y");
    // Every number just outside those ranges changes nothing, and 38 or 48 with nothing after them
    // do nothing.
    QTest::newRow("just outside the colour ranges")
        << QByteArray("\033[29;38m\033[48m\033[50;89;98;99;108mx") << QByteArray("[]x");
    // 38;5;n and 48;5;n select palette entry n.
    QTest::newRow("256 colours") << QByteArray("\033[38;5;208;48;5;0mx")
                                 << QByteArray("[fg208 bg0]x");
    // The numbers after a complete 38;5;n are still read, so bold and background 4 apply.
    QTest::newRow("256 colours, then more")
        << QByteArray("\033[38;5;1;1;44mx") << QByteArray("[bold fg1 bg4]x");
    QTest::newRow("256 colours, index too big")
        << QByteArray("\033[38;5;256mx") << QByteArray("[]x");
    // 38;2;r;g;b and 48;2;r;g;b set RGB colours.
    QTest::newRow("true colour") << QByteArray("\033[38;2;1;2;3;48;2;255;128;0mx")
                                 << QByteArray("[fg#010203 bg#ff8000]x");
    QTest::newRow("true colour, then bold")
        << QByteArray("\033[38;2;10;20;30;1mx") << QByteArray("[bold fg#0a141e]x");
    QTest::newRow("true colour, channel too big")
        << QByteArray("\033[38;2;256;0;0mx") << QByteArray("[]x");
    // Colon sub-parameters are read like semicolons for extended colours.
    QTest::newRow("256 colours with colons")
        << QByteArray("\033[38:5:208mx") << QByteArray("[fg208]x");
    QTest::newRow("true colour with colons")
        << QByteArray("\033[38:2:1:2:3;1mx") << QByteArray("[bold fg#010203]x");
    // The empty colour-space slot after "2" is skipped before the three channels.
    QTest::newRow("true colour with colons and colour space")
        << QByteArray("\033[48:2::1:2:3mx") << QByteArray("[bg#010203]x");
    // A colon group on another attribute is ignored as a whole, and the following 31 still
    // applies.
    QTest::newRow("colon group of another attribute ignored")
        << QByteArray("\033[4:3;31mx") << QByteArray("[fg1]x");
    // "38;5" with no index and "48;2;1;2" with no blue set nothing, and the bold set earlier
    // survives.
    QTest::newRow("extended colour cut short")
        << QByteArray("\033[1m\033[38;5mx\033[48;2;1;2my") << QByteArray("[bold]xy");
    // An unknown kind after 38 stops reading the list, so the 1 after it is not taken as bold.
    QTest::newRow("unknown colour kind ends the list")
        << QByteArray("\033[38;7;1mx") << QByteArray("[]x");
    // 4294967327 is 2^32 + 31. Reduced to 32 bits it would read as 31 (red), but the expected
    // output has no colour.
    QTest::newRow("number too big is not wrapped")
        << QByteArray("\033[4294967327mx") << QByteArray("[]x");
    // 2, 3, 4, 5, 7 and 9 are not shown, so only 31 takes effect.
    QTest::newRow("unsupported attributes ignored")
        << QByteArray("\033[2;3;4;5;7;9;31mx") << QByteArray("[fg1]x");

    // Resets.
    QTest::newRow("22 ends bold only")
        << QByteArray("\033[1;31mA\033[22mB") << QByteArray("[bold fg1]A[fg1]B");
    // 39 restores the default foreground, and 49 the default background.
    QTest::newRow("39 and 49") << QByteArray("\033[31;44mA\033[39mB\033[49mC")
                               << QByteArray("[fg1 bg4]A[bg4]B[]C");
    // A CSI m with no numbers resets like 0.
    QTest::newRow("empty list resets")
        << QByteArray("\033[1;31;44mA\033[mB") << QByteArray("[bold fg1 bg4]A[]B");
    // ";" holds two empty numbers, and each counts as 0.
    QTest::newRow("empty numbers reset")
        << QByteArray("\033[1;31mA\033[;mB") << QByteArray("[bold fg1]A[]B");
    // The empty middle number is 0, which clears the earlier bold before 31 applies.
    QTest::newRow("empty number in the middle")
        << QByteArray("\033[1;;31mA") << QByteArray("[fg1]A");
    // Numbers apply in order: 31, then 0 clears it, then 1 sets bold.
    QTest::newRow("0 in order") << QByteArray("\033[31;0;1mA") << QByteArray("[bold]A");
    // 31 zeros plus "31" make 32 numbers, all kept, so the last one sets the colour.
    QTest::newRow("32 numbers kept")
        << QByteArray("\033[" + QByteArray("0;").repeated(31) + "31mA") << QByteArray("[fg1]A");
    // 32 zeros plus "31" make 33 numbers. The 33rd is dropped, so no colour is set.
    QTest::newRow("numbers past 32 dropped")
        << QByteArray("\033[" + QByteArray("0;").repeated(32) + "31mA") << QByteArray("[]A");

    // Other sequences show nothing and keep the attributes.
    QTest::newRow("cursor and erase")
        << QByteArray("A\033[2JB\033[10;20HC\033[KD\033[5@E") << QByteArray("[]ABCDE");
    // A non-SGR sequence leaves the current colour in place for the text after it.
    QTest::newRow("attributes kept across others")
        << QByteArray("\033[31mA\033[2KB") << QByteArray("[fg1]AB");
    // A private "?" marker sequence is consumed and shows nothing.
    QTest::newRow("private CSI") << QByteArray("A\033[?25lB\033[?1049hC") << QByteArray("[]ABC");
    // With a ">" marker, a final 'm' is not taken as SGR, so no bold or colour is set.
    QTest::newRow("private marker m is not SGR") << QByteArray("\033[>4;1mA") << QByteArray("[]A");
    // A space before 'm' is an intermediate byte, so the sequence is not SGR.
    QTest::newRow("intermediate m is not SGR") << QByteArray("\033[31 mA") << QByteArray("[]A");
    // BEL ends an OSC string.
    QTest::newRow("OSC ended by BEL") << QByteArray("A\033]0;title\aB") << QByteArray("[]AB");
    QTest::newRow("OSC ended by ESC \\")
        << QByteArray("A\033]8;;http://x/\033\\B") << QByteArray("[]AB");
    // A CR and 0x9B inside an OSC string are taken as part of the string.
    QTest::newRow("OSC takes a CR") << QByteArray("\033]0;a\rb\x9b\aC") << QByteArray("[]C");
    // A string is bounded: one that reaches a line feed, or grows too long, was text.
    QTest::newRow("OSC stops at a line feed")
        << QByteArray("A\033]0;a\r\nb\x9b\aC") << QByteArray("[]A\033]0;a\r\nb\x9b\aC");
    // The DCS that reaches a line feed comes out as text in the current colour. The next SGR then
    // applies normally.
    QTest::newRow("stray DCS keeps its colour and what follows")
        << QByteArray("\033[31m\033Pdata\n\033[32mok") << QByteArray("[fg1]\033Pdata\n[fg2]ok");
    // A string body exactly kMaxStringBytes long, filled with 'x'.
    const QByteArray longest(AnsiInterpreter::kMaxStringBytes, 'x');
    // A body of exactly the limit is still consumed as a sequence.
    QTest::newRow("string of the longest length")
        << QByteArray("\033]" + longest + "\aA") << QByteArray("[]A");
    // An APC body longer than the limit is given back byte for byte as text, starting from its
    // ESC.
    QTest::newRow("string one byte too long")
        << QByteArray("\033_" + longest + "yz\aA") << QByteArray("[]\033_" + longest + "yz\aA");
    // An ESC inside an OSC string that is not followed by '\' ends the string and starts a
    // sequence of its own, here an SGR.
    QTest::newRow("OSC ended by another sequence")
        << QByteArray("\033]0;t\033[31mA") << QByteArray("[fg1]A");
    QTest::newRow("DCS") << QByteArray("\033P1$r0m\033\\A") << QByteArray("[]A");
    QTest::newRow("APC") << QByteArray("\033_Gf=24\033\\A") << QByteArray("[]A");
    // ESC 7, ESC 8, ESC c, ESC = and ESC > are each two bytes long and show nothing.
    QTest::newRow("two-byte ESC") << QByteArray("A\0337B\0338C\033cD\033=E\033>F")
                                  << QByteArray("[]ABCDEF");
    // After an intermediate such as '(' or '#', one more byte ends the sequence.
    QTest::newRow("ESC with intermediates")
        << QByteArray("\033(BA\033)0B\033#8C") << QByteArray("[]ABC");
    // A control byte right after ESC is dropped together with the ESC.
    QTest::newRow("ESC then a control byte") << QByteArray("A\033\nB") << QByteArray("[]AB");
    // A high byte after ESC is dropped as well.
    QTest::newRow("ESC then a high byte") << QByteArray("A\033\x80"
                                                        "B")
                                          << QByteArray("[]AB");
    // A second ESC restarts the sequence, so the SGR that follows still applies.
    QTest::newRow("ESC ESC") << QByteArray("\033\033[31mA") << QByteArray("[fg1]A");
    QTest::newRow("ESC intermediate then a control byte")
        << QByteArray("A\033(\rB") << QByteArray("[]AB");
    // A control byte abandons the CSI, so 31 is never applied, and the byte itself is dropped.
    QTest::newRow("CSI ended by a control byte") << QByteArray("\033[31\nA") << QByteArray("[]A");
    // ESC inside a CSI abandons it and starts the next sequence.
    QTest::newRow("CSI ended by ESC") << QByteArray("\033[31\033[32mA") << QByteArray("[fg2]A");
    // An unfinished sequence at the end stays held and shows nothing.
    QTest::newRow("unfinished at the end") << QByteArray("A\033[3") << QByteArray("[]A");
}

void ViewFormatTest::ansi() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);

    QCOMPARE(Interpret({bytes}), expected);

    // Split in two at every position, and into single bytes.
    for (qsizetype split = 1; split < bytes.size(); ++split)
        QVERIFY2(Interpret({bytes.left(split), bytes.mid(split)}) == expected,
                 qPrintable(QStringLiteral("split at %1").arg(split)));
    // Single-byte pieces force every sequence to be carried across feeds.
    QByteArrayList singles;
    for (const char byte : bytes)
        singles << QByteArray(1, byte);
    QCOMPARE(Interpret(singles), expected);
}

// reset must clear both the attributes and a half-read sequence.
void ViewFormatTest::ansiReset() {
    AnsiInterpreter interpreter;
    std::vector<AnsiRun> runs;
    interpreter.feed("\033[1;31mA\033[3", runs);
    QVERIFY(interpreter.attributes() != AnsiAttributes());
    interpreter.reset();
    QVERIFY(interpreter.attributes() == AnsiAttributes());
    // The unfinished CSI is gone: what follows is text.
    const QByteArray rest("2mB");
    // Without the held "\033[3", the bytes "2mB" come out as one default-attribute run over all
    // three bytes.
    interpreter.feed(rest, runs);
    QCOMPARE(runs.size(), size_t(1));
    QCOMPARE(runs[0].start, qsizetype(0));
    QCOMPARE(runs[0].length, rest.size());
    QVERIFY(runs[0].attributes == AnsiAttributes());
}

void ViewFormatTest::paletteColor_data() {
    // Each row gives a 256-colour index and its QColor.
    QTest::addColumn<int>("index");
    QTest::addColumn<QColor>("expected");

    // Entries 0 to 15 come from a fixed table.
    QTest::newRow("0 black") << 0 << QColor::fromRgb(0x000000);
    QTest::newRow("1 red") << 1 << QColor::fromRgb(0xCD0000);
    QTest::newRow("4 blue") << 4 << QColor::fromRgb(0x0000EE);
    QTest::newRow("7 white") << 7 << QColor::fromRgb(0xE5E5E5);
    QTest::newRow("8 bright black") << 8 << QColor::fromRgb(0x7F7F7F);
    QTest::newRow("12 bright blue") << 12 << QColor::fromRgb(0x5C5CFF);
    QTest::newRow("15 bright white") << 15 << QColor::fromRgb(0xFFFFFF);
    // Entries 16 to 231 form a 6×6×6 cube at index 16 + 36r + 6g + b. For 67, 51 = 36 + 12 + 3
    // gives steps 1, 2 and 3, which map to 0x5F, 0x87 and 0xAF, while step 5 maps to 0xFF.
    QTest::newRow("16 cube start") << 16 << QColor::fromRgb(0x000000);
    QTest::newRow("21 cube blue") << 21 << QColor::fromRgb(0x0000FF);
    QTest::newRow("67 cube 1,2,3") << 67 << QColor::fromRgb(0x5F87AF);
    QTest::newRow("196 cube red") << 196 << QColor::fromRgb(0xFF0000);
    QTest::newRow("231 cube end") << 231 << QColor::fromRgb(0xFFFFFF);
    // Entries 232 to 255 are greys of 8 + 10 × (n − 232) per channel. For 244 that is 128 = 0x80,
    // and for 255 it is 238 = 0xEE.
    QTest::newRow("232 first grey") << 232 << QColor::fromRgb(0x080808);
    QTest::newRow("244 grey") << 244 << QColor::fromRgb(0x808080);
    QTest::newRow("255 last grey") << 255 << QColor::fromRgb(0xEEEEEE);
    // Indexes outside 0 to 255 give an invalid QColor.
    QTest::newRow("-1") << -1 << QColor();
    QTest::newRow("256") << 256 << QColor();
}

void ViewFormatTest::paletteColor() {
    QFETCH(int, index);
    QFETCH(QColor, expected);
    QCOMPARE(PaletteColor(index), expected);
}

void ViewFormatTest::toQColor_data() {
    // Each row gives an AnsiColor and the QColor expected when the fallback is 0x123456.
    QTest::addColumn<AnsiColor>("color");
    QTest::addColumn<QColor>("expected");

    // A default AnsiColor takes the fallback colour passed in.
    QTest::newRow("default") << AnsiColor() << QColor::fromRgb(0x123456);
    QTest::newRow("palette") << AnsiColor::palette(9) << QColor::fromRgb(0xFF0000);
    QTest::newRow("palette cube") << AnsiColor::palette(67) << QColor::fromRgb(0x5F87AF);
    QTest::newRow("rgb") << AnsiColor::rgb(1, 2, 3) << QColor::fromRgb(0x010203);
}

void ViewFormatTest::toQColor() {
    QFETCH(AnsiColor, color);
    QFETCH(QColor, expected);
    QCOMPARE(ToQColor(color, QColor::fromRgb(0x123456)), expected);
}

// ---- Send line ----

void ViewFormatTest::sendLine_data() {
    // Each row gives a mode, typed text, the expected bytes, and the start and length of the
    // marked fault. A start of -1 means no fault.
    QTest::addColumn<SendLineMode>("mode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("errorStart");
    QTest::addColumn<qsizetype>("errorLength");

    // Valid rows always expect a start of -1 and a length of 0. Invalid rows always expect empty
    // bytes.
    const auto good = [](SendLineMode mode, const char* name, const QString& text,
                         const QByteArray& bytes) {
        QTest::newRow(name) << mode << text << bytes << qsizetype(-1) << qsizetype(0);
    };
    const auto bad = [](SendLineMode mode, const char* name, const QString& text, qsizetype start,
                        qsizetype length) {
        QTest::newRow(name) << mode << text << QByteArray() << start << length;
    };
    const SendLineMode text = SendLineMode::Text;
    const SendLineMode hex = SendLineMode::Hex;

    good(text, "text: empty", QString(), QByteArray());
    good(text, "text: plain", QStringLiteral("AT+GMR?"), QByteArray("AT+GMR?"));
    good(text, "text: \\r \\n \\t", QStringLiteral("a\\rb\\nc\\td"), QByteArray("a\rb\nc\td"));
    good(text, "text: \\\\", QStringLiteral("a\\\\b"), QByteArray("a\\b"));
    // Escapes are read left to right: "\\\\" yields one backslash, and the 'n' after it stays a
    // plain letter.
    good(text, "text: \\\\ before n", QStringLiteral("\\\\n"), QByteArray("\\n"));
    // \x takes two hex digits in either case.
    good(text, "text: \\x both cases", QStringLiteral("\\x41\\x0d\\xFf\\xaB"),
         QByteArray("A\r\xFF\xAB"));
    good(text, "text: \\x00", QStringLiteral("\\x00"), QByteArray("\0", 1));
    // \x takes exactly two digits, so the '4' after "\x41" is a plain character.
    good(text, "text: \\x then a digit", QStringLiteral("\\x414"), QByteArray("A4"));
    // Characters are converted through a code page. The expected bytes show U+00E9 as 0xE9 and
    // U+20AC as 0x80.
    good(text, "text: code page characters", QStringLiteral("caf\u00E9 \u20AC"),
         QByteArray("caf\xE9 \x80"));
    // A real CR and LF typed into the text are sent unchanged.
    good(text, "text: line ends as typed", QStringLiteral("a\r\n"), QByteArray("a\r\n"));
    // A trailing backslash is marked alone, at 2 with length 1.
    bad(text, "text: backslash at the end", QStringLiteral("ab\\"), 2, 1);
    // \0 is not an escape, and both of its characters are marked.
    bad(text, "text: \\0", QStringLiteral("a\\0"), 1, 2);
    bad(text, "text: unknown escape", QStringLiteral("\\q"), 0, 2);
    bad(text, "text: upper-case escape", QStringLiteral("\\R"), 0, 2);
    // The escaped character is a surrogate pair, two UTF-16 units, so the mark covers three units.
    bad(text, "text: escape of a pair", QStringLiteral("\\\U0001F600"), 0, 3);
    // A bare \x marks the two characters that were typed.
    bad(text, "text: \\x alone", QStringLiteral("ab\\x"), 2, 2);
    bad(text, "text: \\x one digit at the end", QStringLiteral("\\x4"), 0, 3);
    // After \x, the mark always spans four characters when four are present, here including the
    // space.
    bad(text, "text: \\x one digit", QStringLiteral("\\x4 z"), 0, 4);
    bad(text, "text: \\x bad first digit", QStringLiteral("\\xG1"), 0, 4);
    bad(text, "text: \\x bad second digit", QStringLiteral("\\x4g"), 0, 4);
    // A character with no byte in the code page is marked alone.
    bad(text, "text: outside the code page", QStringLiteral("a\u4E2Db"), 1, 1);
    bad(text, "text: surrogate pair", QStringLiteral("ab\U0001F600"), 2, 2);
    // Only the first fault is marked, and the later ones are ignored.
    bad(text, "text: first fault marked", QStringLiteral("x\\q\u4E2D\\"), 1, 2);

    good(hex, "hex: empty", QString(), QByteArray());
    // Text of only spaces and tabs gives no bytes and no fault.
    good(hex, "hex: only spaces", QStringLiteral("  \t "), QByteArray());
    good(hex, "hex: spaced", QStringLiteral("01 03 00 0A"), QByteArray("\x01\x03\x00\x0A", 4));
    good(hex, "hex: unspaced", QStringLiteral("0103000A"), QByteArray("\x01\x03\x00\x0A", 4));
    // A group of any even length splits into bytes two digits at a time.
    good(hex, "hex: mixed", QStringLiteral("01 03 000A"), QByteArray("\x01\x03\x00\x0A", 4));
    good(hex, "hex: both cases", QStringLiteral("aBcD ff"), QByteArray("\xAB\xCD\xFF"));
    good(hex, "hex: outer and tab spaces", QStringLiteral("  7e\t7F  "), QByteArray("\x7E\x7F"));
    // The odd group "0A3" is marked as a whole, from 3 for 3.
    bad(hex, "hex: odd group", QStringLiteral("01 0A3"), 3, 3);
    bad(hex, "hex: odd group at the end", QStringLiteral("010"), 0, 3);
    // The lone "1" is a group of one digit, so the mark starts at 0 with length 1.
    bad(hex, "hex: space within a byte", QStringLiteral("1 23"), 0, 1);
    // A non-hex character is marked alone: 'G' at index 4.
    bad(hex, "hex: non-hex letter", QStringLiteral("01 0G"), 4, 1);
    bad(hex, "hex: comma", QStringLiteral("01,02"), 2, 1);
    // The 'x' of a "0x" prefix is not a hex digit, so it is marked at 1.
    bad(hex, "hex: 0x prefix", QStringLiteral("0x01"), 1, 1);
    bad(hex, "hex: surrogate pair", QStringLiteral("01\U0001F600"), 2, 2);
    // The odd group "ABC" comes before the bad 'Z', so it is the fault that gets marked.
    bad(hex, "hex: first fault marked", QStringLiteral("ABC 0Z"), 0, 3);
}

void ViewFormatTest::sendLine() {
    QFETCH(SendLineMode, mode);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, errorStart);
    QFETCH(qsizetype, errorLength);

    const SendLineResult result = ParseSendLine(text, mode);
    QCOMPARE(result.bytes, bytes);
    QCOMPARE(result.errorStart, errorStart);
    QCOMPARE(result.errorLength, errorLength);
    // ok() is true exactly when no fault start is set.
    QCOMPARE(result.ok(), errorStart < 0);
    // An error message is present exactly when parsing failed.
    QCOMPARE(result.errorMessage.isEmpty(), result.ok());
}

// ---- Timestamps ----

void ViewFormatTest::timeOfDay_data() {
    // Each row gives milliseconds and the expected "HH:MM:SS.mmm " prefix, trailing space
    // included.
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("midnight") << qint64(0) << "00:00:00.000 ";
    QTest::newRow("1 ms") << qint64(1) << "00:00:00.001 ";
    // 3723004 ms is 3600000 + 120000 + 3000 + 4, which is 01:02:03.004.
    QTest::newRow("leading zeros") << qint64(3723004) << "01:02:03.004 ";
    QTest::newRow("12:34:56.789") << qint64(45296789) << "12:34:56.789 ";
    QTest::newRow("last ms of the day") << qint64(86399999) << "23:59:59.999 ";
    // Whole days are dropped: 86400000 + 61001 shows as 00:01:01.001.
    QTest::newRow("next day wraps") << qint64(86400000 + 61001) << "00:01:01.001 ";
    // Negative values wrap within the day, so -1 shows as the last millisecond.
    QTest::newRow("negative wraps") << qint64(-1) << "23:59:59.999 ";
}

void ViewFormatTest::timeOfDay() {
    QFETCH(qint64, msecs);
    QFETCH(QString, expected);

    QString text = QStringLiteral(">");
    AppendTimeOfDay(msecs, text);
    QCOMPARE(text, ">" + expected);

    // The QTime overload is compared only within one day, because QTime cannot hold values outside
    // 0 to 86399999.
    if (msecs >= 0 && msecs < 86400000) {
        QString fromTime;
        AppendTimeOfDay(QTime::fromMSecsSinceStartOfDay(int(msecs)), fromTime);
        QCOMPARE(fromTime, expected);
    }
}

void ViewFormatTest::elapsed_data() {
    // Each row gives milliseconds and the expected "+seconds.mmm " prefix.
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "+0.000 ";
    QTest::newRow("17 ms") << qint64(17) << "+0.017 ";
    QTest::newRow("999 ms") << qint64(999) << "+0.999 ";
    QTest::newRow("one second") << qint64(1000) << "+1.000 ";
    QTest::newRow("12.345 s") << qint64(12345) << "+12.345 ";
    QTest::newRow("an hour") << qint64(3600000) << "+3600.000 ";
    // 5000000000005 ms is 5000000000 s and 5 ms. The seconds do not fit in 32 bits.
    QTest::newRow("past 32 bits") << qint64(5000000000005) << "+5000000000.005 ";
    // Negative values show as zero.
    QTest::newRow("negative") << qint64(-5) << "+0.000 ";
}

void ViewFormatTest::elapsed() {
    QFETCH(qint64, msecs);
    QFETCH(QString, expected);

    QString text = QStringLiteral(">");
    AppendElapsed(msecs, text);
    QCOMPARE(text, ">" + expected);
}

QTEST_GUILESS_MAIN(ViewFormatTest)
#include "tst_viewformat.moc"
