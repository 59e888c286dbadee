// Start-up with a settings file of 1001 records: the time from the start of start-up until
// the navigator holds every record (median of several runs).
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "model/inipath.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Serial records for most indexes and an ethernet one where i % 3 == 2 (port 1000 + i); COM
// numbers wrap from 1 to 255. For 1001 records: 333 ethernet, 668 serial.
QByteArray SettingsWithRecords(int count) {
    QByteArray text = "[MainWindow]\r\nTop=-1\r\nLeft=-1\r\nWidth=-1\r\nHeight=-1\r\nState=0\r\n"
                      "\r\n[Terminals]\r\nCount=" +
                      QByteArray::number(count) + "\r\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "Terminal" + n + "=";
        if (i % 3 == 2)
            text += "ETHERNET|Device " + n + "|TCP|127.0.0.1|" + QByteArray::number(1000 + i) +
                    "|ASCII <CR>|ASCII <CR+LF>|0|0|0|7100|7500|0\r\n";
        else
            text += "SERIAL|Port " + n + "|COM" + QByteArray::number(i % 255 + 1) +
                    "|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|1|-1|-1|-1|-1|0\r\n";
    }
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QTemporaryDir appData;
    // Set before the first SettingsFilePath() call and before any window is made.
    qputenv("APPDATA", appData.path().toLocal8Bit());
    const QByteArray content = SettingsWithRecords(1001);

    std::vector<double> times;
    for (int run = 0; run < 7; ++run) {
        {
            // Rewritten before each run, so every start-up reads the same 1001 records whatever
            // the previous window left on closing.
            QFile file(SettingsFilePath());
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                return 1;
        }
        QElapsedTimer timer;
        timer.start();
        MainWindow window;
        StartUp(window);
        // The time covers constructing the window and StartUp, not the count check or the close.
        times.push_back(timer.nsecsElapsed() / 1e6);
        // Exit code 2 marks a wrong record count, apart from 1 for a failed write.
        if (window.navigator()->terminalCount() != 1001)
            return 2;
        window.close();
    }
    std::sort(times.begin(), times.end());
    // Seven sorted times: index 3 is the median.
    std::printf("startup_1001_records: %.1f ms\n", times[times.size() / 2]);
    return 0;
}
