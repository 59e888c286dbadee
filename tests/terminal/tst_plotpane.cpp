// The plot beside a serial terminal's console, fed from a real pty pair made by socat:
// what it reads, its exports, its place beside the console and its kept settings.

#include "terminal/plotpane.h"
#include "terminal/serialterminalwindow.h"
#include "widgets/plotview.h"

#include "common/socatpty.h"
#include "terminal/terminalfixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <cmath>

namespace {

// The port number that COM7 in the record refers to. start() links it to the pty.
constexpr int kPort = 7;
const QString kRecord = QStringLiteral(
    "SERIAL|Plot|COM7|115200|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|-1|0");

// A serial terminal on a pty pair, its plot shown from the Options entry.
struct PlotRig {
    TerminalFixture f;
    SocatPty pty;
    SerialTerminalWindow* window = nullptr;
    QString key;

    // Links the fixture's port 7 to the pty's end, opens the terminal, and widens it so the pane
    // has room beside the console. It then turns the plot on and fails if no pane appears.
    bool start() {
        if (!pty.start() || !f.sandbox.linkPort(kPort, pty.portEnd()))
            return false;
        window = f.open<SerialTerminalWindow>(kRecord, &key);
        if (!window)
            return false;
        SubWindowOf(window)->resize(1300, 700);
        QAction* plot = PlotAction(window);
        if (!plot)
            return false;
        plot->trigger();
        return pane() != nullptr;
    }
    // Finds the plot entry by its object name among the window's extra actions, or returns null.
    static QAction* PlotAction(ConsoleWindow* window) {
        for (QAction* action : window->extraActions()) {
            if (action->objectName() == QLatin1String("actPlot"))
                return action;
        }
        return nullptr;
    }
    // Null while the plot is hidden.
    PlotPane* pane() const { return window->plotPane(); }
    // Needs a pane that is shown.
    const SampleStore& store() const { return pane()->store(); }
    // Sends `bytes` from the device side and waits until the plot holds `rows` rows.
    bool send(const QByteArray& bytes, qint64 rows) {
        for (qsizetype at = 0; at < bytes.size(); at += 512) {
            if (!pty.writeFar(bytes.mid(at, 512)))
                return false;
            QTest::qWait(1);
        }
        return QTest::qWaitFor([&] { return store().rowCount() >= rows; }, 5000) &&
               store().rowCount() == rows;
    }
};

// The legend entries' accessible names, in order.
QStringList LegendNames(const PlotView* view) {
    QStringList names;
    for (int c = 0; c < view->legendCount(); ++c)
        names.append(view->legendEntry(c)->accessibleName());
    return names;
}

// Joins one row's values with commas. A NaN, meaning no value, becomes empty, as in "4,,6.5".
QString Row(const SampleStore& store, qint64 row) {
    QStringList values;
    for (int c = 0; c < store.channelCount(); ++c) {
        const float v = store.value(c, row);
        values.append(std::isnan(v) ? QString() : QString::number(double(v)));
    }
    return values.join(u',');
}

// Frames AA 55 | u8 | i16le | sum8 of the payload.
QByteArray Frame(quint8 a, qint16 b, bool good = true) {
    // The i16 goes low byte first. For Frame(1, -300), -300 is 0xFED4, so the payload is 01 D4 FE
    // and the sum is 1 + 212 + 254 = 467, kept as 211.
    QByteArray payload;
    payload += char(a);
    payload += char(quint16(b) & 0xff);
    payload += char(quint16(b) >> 8);
    quint8 sum = 0;
    for (const char c : payload)
        sum = quint8(sum + quint8(c));
    // A bad frame carries the sum plus one.
    return QByteArray("\xAA\x55", 2) + payload + char(good ? sum : quint8(sum + 1));
}

// The declaration that matches Frame(): the same start bytes, a count byte, a little-endian level
// and an 8-bit sum.
FrameDeclaration TestFrames() {
    FrameDeclaration declaration;
    declaration.start = QByteArray("\xAA\x55", 2);
    QString why;
    ParseFrameFields(QStringLiteral("count:u8,level:i16le"), &declaration.fields, &why);
    declaration.checksum = FrameChecksum::Sum8;
    return declaration;
}

} // namespace

class PlotPaneTest : public QObject {
    Q_OBJECT
private slots:
    void frameFieldsText_data();
    void frameFieldsText();
    void extrasKeepWhatDiffers();
    void extrasPassOverBadValues_data();
    void extrasPassOverBadValues();
    void frameDialogReadsItsFields_data();
    void frameDialogReadsItsFields();
    void plotsWhatArrives_data();
    void plotsWhatArrives();
    void barDrivesTheView();
    void exportsCsvAndImage();
    void exportAsksBeforeReplacing_data();
    void exportAsksBeforeReplacing();
    void paneStandsBesideTheConsole();
    void settingsSurviveReopening();
};

void PlotPaneTest::frameFieldsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("written"); // read back as text
    // A multi-byte type without an order is written back as little-endian. u8 and i8 take no order
    // at all.
    QTest::newRow("types") << "u8,i16be,u16,f32le,f64be,i32,u32be,i8" << true
                           << "u8,i16be,u16le,f32le,f64be,i32le,u32be,i8";
    // Spaces are trimmed and a name is written back before its type.
    QTest::newRow("names and spaces") << " temp : f32be , u16le" << true << "temp:f32be,u16le";
    // Type names are read in any case and written in lower case.
    QTest::newRow("upper case") << "U16BE" << true << "u16be";
    QTest::newRow("empty") << "" << true << "";
    // One unknown type fails the whole list, and nothing is written back.
    QTest::newRow("unknown") << "u16le,u24" << false << "";
    // A single byte cannot take a byte order.
    QTest::newRow("byte with an order") << "u8be" << false << "";
}

void PlotPaneTest::frameFieldsText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, written);
    QList<FrameField> fields;
    QString why;
    QCOMPARE(ParseFrameFields(text, &fields, &why), valid);
    // A reason is given exactly when the text fails.
    QCOMPARE(why.isEmpty(), valid);
    QCOMPARE(FrameFieldsText(fields), written);
}

void PlotPaneTest::extrasKeepWhatDiffers() {
    QJsonObject json;
    AddPlotExtras(PlotPaneSettings(), json);
    QVERIFY(json.isEmpty()); // nothing for a terminal that keeps the defaults

    PlotPaneSettings settings;
    settings.shown = true;
    settings.input = PlotInput::Frames;
    settings.frame = TestFrames();
    settings.history = kMaxPlotHistory;
    // The second channel has only default values, the third a name with a comma and quotes, and a
    // scale of −1.
    settings.channels = {{QStringLiteral("temp"), QColor(Qt::red), false, 2.5},
                         {QStringLiteral("hum"), QColor(), true, 1.0},
                         {QStringLiteral("x,\"y\""), QColor(0x12, 0x34, 0x56), true, -1}};
    AddPlotExtras(settings, json);
    // A channel with nothing of its own is not written.
    QCOMPARE(json.value("plot").toObject().value("channels").toArray().size(), 2);
    // Round-trips through JSON text, as a saved file would.
    const PlotPaneSettings back =
        PlotExtrasFromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    QCOMPARE(back.shown, true);
    QCOMPARE(back.input, PlotInput::Frames);
    QCOMPARE(back.frame, TestFrames());
    QCOMPARE(back.history, kMaxPlotHistory);
    QCOMPARE(back.channels.size(), 2);
    QCOMPARE(back.channels[0], settings.channels[0]);
    // With the plain channel left out, the third channel comes back second.
    QCOMPARE(back.channels[1], settings.channels[2]);
}

void PlotPaneTest::extrasPassOverBadValues_data() {
    QTest::addColumn<QByteArray>("plot");
    QTest::addColumn<int>("input");
    QTest::addColumn<qint64>("history");
    QTest::addColumn<int>("channels");
    // A plot value that is not an object gives the defaults.
    QTest::newRow("no object") << QByteArray("[1]") << 0 << kDefaultPlotHistory << 0;
    // The unknown input falls back to 0, but the valid history next to it is kept.
    QTest::newRow("unknown input")
        << QByteArray(R"({"input":"morse","history":5000})") << 0 << qint64(5000) << 0;
    // 1e12 is past the history limit, so the default is used. "separated" reads as input 2.
    QTest::newRow("history too long")
        << QByteArray(R"({"input":"separated","history":1e12})") << 2 << kDefaultPlotHistory << 0;
    // A history that is not a number gives the default. "labelled" reads as input 1.
    QTest::newRow("history not a number")
        << QByteArray(R"({"input":"labelled","history":"many"})") << 1 << kDefaultPlotHistory << 0;
    // Only the entry with a name is kept. Its scale of 0 and its unreadable colour fall back to
    // 1.0 and no colour.
    QTest::newRow("channels of the wrong kind")
        << QByteArray(
               R"({"channels":[1,{"color":"#ff0000"},{"name":"a","scale":0,"color":"nope"}]})")
        << 0 << kDefaultPlotHistory << 1;
}

void PlotPaneTest::extrasPassOverBadValues() {
    QFETCH(QByteArray, plot);
    QFETCH(int, input);
    QFETCH(qint64, history);
    QFETCH(int, channels);
    // Each row's text is put under the "plot" key of an outer object.
    const QJsonObject json = QJsonDocument::fromJson("{\"plot\":" + plot + "}").object();
    const PlotPaneSettings settings = PlotExtrasFromJson(json);
    QCOMPARE(int(settings.input), input);
    QCOMPARE(settings.history, history);
    QCOMPARE(settings.channels.size(), channels);
    // Every kept channel carries the default look.
    for (const PlotChannelLook& look : settings.channels) {
        QCOMPARE(look.scale, 1.0);
        QVERIFY(!look.color.isValid());
    }
}

void PlotPaneTest::frameDialogReadsItsFields_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("fields");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("startBytes");
    // The start bytes are read as hex, with or without spaces.
    QTest::newRow("spaced hex") << "aa 55"
                                << "u8,i16le" << true << QByteArray("\xAA\x55", 2);
    QTest::newRow("packed hex") << "A55A01"
                                << "f32be" << true << QByteArray("\xA5\x5A\x01", 3);
    // An odd count of digits, a non-hex digit or an empty start is refused.
    QTest::newRow("odd digits") << "AA5"
                                << "u8" << false << QByteArray();
    QTest::newRow("not hex") << "ZZ"
                             << "u8" << false << QByteArray();
    QTest::newRow("no start") << ""
                              << "u8" << false << QByteArray();
    // The start is still read when only the fields fail.
    QTest::newRow("no fields") << "AA"
                               << "" << false << QByteArray("\xAA", 1);
    QTest::newRow("bad field") << "AA"
                               << "u8,q3" << false << QByteArray("\xAA", 1);
}

void PlotPaneTest::frameDialogReadsItsFields() {
    QFETCH(QString, start);
    QFETCH(QString, fields);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, startBytes);
    // Starts from an empty declaration so only the typed text counts.
    FrameDeclarationDialog dialog(FrameDeclaration{});
    dialog.findChild<QLineEdit*>(QStringLiteral("txtFrameStart"))->setText(start);
    dialog.findChild<QLineEdit*>(QStringLiteral("txtFrameFields"))->setText(fields);
    QString why;
    // Reads the fields without closing the dialog.
    const FrameDeclaration read = dialog.declaration(&why);
    QCOMPARE(why.isEmpty(), accepted);
    QCOMPARE(read.start, startBytes);
    // OK keeps the dialog open, with the reason, while the fields cannot be read.
    dialog.show();
    dialog.accept();
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.isVisible(), !accepted);
    // The label shows the same reason, empty when accepted.
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblFrameProblem"))->text(), why);
}

void PlotPaneTest::plotsWhatArrives_data() {
    QTest::addColumn<int>("input");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("lastRow");
    QTest::addColumn<QString>("problems");

    QByteArray labelled;
    // The last line, i = 199, carries temp 20 + 199 % 5 = 24 and hum 199, hence "24,199".
    for (int i = 0; i < 200; ++i)
        labelled +=
            "temp:" + QByteArray::number(20 + i % 5) + " hum:" + QByteArray::number(i) + "\r\n";
    QTest::newRow("label:value") << int(PlotInput::Automatic) << labelled << qint64(200)
                                 << QStringList{"temp", "hum"} << "24,199"
                                 << "";
    QTest::newRow("csv with a header")
        << int(PlotInput::Automatic) << QByteArray("boot\r\nx,y z,w\r\n1,2,3\r\n4,,6.5\r\n")
        << qint64(2) << QStringList{"x", "y z", "w"} << "4,,6.5"
        << "1 line skipped";
    // "noise" and "a:1" are skipped. The remaining three rows give channels named "1" and "2".
    QTest::newRow("separated, lines skipped")
        << int(PlotInput::Separated) << QByteArray("1 2\nnoise\n3 4\na:1\n5 6\n") << qint64(3)
        << QStringList{"1", "2"} << "5,6"
        << "2 lines skipped";
    // With label:value chosen, "1,2" is skipped.
    QTest::newRow("label:value chosen") << int(PlotInput::Labelled) << QByteArray("1,2\r\nv:7\r\n")
                                        << qint64(1) << QStringList{"v"} << "7"
                                        << "1 line skipped";
    // Junk between frames is passed over. The two frames with a bad sum are counted, leaving three
    // good rows.
    const QByteArray frames = Frame(1, -300) + "junk" + Frame(2, 5, false) + Frame(3, 700) +
                              Frame(4, 1, false) + Frame(5, 32767);
    QTest::newRow("frames, bad checksums") << int(PlotInput::Frames) << frames << qint64(3)
                                           << QStringList{"count", "level"} << "5,32767"
                                           << "2 bad frames";
}

void PlotPaneTest::plotsWhatArrives() {
    QFETCH(int, input);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, rows);
    QFETCH(QStringList, names);
    QFETCH(QString, lastRow);
    QFETCH(QString, problems);
    PlotRig rig;
    QVERIFY(rig.start());
    // The declaration is set before Frames is chosen.
    if (PlotInput(input) == PlotInput::Frames)
        rig.pane()->setFrameDeclaration(TestFrames());
    // Chosen as a user does, from the format list.
    auto* format = rig.pane()->findChild<QComboBox*>(QStringLiteral("cmbPlotFormat"));
    QVERIFY(format);
    // setCurrentIndex alone does not emit activated(), which fires only for the user, so the test
    // emits it as a user's choice would.
    format->setCurrentIndex(input);
    emit format->activated(input);
    QCOMPARE(rig.pane()->input(), PlotInput(input));

    QVERIFY(rig.send(bytes, rows));
    QCOMPARE(rig.store().channelNames(), names);
    QCOMPARE(Row(rig.store(), rig.store().endRow() - 1), lastRow);
    // The legend names the channels (their accessible names), the channels' list too.
    QTRY_COMPARE(LegendNames(rig.pane()->view()), names);
    auto* table = rig.pane()->findChild<QTableWidget*>(QStringLiteral("tblPlotChannels"));
    QTRY_COMPARE(table->rowCount(), int(names.size()));
    QTRY_COMPARE(rig.pane()->problemText(), problems);
    // The console shows the same bytes as ever.
    QVERIFY(WaitForRefresh(rig.window));
    QCOMPARE(rig.window->rawLog().bytes(), bytes);
}

void PlotPaneTest::barDrivesTheView() {
    PlotRig rig;
    QVERIFY(rig.start());
    QByteArray lines;
    // x runs 0..19 and y runs 0..6, over and over.
    for (int i = 0; i < 300; ++i)
        lines += "x:" + QByteArray::number(i % 20) + " y:" + QByteArray::number(i % 7) + "\n";
    QVERIFY(rig.send(lines, 300));
    PlotPane* pane = rig.pane();
    PlotView* view = pane->view();
    auto button = [pane](const char* name) {
        return pane->findChild<QPushButton*>(QLatin1String(name));
    };
    auto list = [pane](const char* name) {
        return pane->findChild<QComboBox*>(QLatin1String(name));
    };
    // The trigger list fills once both channels are known.
    QTRY_COMPARE(list("cmbPlotTriggerChannel")->count(), 2);

    // Pause and space in the view are one state.
    button("btnPlotPause")->click();
    QVERIFY(view->isPaused());
    QTest::keyClick(view, Qt::Key_Space);
    QVERIFY(!view->isPaused());
    QVERIFY(!button("btnPlotPause")->isChecked());

    // XY with the channels chosen.
    list("cmbPlotXChannel")->setCurrentIndex(1);
    emit list("cmbPlotXChannel")->activated(1);
    list("cmbPlotYChannel")->setCurrentIndex(0);
    emit list("cmbPlotYChannel")->activated(0);
    button("btnPlotXY")->click();
    QVERIFY(view->isXY());
    // Rendered once before the range is read.
    view->toImage(view->size());
    // y is channel x (0 .. 19), against channel y.
    QVERIFY(view->valueLow() < 0 && view->valueHigh() > 19 && view->valueHigh() < 21);
    button("btnPlotXY")->click();
    QVERIFY(!view->isXY());

    // The trigger on y at the level typed, falling.
    list("cmbPlotTriggerChannel")->setCurrentIndex(1);
    list("cmbPlotTriggerEdge")->setCurrentIndex(1);
    auto* level = pane->findChild<QLineEdit*>(QStringLiteral("txtPlotTriggerLevel"));
    level->setText(QStringLiteral("3.5"));
    button("btnPlotTrigger")->click();
    QVERIFY(view->triggerOn());
    // A sweep of 10 rows.
    view->setSpan(10);
    view->toImage(view->size());
    // y runs 0..6 over and over: it falls through 3.5 where it starts again, every 7 rows; the
    // sweep shown is the last that is whole (287 .. 296 of the 300 rows).
    QCOMPARE(view->triggerRow(), qint64(287));

    // Clear drops the rows; the channels stay and new rows come in.
    button("btnPlotClear")->click();
    QCOMPARE(rig.store().rowCount(), qint64(0));
    QCOMPARE(rig.store().channelCount(), 2);
    // The kept channels take new rows.
    QVERIFY(rig.send("x:1 y:2\n", 1));
}

// A file that is there is replaced only when the user says so.
void PlotPaneTest::exportAsksBeforeReplacing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("replace");
    // Each row says whether the user agrees to replace the file.
    QTest::newRow("CSV kept") << "btnPlotExportCsv" << "plot.csv" << false;
    QTest::newRow("CSV replaced") << "btnPlotExportCsv" << "plot.csv" << true;
    QTest::newRow("image kept") << "btnPlotExportImage" << "plot.png" << false;
}

void PlotPaneTest::exportAsksBeforeReplacing() {
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(bool, replace);
    PlotRig rig;
    QVERIFY(rig.start());
    // The header and one row.
    QVERIFY(rig.send("a,b\r\n1,2\r\n", 1));
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the user's own");
    }
    // The file dialog answers with the path. The yes/no prompt gives this row's answer.
    rig.f.prompts.fileAnswers = {path};
    rig.f.prompts.yesNoAnswers = {replace};
    rig.pane()->findChild<QPushButton*>(button)->click();
    // The only prompt is the question whether to replace the file.
    QCOMPARE(rig.f.prompts.shown.size(), 1);
    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    QCOMPARE(now.readAll() == "the user's own", !replace);
}

void PlotPaneTest::exportsCsvAndImage() {
    PlotRig rig;
    QVERIFY(rig.start());
    // b is half of a, so the CSV values can be checked row by row.
    QByteArray lines = "a,b\r\n";
    for (int i = 0; i < 100; ++i)
        lines += QByteArray::number(i) + "," + QByteArray::number(i * 0.5) + "\r\n";
    QVERIFY(rig.send(lines, 100));
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("plot.csv"));
    const QString pngPath = dir.filePath(QStringLiteral("plot.png"));
    // Answered in order: first the CSV export, then the image.
    rig.f.prompts.fileAnswers = {csvPath, pngPath};
    rig.pane()->findChild<QPushButton*>(QStringLiteral("btnPlotExportCsv"))->click();
    rig.pane()->findChild<QPushButton*>(QStringLiteral("btnPlotExportImage"))->click();
    // Neither file exists yet, so nothing is asked.
    QCOMPARE(rig.f.prompts.shown.size(), 0);

    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> read = csv.readAll().split('\n');
    QCOMPARE(read.size(), 102); // the header, 100 rows and the empty end
    // Row number and time come before the channels.
    QCOMPARE(read[0], QByteArray("row,time_ms,a,b"));
    for (int i = 0; i < 100; ++i) {
        const QList<QByteArray> fields = read[i + 1].split(',');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[2].toDouble(), double(i));
        QCOMPARE(fields[3].toDouble(), i * 0.5);
    }

    QImage image;
    QVERIFY(image.load(pngPath, "PNG"));
    // The image is exactly the size of the view.
    QCOMPARE(image.size(), rig.pane()->view()->size());
    // Counts pixels of exactly channel 0's colour. More than 50 shows its line was drawn.
    int drawn = 0;
    const QColor a = rig.pane()->view()->channelColor(0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixelColor(x, y) == a;
    }
    QVERIFY(drawn > 50);

    // SVG: a document with the axes' labels, a path per channel in its colour and the legend.
    const QString svgPath = dir.filePath(QStringLiteral("plot.svg"));
    QString why;
    // Called directly with an .svg name, and the file must parse as XML below.
    QVERIFY2(rig.pane()->exportImage(svgPath, &why), qPrintable(why));
    QFile svg(svgPath);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    QStringList texts;
    QStringList strokes;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("text"))
            texts.append(xml.readElementText());
        else if (xml.name() == QLatin1String("path"))
            strokes.append(xml.attributes().value("stroke").toString());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(texts.contains(QStringLiteral("a")) && texts.contains(QStringLiteral("b")));
    QVERIFY(texts.contains(QStringLiteral("40"))); // a value and a row
    QVERIFY(strokes.contains(rig.pane()->view()->channelColor(0).name()));
    QVERIFY(strokes.contains(rig.pane()->view()->channelColor(1).name()));

    // A file that cannot be written is said.
    rig.f.prompts.fileAnswers = {dir.filePath(QStringLiteral("none/plot.csv"))};
    rig.pane()->findChild<QPushButton*>(QStringLiteral("btnPlotExportCsv"))->click();
    // The single prompt reports the failed write.
    QCOMPARE(rig.f.prompts.shown.size(), 1);
}

void PlotPaneTest::paneStandsBesideTheConsole() {
    PlotRig rig;
    // Built by hand so the plot starts hidden.
    QVERIFY(rig.pty.start() && rig.f.sandbox.linkPort(kPort, rig.pty.portEnd()));
    rig.window = rig.f.open<SerialTerminalWindow>(kRecord, &rig.key);
    QVERIFY(rig.window);
    SubWindowOf(rig.window)->resize(1300, 700);
    // Lets the layout settle before the console's size is taken.
    QApplication::processEvents();
    // Not shown: no pane, nothing fed.
    QVERIFY(!rig.window->plotPane());
    QAction* plot = PlotRig::PlotAction(rig.window);
    QVERIFY(plot && plot->isCheckable() && !plot->isChecked());
    QCOMPARE(plot->text(), QStringLiteral("Plot"));
    // The console's place with no plot.
    const QRect alone = rig.window->view()->geometry();

    plot->trigger();
    QVERIFY(rig.window->plotPane());
    const QRect pane = rig.window->plotPane()->geometry();
    const QRect console = rig.window->view()->geometry();
    QVERIFY(rig.window->plotPane()->isVisible());
    // The console keeps its top-left corner and height but narrows. The pane starts right after
    // it, ends where the console used to, and shares its top and height.
    QCOMPARE(console.topLeft(), alone.topLeft());
    QCOMPARE(console.height(), alone.height());
    QVERIFY(console.width() < alone.width());
    QCOMPARE(pane.left(), console.right() + 1);
    QCOMPARE(pane.right(), alone.right());
    QCOMPARE(pane.top(), console.top());
    QCOMPARE(pane.height(), console.height());

    // The send line spans both; the console keeps its rules beside the pane.
    rig.window->setSendLineShown(true);
    // The pane ends at the same bottom as the console.
    QCOMPARE(rig.window->plotPane()->geometry().bottom(), rig.window->view()->geometry().bottom());

    // Hiding removes the pane altogether.
    plot->trigger();
    QVERIFY(!rig.window->plotPane());
    rig.window->setSendLineShown(false);
    // The console gets its exact former place back.
    QCOMPARE(rig.window->view()->geometry(), alone);
}

void PlotPaneTest::settingsSurviveReopening() {
    PlotRig rig;
    QVERIFY(rig.start());
    rig.pane()->setInput(PlotInput::Separated);
    rig.pane()->setFrameDeclaration(TestFrames());
    // The history takes effect on the store at once.
    rig.pane()->findChild<QSpinBox*>(QStringLiteral("spnPlotHistory"))->setValue(2500000);
    QCOMPARE(rig.store().capacity(), qint64(2500000));
    // The header p,q,r gives three channels.
    QVERIFY(rig.send("p,q,r\n1,2,3\n", 1));
    // q hidden from its legend entry, r's scale typed into the channels' list.
    QTRY_COMPARE(rig.pane()->view()->legendCount(), 3);
    // Clicking legend entry 1 hides q, and the table's box in column 2 follows.
    rig.pane()->view()->legendEntry(1)->click();
    auto* table = rig.pane()->findChild<QTableWidget*>(QStringLiteral("tblPlotChannels"));
    QTRY_COMPARE(table->rowCount(), 3);
    QCOMPARE(table->item(1, 2)->checkState(), Qt::Unchecked);
    // Column 3 holds the scale, and text typed there reaches the view.
    table->item(2, 3)->setText(QStringLiteral("0.5"));
    QCOMPARE(rig.pane()->view()->channelScale(2), 0.5);
    const PlotPaneSettings before = rig.pane()->settings();

    // Closing all windows stores the plot settings with the record.
    rig.f.main->mdiArea()->closeAllSubWindows();
    QApplication::processEvents();
    // Reopened by its key, the plot is shown again because shown was kept.
    rig.f.main->openTerminal(rig.key);
    auto* again = qobject_cast<SerialTerminalWindow*>(rig.f.main->terminalWindowByTag(rig.key));
    QVERIFY(again);
    QVERIFY(again->plotPane());
    QVERIFY(PlotRig::PlotAction(again)->isChecked());
    const PlotPaneSettings after = again->plotPane()->settings();
    QCOMPARE(after.input, PlotInput::Separated);
    QCOMPARE(after.frame, TestFrames());
    QCOMPARE(after.history, qint64(2500000));
    QCOMPARE(after.channels, before.channels);
    QCOMPARE(again->plotPane()->store().capacity(), qint64(2500000));
    // The looks come back as the channels do.
    rig.window = again;
    QVERIFY(rig.send("p,q,r\n4,5,6\n", 1));
    QTRY_COMPARE(again->plotPane()->view()->legendCount(), 3);
    // The kept looks apply once the channels arrive again.
    QVERIFY(!again->plotPane()->view()->channelVisible(1));
    QVERIFY(!again->plotPane()->view()->legendEntry(1)->isChecked());
    QCOMPARE(again->plotPane()->view()->channelScale(2), 0.5);

    // Hidden, then shown again: still kept; hidden is kept as such.
    PlotRig::PlotAction(again)->trigger();
    QVERIFY(!again->plotPane());
    PlotRig::PlotAction(again)->trigger();
    QCOMPARE(again->plotPane()->settings().channels, before.channels);
    // Left hidden when closed, the plot stays hidden after reopening.
    PlotRig::PlotAction(again)->trigger();
    rig.f.main->mdiArea()->closeAllSubWindows();
    QApplication::processEvents();
    rig.f.main->openTerminal(rig.key);
    again = qobject_cast<SerialTerminalWindow*>(rig.f.main->terminalWindowByTag(rig.key));
    QVERIFY(again && !again->plotPane());
}

QTEST_MAIN(PlotPaneTest)
#include "tst_plotpane.moc"
