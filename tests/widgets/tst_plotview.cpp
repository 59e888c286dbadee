// The plot view drawing a sample store: legend, what is in view (zoom, pan, pause, trigger),
// the cursor, XY, and the frame rate.

#include "plot/samplestore.h"
#include "widgets/plotview.h"

#include <QCheckBox>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

// A shown view over a store of named channels.
struct ViewRig {
    SampleStore store;
    PlotView view;

    explicit ViewRig(const QStringList& names) {
        for (const QString& name : names)
            store.addChannel(name);
        view.setStore(&store);
        view.resize(800, 400);
        view.show();
    }
    void append(qint64 rows, const std::function<double(qint64, int)>& value) {
        std::vector<double> row(size_t(store.channelCount()));
        for (qint64 i = 0; i < rows; ++i) {
            const qint64 at = store.endRow();
            for (int c = 0; c < store.channelCount(); ++c)
                row[size_t(c)] = value(at, c);
            store.appendRow(1000 + at, row.data(), int(row.size()));
        }
        view.storeChanged();
    }
    // Draws now, as the next frame would.
    QImage draw() { return view.toImage(view.size()); }
};

// Pixels of `color` in `image`.
int CountColor(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == color;
    }
    return count;
}

} // namespace

class PlotViewTest : public QObject {
    Q_OBJECT
private slots:
    void axisTicks_data();
    void axisTicks();
    void legendNamesAndHidesChannels_data();
    void legendNamesAndHidesChannels();
    void valuesFitTheView();
    void keysZoomAndPan_data();
    void keysZoomAndPan();
    void wheelZooms();
    void pauseHoldsTheView();
    void triggerHoldsTheSweep_data();
    void triggerHoldsTheSweep();
    void cursorReadsValues();
    void arrivalTimeSpacesTheRows();
    void xyDrawsChannelAgainstChannel();
    void redrawsAtMostSixtyTimesASecond();
};

void PlotViewTest::axisTicks_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("most");
    QTest::addColumn<QList<double>>("ticks");
    QTest::newRow("unit") << 0.0 << 1.0 << 6 << QList<double>{0, 0.2, 0.4, 0.6, 0.8, 1.0};
    QTest::newRow("across zero") << -3.0 << 7.0 << 6 << QList<double>{-2, 0, 2, 4, 6};
    QTest::newRow("fives") << 0.0 << 23.0 << 5 << QList<double>{0, 5, 10, 15, 20};
    QTest::newRow("large") << 1e6 << 3e6 << 3 << QList<double>{1e6, 2e6, 3e6};
    QTest::newRow("empty") << 1.0 << 1.0 << 5 << QList<double>{};
    QTest::newRow("not finite") << 0.0 << qInf() << 5 << QList<double>{};
}

void PlotViewTest::axisTicks() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, most);
    QFETCH(QList<double>, ticks);
    const QList<double> got = PlotAxisTicks(low, high, most);
    QCOMPARE(got.size(), ticks.size());
    for (int i = 0; i < got.size(); ++i)
        QVERIFY2(std::abs(got[i] - ticks[i]) <= 1e-9 * std::max(1.0, std::abs(ticks[i])),
                 qPrintable(QString::number(got[i])));
}

void PlotViewTest::legendNamesAndHidesChannels_data() {
    QTest::addColumn<qint64>("rows");
    // Fewer rows than pixels (joined lines) and many more (a run of pixels per column).
    QTest::newRow("sparse") << qint64(500);
    QTest::newRow("dense") << qint64(200000);
}

void PlotViewTest::legendNamesAndHidesChannels() {
    QFETCH(qint64, rows);
    ViewRig rig({QStringLiteral("temp"), QStringLiteral("hum")});
    rig.append(rows, [rows](qint64 r, int c) {
        const double a = double(r) * 60 / double(rows);
        return c == 0 ? std::sin(a) : 3 + std::cos(a);
    });
    QTRY_COMPARE(rig.view.legendCount(), 2);
    QCOMPARE(rig.view.legendEntry(0)->accessibleName(), QStringLiteral("temp"));
    QCOMPARE(rig.view.legendEntry(1)->accessibleName(), QStringLiteral("hum"));
    QVERIFY(rig.view.legendEntry(1)->isVisible());
    const QColor humColor = rig.view.channelColor(1);
    const QImage shown = rig.draw();
    const QRect area = rig.view.plotArea().toAlignedRect();
    QVERIFY(CountColor(shown.copy(area), humColor) > 100);
    // Each channel is one unbroken trace: its colour in every pixel column.
    for (const int c : {0, 1}) {
        for (int x = area.left() + 2; x < area.right() - 2; ++x) {
            bool found = false;
            for (int y = area.top(); y <= area.bottom() && !found; ++y)
                found = shown.pixelColor(x, y) == rig.view.channelColor(c);
            QVERIFY2(found, qPrintable(QStringLiteral("channel %1, column %2").arg(c).arg(x)));
        }
    }

    QSignalSpy toggled(&rig.view, &PlotView::channelVisibilityChanged);
    QTest::mouseClick(rig.view.legendEntry(1), Qt::LeftButton, {},
                      QPoint(4, rig.view.legendEntry(1)->height() / 2));
    QVERIFY(!rig.view.channelVisible(1));
    QCOMPARE(toggled.size(), 1);
    // Hidden: none of its colour drawn, the other channel still there.
    const QImage hidden = rig.draw();
    QCOMPARE(CountColor(hidden, humColor), 0);
    QVERIFY(CountColor(hidden.copy(area), rig.view.channelColor(0)) > 100);

    // A channel added later gets an entry at the next frame.
    rig.store.addChannel(QStringLiteral("volt"));
    rig.append(10, [](qint64, int) { return 1.0; });
    QTRY_COMPARE(rig.view.legendCount(), 3);
    QCOMPARE(rig.view.legendEntry(2)->accessibleName(), QStringLiteral("volt"));
}

void PlotViewTest::valuesFitTheView() {
    ViewRig rig({QStringLiteral("a"), QStringLiteral("b")});
    rig.append(1000, [](qint64 r, int c) { return c == 0 ? 10 + (r % 100) / 10.0 : -5.0; });
    rig.draw();
    QVERIFY(rig.view.isAutoscaled());
    // -5 .. 19.9, with a small margin either side.
    QVERIFY(rig.view.valueLow() < -5 && rig.view.valueLow() > -7);
    QVERIFY(rig.view.valueHigh() > 19.9 && rig.view.valueHigh() < 22);
    // A channel's scale counts; a hidden channel does not.
    rig.view.setChannelScale(0, 2.0);
    rig.view.setChannelVisible(1, false);
    rig.draw();
    QVERIFY(rig.view.valueLow() < 20 && rig.view.valueLow() > 18);
    QVERIFY(rig.view.valueHigh() > 39.8 && rig.view.valueHigh() < 42);
    // Ctrl+wheel sets the values by hand; Home fits them again.
    rig.view.zoomValues(0.5);
    rig.draw();
    QVERIFY(!rig.view.isAutoscaled());
    const double range = rig.view.valueHigh() - rig.view.valueLow();
    rig.append(10, [](qint64, int) { return 1000.0; });
    rig.draw();
    QCOMPARE(rig.view.valueHigh() - rig.view.valueLow(), range);
    QTest::keyClick(&rig.view, Qt::Key_Home);
    rig.draw();
    QVERIFY(rig.view.valueHigh() > 2000);
}

void PlotViewTest::keysZoomAndPan_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");
    // 1,000 rows held: + halves the rows in view at the newest, - doubles them, the arrows
    // move by a tenth, Home shows them all again.
    QTest::newRow("all") << "" << qint64(0) << qint64(1000);
    QTest::newRow("zoom in") << "+" << qint64(500) << qint64(1000);
    QTest::newRow("zoom in twice") << "++" << qint64(750) << qint64(1000);
    QTest::newRow("in and out") << "+-" << qint64(0) << qint64(1000);
    QTest::newRow("pan back") << "+<" << qint64(450) << qint64(950);
    QTest::newRow("pan back and forth") << "+<<>" << qint64(450) << qint64(950);
    QTest::newRow("pan at the start stops") << "+<<<<<<<<<<<<" << qint64(0) << qint64(500);
    QTest::newRow("pan past the end follows") << "+<>>>" << qint64(500) << qint64(1000);
    QTest::newRow("home") << "++<<h" << qint64(0) << qint64(1000);
}

void PlotViewTest::keysZoomAndPan() {
    QFETCH(QString, keys);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    ViewRig rig({QStringLiteral("a")});
    rig.append(1000, [](qint64 r, int) { return double(r); });
    rig.draw();
    for (const QChar key : keys) {
        const Qt::Key code = key == u'+'   ? Qt::Key_Plus
                             : key == u'-' ? Qt::Key_Minus
                             : key == u'<' ? Qt::Key_Left
                             : key == u'>' ? Qt::Key_Right
                                           : Qt::Key_Home;
        QTest::keyClick(&rig.view, code);
        rig.draw();
    }
    QCOMPARE(rig.view.viewFirst(), first);
    QCOMPARE(rig.view.viewEnd(), end);
    // Following the newest rows (or not) goes on as rows come.
    rig.append(100, [](qint64 r, int) { return double(r); });
    rig.draw();
    const bool follows = end == 1000;
    QCOMPARE(rig.view.viewEnd(), follows ? qint64(1100) : end);
}

void PlotViewTest::wheelZooms() {
    ViewRig rig({QStringLiteral("a")});
    rig.append(1000, [](qint64 r, int) { return double(r % 50); });
    rig.draw();
    // The wheel over the left edge of the plot zooms in around the oldest rows.
    const QPoint left(70, 200);
    QWheelEvent in(left, rig.view.mapToGlobal(left), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&rig.view, &in);
    rig.draw();
    QVERIFY2(rig.view.viewFirst() < 20, qPrintable(QString::number(rig.view.viewFirst())));
    QVERIFY(rig.view.viewEnd() - rig.view.viewFirst() == 800);
    // Ctrl+wheel zooms the values, not the rows.
    const double range = rig.view.valueHigh() - rig.view.valueLow();
    QWheelEvent values(left, rig.view.mapToGlobal(left), QPoint(), QPoint(0, 120), Qt::NoButton,
                       Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&rig.view, &values);
    rig.draw();
    QVERIFY(rig.view.viewEnd() - rig.view.viewFirst() == 800);
    QVERIFY(std::abs((rig.view.valueHigh() - rig.view.valueLow()) - range * 0.8) < 1e-6 * range);
    // The right arrow moves a tenth of the rows in view; dragging to the right shows older rows.
    const qint64 first = rig.view.viewFirst();
    for (int i = 0; i < 2; ++i) {
        QTest::keyClick(&rig.view, Qt::Key_Right);
        rig.draw();
    }
    QCOMPARE(rig.view.viewFirst(), first + 160);
    QTest::mousePress(&rig.view, Qt::LeftButton, {}, QPoint(300, 200));
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 200), rig.view.mapToGlobal(QPointF(400, 200)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&rig.view, &move);
    QTest::mouseRelease(&rig.view, Qt::LeftButton, {}, QPoint(400, 200));
    rig.draw();
    QVERIFY(rig.view.viewFirst() < first + 160 - 90);
    QCOMPARE(rig.view.viewEnd() - rig.view.viewFirst(), qint64(800));
}

void PlotViewTest::pauseHoldsTheView() {
    ViewRig rig({QStringLiteral("a")});
    rig.append(300, [](qint64 r, int) { return double(r); });
    rig.draw();
    QSignalSpy paused(&rig.view, &PlotView::pausedChanged);
    QTest::keyClick(&rig.view, Qt::Key_Space);
    QVERIFY(rig.view.isPaused());
    QCOMPARE(paused.size(), 1);
    rig.append(200, [](qint64 r, int) { return double(r); });
    rig.draw();
    QCOMPARE(rig.view.viewEnd(), qint64(300));
    QTest::keyClick(&rig.view, Qt::Key_Space);
    QVERIFY(!rig.view.isPaused());
    rig.draw();
    QCOMPARE(rig.view.viewEnd(), qint64(500));
}

void PlotViewTest::triggerHoldsTheSweep_data() {
    QTest::addColumn<bool>("rising");
    QTest::newRow("rising") << true;
    QTest::newRow("falling") << false;
}

void PlotViewTest::triggerHoldsTheSweep() {
    QFETCH(bool, rising);
    ViewRig rig({QStringLiteral("noise"), QStringLiteral("signal")});
    const double low = rising ? 0 : 10;
    const double high = rising ? 10 : 0;
    // Flat, an edge at row 100 through 5, flat again: the sweep of 50 rows starts there.
    rig.view.setSpan(50);
    rig.view.setTrigger(true, 1, 5, rising ? TriggerEdge::Rising : TriggerEdge::Falling);
    rig.append(100, [&](qint64 r, int c) { return c == 0 ? double(r % 7) : low; });
    rig.draw();
    QCOMPARE(rig.view.triggerRow(), qint64(-1));
    rig.append(20, [&](qint64, int c) { return c == 0 ? 3.0 : high; });
    rig.draw();
    // Its sweep is not whole yet.
    QCOMPARE(rig.view.triggerRow(), qint64(-1));
    rig.append(200, [&](qint64, int c) { return c == 0 ? 3.0 : high; });
    rig.draw();
    QCOMPARE(rig.view.triggerRow(), qint64(100));
    QCOMPARE(rig.view.viewFirst(), qint64(100));
    QCOMPARE(rig.view.viewEnd(), qint64(150));
    // Back the wrong way through the level, and rows near it on the same side: the sweep holds.
    const double near = rising ? 4.0 : 6.0;
    rig.append(30, [&](qint64, int c) { return c == 0 ? 3.0 : low; });
    rig.append(1000, [&](qint64 r, int c) { return c == 0 ? 3.0 : (r < 400 ? low : near); });
    rig.draw();
    QCOMPARE(rig.view.viewFirst(), qint64(100));
    QCOMPARE(rig.view.viewEnd(), qint64(150));
    // The next edge with a whole sweep takes over.
    rig.append(60, [&](qint64, int c) { return c == 0 ? 3.0 : high; });
    rig.draw();
    QCOMPARE(rig.view.triggerRow(), qint64(1350));
    QCOMPARE(rig.view.viewFirst(), qint64(1350));
    QCOMPARE(rig.view.viewEnd(), qint64(1400));
}

void PlotViewTest::cursorReadsValues() {
    ViewRig rig({QStringLiteral("temp"), QStringLiteral("hum")});
    rig.append(1000, [](qint64 r, int c) { return c == 0 ? double(r) : -1.5; });
    rig.draw();
    QVERIFY(rig.view.cursorText().isEmpty());
    const QRect area = rig.view.rect().adjusted(64, 40, -10, -22);
    QTest::mouseMove(&rig.view, area.center());
    QTRY_VERIFY(!rig.view.cursorText().isEmpty());
    const QString text = rig.view.cursorText();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^row (\\d+), temp (\\d+), hum -1.5$")).match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QCOMPARE(match.captured(1), match.captured(2)); // the value of the row under the mouse
    QVERIFY(std::abs(match.captured(1).toInt() - 500) < 30);
}

void PlotViewTest::arrivalTimeSpacesTheRows() {
    ViewRig rig({QStringLiteral("a")});
    // 100 rows a millisecond apart, nothing for 900 ms, 100 more: by sample the trace runs
    // across the middle, by arrival time the middle stays empty.
    const qint64 start = QDateTime(QDate(2026, 1, 2), QTime(10, 0)).toMSecsSinceEpoch();
    for (int i = 0; i < 200; ++i) {
        const double value = i % 10;
        rig.store.appendRow(start + (i < 100 ? i : 900 + i), &value, 1);
    }
    const QColor color = rig.view.channelColor(0);
    auto drawnAt = [&](double fraction) {
        const QImage image = rig.draw();
        const QRect area = rig.view.plotArea().toAlignedRect();
        const int x = area.left() + int(fraction * area.width());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (image.pixelColor(x, y) == color)
                return true;
        }
        return false;
    };
    QVERIFY(drawnAt(0.5));
    rig.view.setTimeAxis(PlotView::TimeAxis::ArrivalTime);
    QVERIFY(!drawnAt(0.5));
    QVERIFY(drawnAt(0.02));
    QVERIFY(drawnAt(0.98));
    // The cursor reads the time of the row under it.
    const QRect area = rig.view.plotArea().toAlignedRect();
    QTest::mouseMove(&rig.view, QPoint(area.left() + int(0.96 * area.width()), area.center().y()));
    QTRY_VERIFY(rig.view.cursorText().startsWith(QStringLiteral("10:00:01.0")));
}

void PlotViewTest::xyDrawsChannelAgainstChannel() {
    ViewRig rig({QStringLiteral("x"), QStringLiteral("y")});
    rig.append(2000, [](qint64 r, int c) {
        const double a = r * 2 * M_PI / 1000;
        return c == 0 ? 100 + 3 * std::cos(a) : std::sin(a);
    });
    rig.view.setXY(true, 0, 1);
    const QImage image = rig.draw();
    QVERIFY(rig.view.isXY());
    QVERIFY(rig.view.valueLow() < -1 && rig.view.valueLow() > -1.2);
    QVERIFY(rig.view.valueHigh() > 1 && rig.view.valueHigh() < 1.2);
    // A circle: the y channel's colour drawn, nothing in the middle of it.
    QVERIFY(CountColor(image, rig.view.channelColor(1)) > 200);
    const QRect area = rig.view.rect().adjusted(64, 40, -10, -22);
    QVERIFY(image.pixelColor(area.center()) != rig.view.channelColor(1));
}

void PlotViewTest::redrawsAtMostSixtyTimesASecond() {
    ViewRig rig({QStringLiteral("a")});
    QTest::qWait(50);
    const qint64 before = rig.view.framesDrawn();
    QElapsedTimer timer;
    timer.start();
    // A sample at a time, as fast as they come, for half a second.
    while (timer.elapsed() < 500) {
        rig.append(1, [](qint64 r, int) { return double(r % 10); });
        QCoreApplication::processEvents();
    }
    const qint64 frames = rig.view.framesDrawn() - before;
    const qint64 most = timer.elapsed() / PlotView::kFrameIntervalMs + 2;
    QVERIFY2(frames <= most, qPrintable(QStringLiteral("%1 frames").arg(frames)));
    QVERIFY(frames >= 3);
    QVERIFY(rig.store.rowCount() > frames * 10);
}

QTEST_MAIN(PlotViewTest)
#include "tst_plotview.moc"
