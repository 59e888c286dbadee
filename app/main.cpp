#include "app/ctlclient.h"
#include "app/startup.h"
#include "model/inipath.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>

#include <cstring>

int main(int argc, char* argv[]) {
    // `varnel ctl ...` talks to the running program and needs no display.
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0) {
        QCoreApplication app(argc, argv);
        return RunCtl(QCoreApplication::arguments().mid(2), SettingsFilePath(false));
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    // The icon of every window (and of the desktop entry varnel.desktop that installs it).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnel.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnel"));
    return Main(app);
}
