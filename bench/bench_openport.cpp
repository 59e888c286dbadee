// Time from F2 in the main window until the Open port dialog is on screen, with no serial port
// present (every COM number of the built-in device table points at nothing).

#include "app/mainwindow.h"
#include "dialogs/openportdialog.h"
#include "model/inipath.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 15;
constexpr int kLastBuiltInPort = 96;

// Notes when the dialog appears and closes it again right away.
class ShowWatcher : public QObject {
public:
    QElapsedTimer clock;
    qint64 shownAfterNs = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<OpenPortDialog*>(watched)) {
            shownAfterNs = clock.nsecsElapsed();
            QMetaObject::invokeMethod(watched, "reject", Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTemporaryDir appData;
    qputenv("APPDATA", appData.path().toLocal8Bit());
    QDir().mkpath(PortLinksFolder());
    const QString nowhere = appData.path() + QStringLiteral("/no-such-device");
    for (int n = 1; n <= kLastBuiltInPort; ++n)
        QFile::link(nowhere, PortLinksFolder() + QStringLiteral("/COM%1").arg(n));

    MainWindow main;
    main.show();

    ShowWatcher watcher;
    app.installEventFilter(&watcher);
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run) {
        // The closed dialog hands the activation back only through the window system.
        main.activateWindow();
        QTest::qWaitForWindowActive(&main);
        watcher.shownAfterNs = -1;
        watcher.clock.start();
        QTest::keyClick(main.windowHandle(), Qt::Key_F2);
        if (watcher.shownAfterNs < 0) {
            std::fprintf(stderr, "F2 did not bring up the Open port dialog\n");
            return 1;
        }
        ms.push_back(watcher.shownAfterNs / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("open_port_dialog_ready: %.2f ms\n", ms[ms.size() / 2]);
    return 0;
}
