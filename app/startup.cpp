#include "app/startup.h"

#include "app/mdimain.h"

#include <QApplication>

int Main(QApplication& app) {
    mdiMain window;
    window.show();
    return app.exec();
}
