/*
 * Drives the progress window with a shown QMainWindow as its owner. All but one test call
 * showProgress before checking; showingAgainStartsUncancelled cancels first to prove that
 * showProgress clears the flag. The checks cover the given texts and range, tool-window flags, the
 * owner being disabled while the window exists, fixed twips-based geometry, three ways to cancel,
 * and clamping of the bar value.
 */
#include "dialogs/progresswindow.h"
#include "widgets/twips.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// The progress window on its own, owned by a plain main window.
class ProgressWindowTest : public QObject {
    Q_OBJECT
private slots:
    void showsWhatItIsGivenAndTakesTheMainWindow();
    void designSizes();
    void cancelWays_data();
    void cancelWays();
    void showingAgainStartsUncancelled();
    void barStopsAtItsMaximum();
};

// The owner is shown and sized so the centring check has a real frame to compare against. The
// window is heap-allocated so the test can delete it partway through and see the owner enabled
// again.
void ProgressWindowTest::showsWhatItIsGivenAndTakesTheMainWindow() {
    QMainWindow owner;
    owner.resize(800, 600);
    owner.show();
    auto* progress = new ProgressWindow(&owner);
    progress->showProgress(QStringLiteral("Send File"), QStringLiteral("File: /tmp/a b.bin"),
                           QStringLiteral("0 of 0 bytes send"), 4);

    QCOMPARE(progress->windowTitle(), QStringLiteral("Send File"));
    QCOMPARE(progress->label(0)->text(), QStringLiteral("File: /tmp/a b.bin"));
    QCOMPARE(progress->label(1)->text(), QStringLiteral("0 of 0 bytes send"));
    QCOMPARE(progress->bar()->minimum(), 0);
    // The range runs from 0 to the last argument of showProgress, here 4, and the value starts at
    // the minimum.
    QCOMPARE(progress->bar()->maximum(), 4);
    QCOMPARE(progress->bar()->value(), 0);
    QVERIFY(progress->isVisible());
    QVERIFY(!progress->isModal());
    // The window is a non-modal Qt::Tool window without minimize or maximize hints, yet the checks
    // below show the owner still loses input.
    QVERIFY(progress->windowFlags().testFlag(Qt::Tool));
    QVERIFY(!progress->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!progress->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!progress->isCancelPressed());

    // Only the progress window takes input while it is shown.
    QVERIFY(!owner.isEnabled());
    QVERIFY(progress->isEnabled());
    QVERIFY(progress->cancelButton()->isEnabled());
    // Equal frame centres mean the window is placed over the middle of its owner.
    QCOMPARE(progress->frameGeometry().center(), owner.frameGeometry().center());

    // Deleting the window is what re-enables the owner, so the next check must come after it.
    delete progress;
    QVERIFY(owner.isEnabled());
}

void ProgressWindowTest::designSizes() {
    QMainWindow owner;
    owner.show();
    // It is declared after owner, so C++ destroys it before owner at the end of the test.
    ProgressWindow progress(&owner);
    progress.showProgress(QStringLiteral("t"), QString(), QString(), 1);
    // The client area is 6495 by 1935 twips; Cancel (1035 wide) is centred at 2730.
    QCOMPARE(progress.size(), QSize(TwipsToPixelsX(6495), TwipsToPixelsY(1935)));
    // Equal minimum and maximum sizes make the window fixed-size.
    QCOMPARE(progress.minimumSize(), progress.maximumSize());
    // Left edge 2730 plus half of 1035 gives 3247.5, which is half of 6495, so the button sits in
    // the horizontal middle.
    QCOMPARE(progress.cancelButton()->geometry(), QRect(TwipsToPixelsX(2730), TwipsToPixelsY(1440),
                                                        TwipsToPixelsX(1035), TwipsToPixelsY(375)));
    // The label spans 120 to 6375 and the bar spans 60 to 6435, each leaving the same margin on
    // both sides of the 6495 width.
    QCOMPARE(progress.label(0)->geometry(), QRect(TwipsToPixelsX(120), TwipsToPixelsY(120),
                                                  TwipsToPixelsX(6255), TwipsToPixelsY(375)));
    QCOMPARE(progress.bar()->geometry(), QRect(TwipsToPixelsX(60), TwipsToPixelsY(960),
                                               TwipsToPixelsX(6375), TwipsToPixelsY(315)));
    QVERIFY(progress.label(0)->wordWrap());
    // The object names are checked so that lookups by name reach the same widgets as the
    // accessors.
    QCOMPARE(progress.findChild<QPushButton*>(QStringLiteral("cmdCancel")),
             progress.cancelButton());
    QCOMPARE(progress.findChild<QProgressBar*>(QStringLiteral("pbrProgress")), progress.bar());
    QCOMPARE(progress.findChild<QLabel*>(QStringLiteral("lblProgress1")), progress.label(1));
}

void ProgressWindowTest::cancelWays_data() {
    // Each row's way selects one branch in cancelWays.
    QTest::addColumn<int>("way");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close control") << 2;
}

void ProgressWindowTest::cancelWays() {
    QFETCH(int, way);
    QMainWindow owner;
    owner.show();
    ProgressWindow progress(&owner);
    progress.showProgress(QStringLiteral("Send File"), QString(), QString(), 10);
    // The spy is created after showProgress, so it counts only signals from the cancel action.
    QSignalSpy pressed(&progress, &ProgressWindow::cancelPressed);
    // Way 0 clicks Cancel, way 1 sends Esc to the button, and way 2 closes the window as the close
    // control would.
    if (way == 0)
        QTest::mouseClick(progress.cancelButton(), Qt::LeftButton);
    else if (way == 1)
        QTest::keyClick(progress.cancelButton(), Qt::Key_Escape);
    else
        progress.close();
    QVERIFY(progress.isCancelPressed());
    // Exactly one signal per cancel.
    QCOMPARE(pressed.size(), 1);
    // Cancel does nothing else: the window stays until its owner of the send unloads it.
    QVERIFY(progress.isVisible());
    // The owner stays disabled because cancelling does not remove the window.
    QVERIFY(!owner.isEnabled());
}

void ProgressWindowTest::showingAgainStartsUncancelled() {
    QMainWindow owner;
    owner.show();
    ProgressWindow progress(&owner);
    // Cancel is pressed before the first showProgress, which must clear the flag.
    QTest::mouseClick(progress.cancelButton(), Qt::LeftButton);
    progress.showProgress(QStringLiteral("Send File"), QString(), QString(), 10);
    QVERIFY(!progress.isCancelPressed());
}

void ProgressWindowTest::barStopsAtItsMaximum() {
    QMainWindow owner;
    owner.show();
    ProgressWindow progress(&owner);
    progress.showProgress(QStringLiteral("Send File"), QString(), QString(), 2);
    // With a maximum of 2, two increments report true and reach 2; the third reports false and
    // leaves the value alone.
    QVERIFY(progress.incrementBar());
    QVERIFY(progress.incrementBar());
    QCOMPARE(progress.bar()->value(), 2);
    QVERIFY(!progress.incrementBar());
    QCOMPARE(progress.bar()->value(), 2);
    // Set directly, the value stays within the range as well.
    progress.setBarValue(1);
    QCOMPARE(progress.bar()->value(), 1);
    // 3 is clamped down to 2, and -1 below is clamped up to 0.
    progress.setBarValue(3);
    QCOMPARE(progress.bar()->value(), 2);
    progress.setBarValue(-1);
    QCOMPARE(progress.bar()->value(), 0);
}

// QTEST_MAIN supplies main(), and the moc include is needed because a Q_OBJECT class is defined in
// this .cpp.
QTEST_MAIN(ProgressWindowTest)
#include "tst_progresswindow.moc"
