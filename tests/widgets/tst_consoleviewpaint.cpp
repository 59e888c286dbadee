#include "text/consolelines.h"
#include "widgets/consoleview.h"

#include <QImage>
#include <QScrollBar>
#include <QtTest>

// How the console draws part of itself (the rest covered by another window): what shows of
// it must look exactly as when all of it is drawn.
class ConsoleViewPaintTest : public QObject {
    Q_OBJECT
private slots:
    void partOfTheViewLooksAsTheWhole_data();
    void partOfTheViewLooksAsTheWhole();
    void colouredStretchesStandWhereTheRowPutsThem();
};

void ConsoleViewPaintTest::partOfTheViewLooksAsTheWhole_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("scrolled");

    // Widths that end inside a glyph, and a view scrolled to the right.
    QTest::newRow("one pixel") << 1 << 0;
    QTest::newRow("into the third column") << 17 << 0;
    QTest::newRow("a strip") << 97 << 0;
    QTest::newRow("most of it") << 433 << 0;
    QTest::newRow("a strip, scrolled") << 97 << 53;
}

void ConsoleViewPaintTest::partOfTheViewLooksAsTheWhole() {
    QFETCH(int, width);
    QFETCH(int, scrolled);

    ConsoleLines lines;
    QString text;
    for (int n = 0; n < 40; ++n) {
        text += QStringLiteral("W%1j|the_quick_brown_fox_jumps_over_the_lazy_dog;")
                    .arg(n, 4, 10, QLatin1Char('0')) +
                QStringLiteral("caf\u00e9 \u00bd \u00a4 |||||||||| WWWWWWWWWW jjjjjjjjjj %1 ")
                    .arg(n)
                    .repeated(3) +
                u'\n';
    }
    text += QStringLiteral("W\u20ac\u20ac\u20ac euro signs, a character past U+00FF, and more "
                           "text to be cut off at the right edge of the view\n");
    text += QStringLiteral("e\u0301 combined, \u4e2d\u6587 wide, and more text to be cut off at "
                           "the right edge of the view\n");
    text += QStringLiteral("\ttabbed\tline\twith\ttabs\tthat\tgoes\ton\tand\ton\tand\ton\n");
    lines.insert(text, QTextCharFormat());

    ConsoleView view;
    view.setLines(&lines);
    view.resize(500, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.horizontalScrollBar()->setValue(scrolled);
    QCOMPARE(view.horizontalScrollBar()->value(), scrolled);

    QWidget* viewport = view.viewport();
    const QImage whole = viewport->grab().toImage();
    const QRect part(0, 0, width, viewport->height());
    const QImage drawn = viewport->grab(part).toImage();
    QVERIFY(view.rowsPainted() > 0);
    QCOMPARE(drawn, whole.copy(part));
}

// A row drawn in stretches (one coloured, the rest after it) puts every character where the
// plain row puts it: the columns are the font's true pitch, not a rounded one.
void ConsoleViewPaintTest::colouredStretchesStandWhereTheRowPutsThem() {
    ConsoleLines lines;
    lines.insert(QString(30, u'.') + u'X' + QString(49, u'.') + u'X', QTextCharFormat());
    ConsoleView view;
    view.setLines(&lines);
    view.resize(900, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const auto inkOfLastX = [&] {
        const QImage image = view.viewport()->grab().toImage();
        const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
        // The dots are small; the last X is the last ink of the row.
        int last = -1;
        for (int x = image.width() - 1; x >= 0 && last < 0; --x) {
            for (int y = 0; y < image.height(); ++y) {
                if (image.pixel(x, y) != background) {
                    last = x;
                    break;
                }
            }
        }
        return last;
    };
    const int plain = inkOfLastX();
    QVERIFY(plain > 0);
    view.setDecorator([](qint64, const QString&, std::vector<LineDecoration>& decorations) {
        decorations.push_back({30, 1, QColor(Qt::red), QColor()});
    });
    const int coloured = inkOfLastX();
    QVERIFY2(std::abs(coloured - plain) <= 1,
             qPrintable(QStringLiteral("plain %1, coloured %2").arg(plain).arg(coloured)));
}

QTEST_MAIN(ConsoleViewPaintTest)
#include "tst_consoleviewpaint.moc"
