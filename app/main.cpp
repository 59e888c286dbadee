#include "app/startup.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    // The icon of every window (and of the desktop entry varnel.desktop that installs it).
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/varnel.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("varnel"));
    return Main(app);
}
