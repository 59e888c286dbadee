// The console's lines: the live part the renderer draws, the history behind it, and the store
// that holds both for find and save.

#include "model/codepage.h"
#include "text/consolebuffer.h"
#include "text/consolelines.h"
#include "text/rawlog.h"
#include "text/viewrenderer.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest>

#include <vector>

namespace {

// The styles the tests draw in, each known by a letter: '-' plain, R and G colours, N the
// note style, E the echo style.
QTextCharFormat Style(QChar letter) {
    // Any letter not matched below, '-' included, leaves the format empty, so plain text carries
    // no properties at all.
    QTextCharFormat format;
    if (letter == u'R')
        format.setForeground(Qt::red);
    else if (letter == u'G')
        format.setForeground(Qt::green);
    else if (letter == u'N')
        format = NoteFormat();
    else if (letter == u'E')
        format = EchoFormat();
    return format;
}

QChar Letter(const QTextCharFormat& format) {
    // Maps a format back to its letter by equality with each named style in turn, the first match
    // winning; an empty format reads '-' and any other unknown one '?', so a stray property shows
    // in the marked text instead of passing as plain.
    for (const QChar letter : {u'R', u'G', u'N', u'E'}) {
        if (Style(letter) == format)
            return letter;
    }
    return format.isEmpty() ? u'-' : u'?';
}

// One letter per character of line `number`: the style it is drawn in.
QString StylesOf(const ConsoleLines& lines, qint64 number) {
    const QString text = lines.lineText(number);
    // Every character starts as '-', so characters no run covers read as plain.
    QString styles(text.size(), u'-');
    std::vector<StyleRun> runs;
    lines.lineRuns(number, runs);
    for (const StyleRun& run : runs) {
        // A run may reach past the line's text, so its end is clipped to the text size: a run from
        // 1 of length 5 on "ab" marks only index 1.
        const qint64 end = std::min<qint64>(qint64(run.start) + run.length, text.size());
        for (qint64 i = run.start; i < end; ++i)
            styles[i] = Letter(lines.style(run.style));
    }
    return styles;
}

// Every line held, its styled stretches marked: "[R:ab]cd" is "ab" in R, then "cd" plain.
QString Marked(const ConsoleLines& lines) {
    QStringList out;
    // Walks every number from the oldest history line up to, but not including, endLine, so
    // history and live lines are marked alike.
    for (qint64 n = lines.firstLine(); n < lines.endLine(); ++n) {
        const QString text = lines.lineText(n);
        const QString styles = StylesOf(lines, n);
        QString line;
        // Groups each maximal stretch of one letter: text "abcde" with styles "RR--G" gives
        // "[R:ab]cd[G:e]".
        for (qsizetype i = 0; i < text.size();) {
            qsizetype j = i + 1;
            while (j < text.size() && styles[j] == styles[i])
                ++j;
            if (styles[i] == u'-')
                line += text.mid(i, j - i);
            else
                line += u'[' + styles[i] + u':' + text.mid(i, j - i) + u']';
            i = j;
        }
        out << line;
    }
    // Lines are joined by '\n', so an empty last live line shows as a trailing "\n", as in
    // "ab\ncd\n".
    return out.join(u'\n');
}

// Runs a small script on the lines: "iR:text" inserts in style R, "t4" truncates at 4,
// "f2,3G" sets G on 3 characters from 2, "r1" retires one line, "c" commits, "h:text" adds
// history.
void Run(ConsoleLines& lines, const QStringList& script) {
    // The first character of each op picks the action; the rest is its argument.
    for (const QString& op : script) {
        const QString arg = op.mid(1);
        switch (op.at(0).unicode()) {
        case 'i':
            // For "iR:text" the argument is "R:text": its first character is the style letter and
            // mid(2) skips the letter and the colon.
            lines.insert(arg.mid(2), Style(arg.at(0)));
            break;
        case 't':
            lines.truncate(arg.toInt());
            break;
        case 'f': {
            // For "f2,3G" the argument "2,3G" loses its last character to give "2,3", which splits
            // into start 2 and length 3; the dropped letter names the style.
            const QStringList parts = arg.chopped(1).split(u',');
            lines.setFormat(parts[0].toInt(), parts[1].toInt(), Style(arg.back()));
            break;
        }
        case 'r':
            lines.retire(arg.toInt());
            break;
        case 'c':
            lines.commit();
            break;
        case 'h':
            // For "h:text" mid(1) skips the colon; the history is added with its default flags.
            lines.addHistory(arg.mid(1));
            break;
        default:
            // QFAIL records the failure and returns from Run, so the ops after a bad one are never
            // run.
            QFAIL(qPrintable(QStringLiteral("bad op ") + op));
        }
    }
}

// Gives the store flags the model expects for a live line: received by default, note when every
// character is N, echoed when every character is E. The UTF-8 bit is added when FirstUnencodable
// finds a character at index 0 or later. Example: "日" styled "N" gives note plus UTF-8.
quint8 FlagsOfStyles(const QString& text, const QString& styles) {
    quint8 flags = kScrollbackReceived;
    // The emptiness checks matter because an empty line would match count == size with 0 == 0 and
    // be flagged a note.
    if (!styles.isEmpty() && styles.count(u'N') == styles.size())
        flags = kScrollbackNote;
    else if (!styles.isEmpty() && styles.count(u'E') == styles.size())
        flags = kScrollbackEchoed;
    if (FirstUnencodable(text) >= 0)
        flags |= kScrollbackUtf8;
    return flags;
}

// Decodes a stored line the way its flags say: UTF-8 lines with fromUtf8, the rest through
// FromCodePage.
QString StoredText(const Scrollback& store, qsizetype index) {
    const QByteArray bytes = store.line(index);
    return store.lineFlags(index) & kScrollbackUtf8 ? QString::fromUtf8(bytes)
                                                    : FromCodePage(bytes);
}

// The lines as a simple model keeps them: each with its text and one style letter per
// character; history lines carry their flags.
struct ModelLine {
    QString text;
    QString styles;
    // Live model lines take their flags from FlagsOfStyles; history added by the random test gets
    // kScrollbackReceived and empty styles.
    quint8 flags = 0;
};

} // namespace

// Each slot with a _data partner runs once per row that partner adds; QtTest finds the slots
// through the moc output included at the end.
class ConsoleLinesTest : public QObject {
    Q_OBJECT
private slots:
    void editsKeepLinesAndStyles_data();
    void editsKeepLinesAndStyles();
    void historyKeepsItsCapacity_data();
    void historyKeepsItsCapacity();
    void addedHistoryGoesBeforeTheLivePart();
    void clearAllEmptiesEverything_data();
    void clearAllEmptiesEverything();
    void storeFollowsRandomEdits();
    void linesRetiredFromTheirBytes_data();
    void linesRetiredFromTheirBytes();
    void historyAddedFromBytes_data();
    void historyAddedFromBytes();
    void linesOutsideTheCodePageRoundTrip_data();
    void linesOutsideTheCodePageRoundTrip();
    void changedFromNamesTheFirstChangedLine_data();
    void changedFromNamesTheFirstChangedLine();
    void rendererKeepsEveryLineThroughCuts_data();
    void rendererKeepsEveryLineThroughCuts();
    void hexRowCutWhileUnfinishedKeepsItsBytes_data();
    void hexRowCutWhileUnfinishedKeepsItsBytes();
};

// Each row gives the history capacity, a Run script, the expected marked text and the expected
// count of history lines.
void ConsoleLinesTest::editsKeepLinesAndStyles_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("marked");
    QTest::addColumn<qsizetype>("historyLines");

    const qsizetype none = 0;
    // The final "\n" leaves an empty live line, so the marked text ends in a break.
    QTest::newRow("breaks split lines") << 10 << QStringList{"i-:ab\ncd", "i-:\n"} << "ab\ncd\n"
                                        << none;
    QTest::newRow("same style inserts join")
        << 10 << QStringList{"iR:ab", "iR:cd", "i-:e", "iG:f"} << "[R:abcd]e[G:f]" << none;
    QTest::newRow("a run across a break")
        << 10 << QStringList{"iR:ab\ncd"} << "[R:ab]\n[R:cd]" << none;
    QTest::newRow("truncate inside a run")
        << 10 << QStringList{"iR:abc", "iG:def", "t4"} << "[R:abc][G:d]" << none;
    QTest::newRow("truncate at a line start") << 10 << QStringList{"i-:ab\ncd", "t3"} << "ab\n"
                                              << none;
    QTest::newRow("truncate through a break")
        << 10 << QStringList{"iR:ab\ncd", "t2"} << "[R:ab]" << none;
    QTest::newRow("truncate then insert")
        << 10 << QStringList{"iR:abc\nde", "t1", "iG:x\ny"} << "[R:a][G:x]\n[G:y]" << none;
    QTest::newRow("format splits a run")
        << 10 << QStringList{"iR:abcdef", "f2,2G"} << "[R:ab][G:cd][R:ef]" << none;
    QTest::newRow("plain format clears")
        << 10 << QStringList{"iR:abcdef", "f1,4-"} << "[R:a]bcde[R:f]" << none;
    QTest::newRow("format across lines")
        << 10 << QStringList{"i-:ab\ncd", "f1,3G"} << "a[G:b]\n[G:c]d" << none;
    // With capacity 0 the retired line "ab" is dropped, and the second line keeps its R run while
    // "e" joins it in G.
    QTest::newRow("retired run keeps its rest")
        << 0 << QStringList{"iR:ab\ncd", "iG:e", "r1"} << "[R:cd][G:e]" << none;
    // Asking for five lines retires only "a": the last line always stays live.
    QTest::newRow("retire never takes the last line")
        << 10 << QStringList{"i-:a\nb", "r5"} << "a\nb" << qsizetype(1);
    // r3 retires "note", "sent" and "half got"; the last was part echo and part plain, so in
    // history it reads plain, while the whole-line note and echo keep their styles.
    QTest::newRow("note and echo lines keep their style in history")
        << 10 << QStringList{"iN:note\n", "iE:sent\n", "iE:half", "i-: got\n", "i-:x", "r3"}
        << "[N:note]\n[E:sent]\nhalf got\nx" << qsizetype(3);
    // The style is set after the commit and still decides how the line retires: all four
    // characters are N, so it goes to history as a note.
    QTest::newRow("a line formatted after commit retires in its style")
        << 10 << QStringList{"i-:note\n", "c", "f0,4N", "r1"} << "[N:note]\n"
        << qsizetype(1);
    // Truncating at 2 leaves "no" in N, then "y" is added plain; the mixed line "noy" retires
    // plain.
    QTest::newRow("a line truncated after commit retires as it is")
        << 10 << QStringList{"iN:note\nx", "c", "t2", "i-:y\n", "r1"} << "noy\n"
        << qsizetype(1);
}

void ConsoleLinesTest::editsKeepLinesAndStyles() {
    QFETCH(int, capacity);
    QFETCH(QStringList, script);
    QFETCH(QString, marked);
    QFETCH(qsizetype, historyLines);
    ConsoleLines lines;
    lines.setHistoryCapacity(capacity);
    lines.setLineStyles(NoteFormat(), EchoFormat());
    Run(lines, script);
    QCOMPARE(Marked(lines), marked);
    QCOMPARE(lines.historyLineCount(), historyLines);
    // end() is checked against the live text's length in characters.
    QCOMPARE(lines.end(), int(lines.liveText().size()));
    // History lines read back from the store; the live part as drawn.
    lines.commit();
    QCOMPARE(Marked(lines), marked);
    // The pattern removes each "[X:" opener and each "]" closer, so "[R:ab]c" compares as "abc".
    QCOMPARE(lines.text(), QString(marked).remove(QRegularExpression(QStringLiteral("\\[.:|\\]"))));
}

// Rows give the capacity, how many lines retire, a capacity to lower to afterwards, the number in
// the oldest kept line's text and how many lines stay in history.
void ConsoleLinesTest::historyKeepsItsCapacity_data() {
    QTest::addColumn<qsizetype>("capacity");
    QTest::addColumn<int>("retired");
    QTest::addColumn<qsizetype>("loweredTo"); // -1: left as it is
    QTest::addColumn<int>("firstKept");       // number in the text of the oldest history line
    QTest::addColumn<qsizetype>("kept");

    // Nothing is kept, so firstKept is never read.
    QTest::newRow("classic keeps none")
        << qsizetype(0) << 50 << qsizetype(-1) << -1 << qsizetype(0);
    QTest::newRow("under the capacity")
        << qsizetype(100) << 50 << qsizetype(-1) << 0 << qsizetype(50);
    QTest::newRow("at the capacity") << qsizetype(50) << 50 << qsizetype(-1) << 0 << qsizetype(50);
    QTest::newRow("the last N") << qsizetype(10) << 50 << qsizetype(-1) << 40 << qsizetype(10);
    QTest::newRow("lowering drops at once")
        << qsizetype(100) << 50 << qsizetype(5) << 45 << qsizetype(5);
    QTest::newRow("lowering to classic")
        << qsizetype(100) << 50 << qsizetype(0) << -1 << qsizetype(0);
}

void ConsoleLinesTest::historyKeepsItsCapacity() {
    QFETCH(qsizetype, capacity);
    QFETCH(int, retired);
    QFETCH(qsizetype, loweredTo);
    QFETCH(int, firstKept);
    QFETCH(qsizetype, kept);
    ConsoleLines lines;
    lines.setHistoryCapacity(capacity);
    // Retired a few at a time, as the console cuts its buffer.
    for (int i = 0; i < retired + 3; ++i)
        lines.insert(QStringLiteral("line %1\n").arg(i), QTextCharFormat());
    // Retires in chunks of at most 7: for 50 lines, seven chunks of 7 and one of 1.
    for (int done = 0; done < retired; done += 7)
        lines.retire(std::min(7, retired - done));
    if (loweredTo >= 0)
        lines.setHistoryCapacity(loweredTo);
    QCOMPARE(lines.historyLineCount(), kept);
    // Retired lines keep their numbers even when dropped, so the first live line is number
    // `retired` and its text is "line <retired>".
    QCOMPARE(lines.firstLiveLine(), qint64(retired));
    QCOMPARE(lines.lineText(lines.firstLiveLine()), QStringLiteral("line %1").arg(retired));
    if (kept > 0) {
        QCOMPARE(lines.lineText(lines.firstLine()), QStringLiteral("line %1").arg(firstKept));
        // The newest history line sits just before the first live line.
        QCOMPARE(lines.lineText(lines.firstLiveLine() - 1),
                 QStringLiteral("line %1").arg(retired - 1));
    }
    lines.commit();
    // The store holds the history and the live part, nothing more.
    QCOMPARE(lines.store().lineCount(), kept + 4);
    QCOMPARE(lines.store().firstLineNumber(), lines.firstLine());
}

void ConsoleLinesTest::addedHistoryGoesBeforeTheLivePart() {
    ConsoleLines lines;
    lines.setLineStyles(NoteFormat(), EchoFormat());
    lines.insert(QStringLiteral("x\ny"), QTextCharFormat());
    lines.addHistory(QStringLiteral("lost\n")); // classic keeps nothing
    QCOMPARE(lines.text(), QStringLiteral("x\ny"));
    QCOMPARE(lines.historyLineCount(), qsizetype(0));

    // Capacity is raised from the default that kept nothing; from here added history is kept.
    lines.setHistoryCapacity(4);
    lines.commit();
    lines.addHistory(QStringLiteral("a\nb\n"));
    // A text without a final break still adds a whole line, here flagged as echoed, so it marks as
    // E.
    lines.addHistory(QStringLiteral("sent"), kScrollbackEchoed);
    QCOMPARE(lines.text(), QStringLiteral("a\nb\nsent\nx\ny"));
    QCOMPARE(Marked(lines), QStringLiteral("a\nb\n[E:sent]\nx\ny"));
    lines.commit();
    // The store holds a, b, sent, x and y, so "x" is at index 3.
    QCOMPARE(lines.store().lineCount(), qsizetype(5));
    QCOMPARE(lines.store().line(3), QByteArray("x"));
    // Past the capacity the oldest go; the live part stays whole.
    lines.addHistory(QStringLiteral("c\nd\n"));
    // Six history lines would exceed capacity 4, so "a" and then nothing more goes: b, sent, c, d
    // remain before x and y.
    QCOMPARE(lines.text(), QStringLiteral("b\nsent\nc\nd\nx\ny"));
    lines.insert(QStringLiteral("z"), QTextCharFormat());
    lines.commit();
    // Four history lines, "x" and the now longer "yz" make six stored lines.
    QCOMPARE(lines.store().lineCount(), qsizetype(6));
    QCOMPARE(StoredText(lines.store(), 5), QStringLiteral("yz"));
}

void ConsoleLinesTest::clearAllEmptiesEverything_data() {
    QTest::addColumn<bool>("committed");
    QTest::newRow("committed") << true;
    QTest::newRow("not committed") << false;
}

void ConsoleLinesTest::clearAllEmptiesEverything() {
    QFETCH(bool, committed);
    ConsoleLines lines;
    lines.setHistoryCapacity(100);
    lines.insert(QStringLiteral("a\nb\nc\nd"), Style(u'R'));
    lines.retire(2);
    lines.insert(QStringLiteral("e\nf"), QTextCharFormat());
    if (committed)
        lines.commit();
    // Taken before clearing so the new numbers can be checked to start at or past it.
    const qint64 endBefore = lines.endLine();
    lines.clearAll();
    QCOMPARE(lines.text(), QString());
    // One empty live line remains after clearing.
    QCOMPARE(lines.lineCount(), qsizetype(1));
    QCOMPARE(lines.historyLineCount(), qsizetype(0));
    // Numbers go on: a line never takes the number of one that went.
    QVERIFY(lines.firstLine() >= endBefore);
    lines.insert(QStringLiteral("g\n"), QTextCharFormat());
    lines.commit();
    // "g\n" gives the line "g" and an empty line after it, hence two stored lines.
    QCOMPARE(lines.store().lineCount(), qsizetype(2));
    QCOMPARE(lines.store().firstLineNumber(), lines.firstLine());
    QCOMPARE(lines.store().line(0), QByteArray("g"));
    QCOMPARE(Marked(lines), QStringLiteral("g\n"));
}

void ConsoleLinesTest::storeFollowsRandomEdits() {
    // The alphabet repeats '\n' for more breaks and mixes characters the code page holds, such as
    // € and é, with ones beyond it, such as Ā and 日, so the UTF-8 flag is exercised.
    const QString alphabet = QStringLiteral("ab \n\n\t€Ā日é");
    const QString letters = QStringLiteral("-RGNE");
    // Whole-line note and echo styles come from inserts, as the renderer draws them.
    const QString formatLetters = QStringLiteral("-RG");
    // Twenty fixed seeds keep every run the same; each failure names its seed and step.
    for (quint32 seed = 1; seed <= 20; ++seed) {
        QRandomGenerator random(seed);
        ConsoleLines lines;
        lines.setLineStyles(NoteFormat(), EchoFormat());
        std::vector<ModelLine> history;
        QString live;
        QString liveStyles;
        // The model starts with capacity 0, matching a fresh ConsoleLines that keeps no history.
        qsizetype capacity = 0;
        // Drops the oldest model history lines beyond the capacity; with capacity 0 it empties the
        // history.
        const auto bound = [&] {
            if (qsizetype(history.size()) > capacity)
                history.erase(history.begin(), history.end() - capacity);
        };
        // The lines of the model, history then live.
        const auto modelLines = [&] {
            // Live lines come from splitting the live text on '\n'; each takes its slice of the
            // style letters, and `at` skips the break too: "ab\nc" gives "ab" from 0 and "c" from
            // 3.
            std::vector<ModelLine> all = history;
            const QStringList texts = live.split(u'\n');
            qsizetype at = 0;
            for (const QString& text : texts) {
                const QString styles = liveStyles.mid(at, text.size());
                all.push_back({text, styles, FlagsOfStyles(text, styles)});
                at += text.size() + 1;
            }
            return all;
        };
        for (int step = 0; step < 400; ++step) {
            const QString context = QStringLiteral("seed %1 step %2").arg(seed).arg(step);
            // Nine outcomes: three insert, one truncates, one formats, one retires, one touches
            // history or capacity, and the last two commit.
            switch (random.bounded(9)) {
            case 0:
            case 1:
            case 2: {
                QString text;
                for (int n = int(random.bounded(1, 12)); n > 0; --n)
                    text += alphabet.at(random.bounded(int(alphabet.size())));
                const QChar letter = letters.at(random.bounded(int(letters.size())));
                lines.insert(text, Style(letter));
                live += text;
                liveStyles += QString(text.size(), letter);
                break;
            }
            case 3: {
                // The truncate point lies anywhere from 0 to the full live length.
                const int at = int(random.bounded(int(live.size()) + 1));
                lines.truncate(at);
                live.truncate(at);
                liveStyles.truncate(at);
                break;
            }
            case 4: {
                const int at = int(random.bounded(int(live.size()) + 1));
                // The length is drawn so that at + length never passes the live length.
                const int length = int(random.bounded(int(live.size()) - at + 1));
                const QChar letter = formatLetters.at(random.bounded(int(formatLetters.size())));
                lines.setFormat(at, length, Style(letter));
                for (int i = at; i < at + length; ++i)
                    liveStyles[i] = letter;
                break;
            }
            case 5: {
                const int count = int(random.bounded(4));
                std::vector<ModelLine> all = modelLines();
                const auto liveCount = qsizetype(all.size() - history.size());
                // The last live line never retires, so the model moves at most liveCount - 1
                // lines.
                const qsizetype retired = std::min<qsizetype>(count, liveCount - 1);
                lines.retire(count);
                if (retired > 0) {
                    // Walks past the retired-th break: live "a\nb\nc" with two retired gives cut
                    // 4.
                    qsizetype cut = 0;
                    for (qsizetype i = 0; i < retired; ++i)
                        cut = live.indexOf(u'\n', cut) + 1;
                    // Moves the first retired live model lines to history with the flags their
                    // styles give at this moment.
                    history.insert(history.end(), all.begin() + qsizetype(history.size()),
                                   all.begin() + qsizetype(history.size()) + retired);
                    live.remove(0, cut);
                    liveStyles.remove(0, cut);
                    bound();
                }
                break;
            }
            case 6:
                // One time in three history is added; the model keeps its two lines only when the
                // capacity is above 0, since with none it is dropped.
                if (random.bounded(3) == 0) {
                    const QString text = QStringLiteral("added %1\nmore\n").arg(step);
                    lines.addHistory(text);
                    if (capacity > 0) {
                        history.push_back(
                            {QStringLiteral("added %1").arg(step), QString(), kScrollbackReceived});
                        history.push_back({QStringLiteral("more"), QString(), kScrollbackReceived});
                        bound();
                    }
                } else {
                    // Picks a capacity from none, small, medium or large, and trims the model
                    // history at once.
                    capacity = QList<qsizetype>{0, 3, 10, 1000}[random.bounded(4)];
                    lines.setHistoryCapacity(capacity);
                    bound();
                }
                break;
            default:
                lines.commit();
                break;
            }
            const std::vector<ModelLine> all = modelLines();
            QCOMPARE(lines.historyLineCount(), qsizetype(history.size()));
            QCOMPARE(lines.lineCount(), qsizetype(all.size()));
            QCOMPARE(lines.liveText(), live);
            // The store is checked on about one step in four and always on the last; other steps
            // compare only counts and live text.
            if (random.bounded(4) != 0 && step != 399)
                continue;
            lines.commit();
            const Scrollback& store = lines.store();
            QCOMPARE(store.lineCount(), qsizetype(all.size()));
            QCOMPARE(store.firstLineNumber(), lines.firstLine());
            for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
                const qint64 number = lines.firstLine() + i;
                // Each line must match in decoded stored text, in stored flags and in the text
                // ConsoleLines reads back for its number.
                if (StoredText(store, i) != all[size_t(i)].text ||
                    store.lineFlags(i) != all[size_t(i)].flags ||
                    lines.lineText(number) != all[size_t(i)].text)
                    QFAIL(qPrintable(QStringLiteral("%1 line %2: stored \"%3\" flags %4, "
                                                    "expected \"%5\" flags %6")
                                         .arg(context)
                                         .arg(i)
                                         .arg(StoredText(store, i))
                                         .arg(store.lineFlags(i))
                                         .arg(all[size_t(i)].text)
                                         .arg(all[size_t(i)].flags)));
                // Live lines keep each character's style; history lines their line's.
                QString expected = all[size_t(i)].styles;
                // A history line is drawn in one style taken from its flags: N for a note, E for
                // echoed, else plain, whatever styles its characters had while live.
                if (number < lines.firstLiveLine()) {
                    const quint8 flags = all[size_t(i)].flags;
                    const QChar letter = flags & kScrollbackNote     ? u'N'
                                         : flags & kScrollbackEchoed ? u'E'
                                                                     : u'-';
                    expected = QString(all[size_t(i)].text.size(), letter);
                }
                if (StylesOf(lines, number) != expected)
                    QFAIL(qPrintable(QStringLiteral("%1 line %2: styles %3, expected %4")
                                         .arg(context)
                                         .arg(i)
                                         .arg(StylesOf(lines, number), expected)));
            }
        }
    }
}

void ConsoleLinesTest::linesRetiredFromTheirBytes_data() {
    // The bytes a console drew its lines from (each piece up to a CR LF inserted on its own,
    // as the console inserts a note), how many lines retire, and which piece is a note.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("retired");
    QTest::addColumn<int>("note");
    // "rest" has no CR LF, so it forms the last piece with no line end.
    QTest::newRow("plain lines") << QByteArray("one\r\ntwo\r\nthree\r\nrest") << 3 << -1;
    QTest::newRow("CRs and LFs on their own")
        << QByteArray("a\rb\nc\r\nd\n\re\r\n\nf\r\ng") << 3 << -1;
    QTest::newRow("CR CR LF") << QByteArray("x\r\r\ny\r\n\r\r\n") << 3 << -1;
    QTest::newRow("empty lines") << QByteArray("\r\n\r\n\r\nz") << 3 << -1;
    QTest::newRow("LF first, LF before the CR LF")
        << QByteArray("\nx\r\na\nb\r\n\n\r\n") << 3 << -1;
    QTest::newRow("ends in a CR") << QByteArray("a\r\nb\r") << 2 << -1;
    QTest::newRow("every code page byte")
        << QByteArray("\x80\x81\x8d\x9f\xa0\xe9\xff\r\n\x01\x1b[0m\r\nend") << 2 << -1;
    QTest::newRow("a note among them") << QByteArray("got\r\nnote\r\nmore\r\nlast\r\n") << 4 << 1;
    // Only one line can retire, since the last line stays live.
    QTest::newRow("fewer lines than asked") << QByteArray("a\r\nb") << 5 << -1;
}

// Lines retired with the bytes they were drawn from end as those retired from their text,
// with or without a history, whether the store held some of them already or not.
void ConsoleLinesTest::linesRetiredFromTheirBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, retired);
    QFETCH(int, note);
    QList<QByteArray> pieces;
    // Each piece runs through its CR LF inclusive; the last piece may have none: "a\r\nb" gives
    // "a\r\n" and "b".
    for (qsizetype from = 0; from < bytes.size();) {
        const qsizetype lineBreak = bytes.indexOf("\r\n", from);
        const qsizetype end = lineBreak < 0 ? bytes.size() : lineBreak + 2;
        pieces.append(bytes.mid(from, end - from));
        from = end;
    }
    // Both capacities are tried, with the commit placed before each piece; committedPieces equal
    // to the piece count means no commit before retiring.
    for (const qsizetype capacity : {qsizetype(0), qsizetype(100)}) {
        for (int committedPieces = 0; committedPieces <= int(pieces.size()); ++committedPieces) {
            const QString context = QStringLiteral("capacity %1, committed after %2 pieces")
                                        .arg(capacity)
                                        .arg(committedPieces);
            ConsoleLines fromText;
            ConsoleLines fromBytes;
            for (ConsoleLines* lines : {&fromText, &fromBytes}) {
                lines->setLineStyles(NoteFormat(), EchoFormat());
                lines->setHistoryCapacity(capacity);
                // With capacity 0 this earlier line is dropped at once; with 100 it sits ahead of
                // the pieces.
                lines->addHistory(QStringLiteral("earlier\n"));
                qsizetype at = 0;
                for (int i = 0; i < int(pieces.size()); ++i) {
                    if (i == committedPieces)
                        lines->commit();
                    const bool afterCr = at > 0 && bytes.at(at - 1) == '\r';
                    // The piece at index `note` goes in with the note style, as the console
                    // inserts a note.
                    lines->insert(ConsoleViewText(pieces[i], afterCr),
                                  i == note ? NoteFormat() : QTextCharFormat());
                    at += pieces[i].size();
                }
            }
            fromText.retire(retired);
            // One copy retires from its own text, the other is also given the bytes; both must
            // agree on marks, numbers, longest line and every stored line and flag.
            fromBytes.retire(retired, bytes);
            QVERIFY2(Marked(fromBytes) == Marked(fromText), qPrintable(context));
            QCOMPARE(fromBytes.firstLine(), fromText.firstLine());
            QCOMPARE(fromBytes.firstLiveLine(), fromText.firstLiveLine());
            QCOMPARE(fromBytes.longestLine(), fromText.longestLine());
            fromText.commit();
            fromBytes.commit();
            const Scrollback& expected = fromText.store();
            const Scrollback& store = fromBytes.store();
            QCOMPARE(store.firstLineNumber(), expected.firstLineNumber());
            QCOMPARE(store.lineCount(), expected.lineCount());
            for (qsizetype i = 0; i < store.lineCount(); ++i) {
                QVERIFY2(store.line(i) == expected.line(i), qPrintable(context));
                QVERIFY2(store.lineFlags(i) == expected.lineFlags(i), qPrintable(context));
            }
        }
    }
}

// Reuses the same rows; only the bytes column is read here.
void ConsoleLinesTest::historyAddedFromBytes_data() {
    linesRetiredFromTheirBytes_data();
}

// Received lines added to the history as bytes end as those added as their view text.
void ConsoleLinesTest::historyAddedFromBytes() {
    QFETCH(QByteArray, bytes);
    // Capacity 3 makes rows with more lines drop their oldest, so that path is compared too.
    for (const qsizetype capacity : {qsizetype(0), qsizetype(3), qsizetype(100)}) {
        ConsoleLines fromText;
        ConsoleLines fromBytes;
        for (ConsoleLines* lines : {&fromText, &fromBytes}) {
            lines->setHistoryCapacity(capacity);
            // "live" retires into history when there is capacity, leaving "line" as the live part.
            lines->insert(QStringLiteral("live\nline"), NoteFormat());
            lines->retire(1);
            lines->commit();
        }
        // One copy gets the view text of the bytes, the other the bytes themselves.
        fromText.addHistory(ConsoleViewText(bytes));
        fromBytes.addHistoryLines(bytes);
        QCOMPARE(Marked(fromBytes), Marked(fromText));
        QCOMPARE(fromBytes.firstLine(), fromText.firstLine());
        QCOMPARE(fromBytes.firstLiveLine(), fromText.firstLiveLine());
        QCOMPARE(fromBytes.longestLine(), fromText.longestLine());
        fromText.commit();
        fromBytes.commit();
        QCOMPARE(fromBytes.store().lineCount(), fromText.store().lineCount());
        for (qsizetype i = 0; i < fromBytes.store().lineCount(); ++i) {
            QCOMPARE(fromBytes.store().line(i), fromText.store().line(i));
            QCOMPARE(fromBytes.store().lineFlags(i), fromText.store().lineFlags(i));
        }
    }
}

void ConsoleLinesTest::linesOutsideTheCodePageRoundTrip_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("ascii") << QStringLiteral("plain text 123") << false;
    QTest::newRow("code page letters") << QStringLiteral("€ ƒ é ÿ •") << false;
    // These C1 characters map into the code page, so their line stays non-UTF-8.
    QTest::newRow("C1 controls the code page maps") << QStringLiteral("a\u0081\u008Db") << false;
    QTest::newRow("beyond the code page") << QStringLiteral("Ā and ł") << true;
    QTest::newRow("CJK") << QStringLiteral("日本語のテキスト") << true;
    QTest::newRow("outside the BMP") << QStringLiteral("smile 😀 end") << true;
    QTest::newRow("mixed") << QStringLiteral("é € 日") << true;
}

void ConsoleLinesTest::linesOutsideTheCodePageRoundTrip() {
    QFETCH(QString, line);
    QFETCH(bool, utf8);
    ConsoleLines lines;
    lines.setHistoryCapacity(10);
    // The same line reaches the store three ways: retired from the live part, added as history,
    // and left live without a break.
    lines.insert(line + u'\n', QTextCharFormat());
    lines.retire(1);
    lines.addHistory(line + u'\n');
    lines.insert(line, QTextCharFormat());
    lines.commit();
    QCOMPARE(lines.store().lineCount(), qsizetype(3));
    for (qsizetype i = 0; i < 3; ++i) {
        // Each path must set the UTF-8 flag alike and read back the exact text, both by number and
        // from the stored bytes.
        QCOMPARE(bool(lines.store().lineFlags(i) & kScrollbackUtf8), utf8);
        QCOMPARE(lines.lineText(lines.firstLine() + i), line);
        QCOMPARE(StoredText(lines.store(), i), line);
    }
}

void ConsoleLinesTest::changedFromNamesTheFirstChangedLine_data() {
    // Three live lines "a", "b", "c" (numbers 0 to 2), seen; then the script.
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<qint64>("changedFrom");
    // With no edit changedFrom stays at endLine, 3.
    QTest::newRow("nothing") << QStringList{} << qint64(3);
    QTest::newRow("commit changes nothing") << QStringList{"c"} << qint64(3);
    QTest::newRow("insert on the last line") << QStringList{"i-:x"} << qint64(2);
    QTest::newRow("truncate into the first") << QStringList{"t1"} << qint64(0);
    QTest::newRow("format the middle") << QStringList{"f2,1R"} << qint64(1);
    // Retiring moves lines to history without renumbering them, so nothing reads as changed.
    QTest::newRow("retire keeps the numbers") << QStringList{"r2"} << qint64(3);
    // The added line takes number 0 and the live lines move up, so all count as changed.
    QTest::newRow("added history takes the live lines' numbers")
        << QStringList{"h:old\n"} << qint64(0);
}

void ConsoleLinesTest::changedFromNamesTheFirstChangedLine() {
    QFETCH(QStringList, script);
    QFETCH(qint64, changedFrom);
    ConsoleLines lines;
    lines.setHistoryCapacity(10);
    lines.insert(QStringLiteral("a\nb\nc"), QTextCharFormat());
    lines.commit();
    // markSeen resets changedFrom to endLine, as the compare right after it checks.
    lines.markSeen();
    QCOMPARE(lines.changedFrom(), lines.endLine());
    const QStringList before = Marked(lines).split(u'\n');
    Run(lines, script);
    // Clamped by endLine because a truncate can leave fewer lines than the expected value.
    QCOMPARE(lines.changedFrom(), std::min(changedFrom, lines.endLine()));
    // No line before it reads differently now.
    const QStringList after = Marked(lines).split(u'\n');
    // Before the script the first line was 0, so `before` is indexed by number and `after` by
    // offset from the current first line.
    for (qint64 n = lines.firstLine(); n < std::min(changedFrom, qint64(before.size())); ++n)
        QCOMPARE(after.value(n - lines.firstLine()), before.value(n));
}

// Rows pick the view mode, control names, timestamp mode and ANSI handling for both renderers.
void ConsoleLinesTest::rendererKeepsEveryLineThroughCuts_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("names");
    QTest::addColumn<int>("stamps");
    QTest::addColumn<bool>("ansi");
    QTest::newRow("text") << int(ViewMode::Text) << false << int(TimestampMode::None) << false;
    QTest::newRow("text, names, time")
        << int(ViewMode::Text) << true << int(TimestampMode::TimeOfDay) << false;
    QTest::newRow("text, +time, ANSI")
        << int(ViewMode::Text) << false << int(TimestampMode::SincePrevious) << true;
    QTest::newRow("utf-8") << int(ViewMode::Utf8) << false << int(TimestampMode::None) << false;
    QTest::newRow("hex") << int(ViewMode::Hex) << false << int(TimestampMode::None) << false;
    QTest::newRow("hex, time") << int(ViewMode::Hex) << false << int(TimestampMode::TimeOfDay)
                               << false;
    QTest::newRow("hex, +time") << int(ViewMode::Hex) << false << int(TimestampMode::SincePrevious)
                                << false;
}

void ConsoleLinesTest::rendererKeepsEveryLineThroughCuts() {
    QFETCH(int, mode);
    QFETCH(bool, names);
    QFETCH(int, stamps);
    QFETCH(bool, ansi);
    ViewOptions options;
    options.mode = ViewMode(mode);
    options.controlNames = names;
    options.timestamps = TimestampMode(stamps);
    options.ansi = ansi;
    // Bytes a device sends: words, line ends now and then, UTF-8, stray high bytes, colours.
    const QList<QByteArray> tokens{"word ", "x",        "\n",           "\r\n",
                                   "\t",    "\xC3\xA9", "\xE2\x82\xAC", "\xFF",
                                   "\x85",  "\x1B[31m", "\x1B[0m",      "\x01"};
    for (quint32 seed = 1; seed <= 3; ++seed) {
        QRandomGenerator random(seed);
        RawLog cutLog;
        RawLog wholeLog; // never cut: below the size at which a log cuts itself
        ConsoleLines kept;
        // One target keeps almost everything as history, the other keeps none, so both paths
        // through a cut are drawn.
        kept.setHistoryCapacity(1000000);
        kept.setLineStyles(NoteFormat(), EchoFormat());
        ConsoleLines classic; // keeps no history
        classic.setLineStyles(NoteFormat(), EchoFormat());
        ViewRenderer keptRenderer;
        ViewRenderer classicRenderer;
        keptRenderer.setOptions(options, 2);
        classicRenderer.setOptions(options, 2);
        // Both targets are drawn from the same cut log after each change.
        const auto draw = [&] {
            keptRenderer.update(kept, cutLog);
            classicRenderer.update(classic, cutLog);
        };
        // A fixed start, advanced by 0 to 2 milliseconds per piece, keeps the timestamps the same
        // on every run.
        qint64 msecs = 1'700'000'000'000;
        int cuts = 0;
        while (wholeLog.bytes().size() < 200'000) {
            QByteArray piece;
            for (int n = int(random.bounded(1, 150)); n > 0; --n) {
                // Picks below 28 alternate "word " and "x" by parity, so most bytes are plain
                // text; the rest draw from every token.
                const int pick = int(random.bounded(40));
                piece += pick < 28 ? tokens[pick % 2] : tokens[pick % tokens.size()];
            }
            // About one piece in six is marked as sent.
            const bool sent = random.bounded(6) == 0;
            msecs += random.bounded(3);
            cutLog.append(piece, msecs, sent);
            wholeLog.append(piece, msecs, sent);
            // About one piece in 25 adds the same note to both logs.
            if (random.bounded(25) == 0) {
                cutLog.addNote(QStringLiteral("note %1").arg(msecs));
                wholeLog.addNote(QStringLiteral("note %1").arg(msecs));
            }
            draw();
            // cut() is only tried one time in four; a result above 0 counts as a cut and both
            // targets are drawn again.
            if (random.bounded(4) == 0 && cutLog.cut() > 0) {
                ++cuts;
                draw();
                // Without history the live part holds about what the log still holds.
                QTextDocument fresh;
                ViewRenderer freshRenderer;
                freshRenderer.setOptions(options, 2);
                freshRenderer.update(&fresh, cutLog);
                QCOMPARE(classic.historyLineCount(), qsizetype(0));
                // Without history the live part may hold at most one line more than a fresh render
                // of what the log still has.
                QVERIFY2(classic.lineCount() <= fresh.blockCount() + 1,
                         qPrintable(QStringLiteral("%1 lines for %2")
                                        .arg(classic.lineCount())
                                        .arg(fresh.blockCount())));
            }
        }
        // At least five cuts must have happened for the run to test anything.
        QVERIFY(cuts >= 5);
        // The whole log must start at offset 0, showing it was never cut.
        QCOMPARE(wholeLog.firstOffset(), quint64(0));
        QTextDocument whole;
        ViewRenderer wholeRenderer;
        wholeRenderer.setOptions(options, 2);
        wholeRenderer.update(&whole, wholeLog);
        kept.commit();
        const QStringList got = kept.text().split(u'\n');
        const QStringList want = whole.toPlainText().split(u'\n');
        // Lines are compared one by one first, so a failure names the seed and the first line that
        // differs; the counts are compared after.
        for (qsizetype i = 0; i < std::min(got.size(), want.size()); ++i) {
            if (got[i] != want[i])
                QFAIL(qPrintable(QStringLiteral("seed %1, line %2 of %3: \"%4\", expected \"%5\"")
                                     .arg(seed)
                                     .arg(i)
                                     .arg(want.size())
                                     .arg(got[i], want[i])));
        }
        QCOMPARE(got.size(), want.size());
        // Notes keep their style in the history.
        const qint64 note =
            kept.text().left(kept.text().indexOf(QStringLiteral("note "))).count(u'\n');
        // In hex mode the note check is skipped, and it is made only when the first note's line
        // lies in the history.
        if (options.mode != ViewMode::Hex && note < kept.historyLineCount())
            QCOMPARE(StylesOf(kept, kept.firstLine() + note).front(), u'N');
    }
}

void ConsoleLinesTest::hexRowCutWhileUnfinishedKeepsItsBytes_data() {
    QTest::addColumn<int>("stamps");
    QTest::newRow("no stamps") << int(TimestampMode::None);
    QTest::newRow("time") << int(TimestampMode::TimeOfDay);
}

// Checks that a hex row partly cut while unfinished is drawn again with all its bytes and their
// styles.
void ConsoleLinesTest::hexRowCutWhileUnfinishedKeepsItsBytes() {
    // A long stretch without a line feed, then one inside the last, unfinished row: the
    // console's cut takes everything up to it, part of that row included.
    QFETCH(int, stamps);
    ViewOptions options;
    options.mode = ViewMode::Hex;
    options.timestamps = TimestampMode(stamps);
    RawLog cutLog;
    RawLog wholeLog;
    ConsoleLines lines;
    lines.setHistoryCapacity(1000000);
    ViewRenderer renderer;
    renderer.setOptions(options, 2);
    const QList<std::pair<QByteArray, bool>> pieces{
        {QByteArray(32000, 'x'), false}, {"ab", true}, {"cd\nef", false}, {"gh", true}};
    qint64 msecs = 1'700'000'000'000;
    for (const auto& [bytes, sent] : pieces) {
        msecs += 7;
        cutLog.append(bytes, msecs, sent);
        wholeLog.append(bytes, msecs, sent);
        renderer.update(lines, cutLog);
    }
    // The cut takes everything through the line feed: 32000 + 2 for "ab" + 3 for "cd\n" gives
    // 32005.
    QCOMPARE(cutLog.cut(), qsizetype(32005));
    renderer.update(lines, cutLog);
    // More received bytes go after the cut, extending the unfinished row.
    cutLog.append("ijklmnopq", msecs + 5, false);
    wholeLog.append("ijklmnopq", msecs + 5, false);
    renderer.update(lines, cutLog);
    QTextDocument whole;
    ViewRenderer wholeRenderer;
    wholeRenderer.setOptions(options, 2);
    wholeRenderer.update(&whole, wholeLog);
    const QStringList want = whole.toPlainText().split(u'\n');
    const QStringList got = lines.text().split(u'\n');
    QCOMPARE(got.size(), want.size());
    QCOMPARE(got.mid(1998), want.mid(1998));
    // The echoed bytes keep their colour in the row drawn again.
    const qint64 row = lines.endLine() - 3;
    QCOMPARE(lines.lineText(row), want[want.size() - 3]);
    const QString styles = StylesOf(lines, row);
    const qsizetype bar = lines.lineText(row).indexOf(u'|');
    // The nine characters after the '|' follow the bytes in order: "ab" echoed, then "cd", the
    // line feed and "ef" received, then "gh" echoed.
    QCOMPARE(styles.mid(bar + 1, 9), QStringLiteral("EE-----EE"));
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this source file.
QTEST_MAIN(ConsoleLinesTest)
#include "tst_consolelines.moc"
