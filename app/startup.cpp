#include "app/startup.h"

#include "app/controlcommands.h"
#include "app/controlserver.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/signalclose.h"
#include "app/singleinstance.h"
#include "model/extras.h"
#include "model/inipath.h"
#include "version.h"
#include "widgets/twips.h"
#include "widgets/userprompts.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QScreen>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kDefaultWidth = 13000;
constexpr double kDefaultHeight = 10000;

// The first start's place of a window of that size on a screen of that size: 40 % of the free
// height above it, centred across.
double DefaultTop(double screenHeight, double height) {
    return (screenHeight - height) * 0.4;
}
double DefaultLeft(double screenWidth, double width) {
    return (screenWidth - width) * 0.5;
}

Qt::WindowState StateFromSettings(qint16 state) {
    switch (state) {
    case 1:
        return Qt::WindowMinimized;
    case 2:
        return Qt::WindowMaximized;
    default:
        return Qt::WindowNoState;
    }
}

// A companion file that could not be read is never rewritten: it goes aside first, and the
// user is told where it went. One that cannot even be moved stays where it is.
void KeepDamagedExtras(MainWindow& window, const QString& path, const ExtrasDamage& damage) {
    QString reason;
    const QString kept = KeepDamagedFile(path, QDateTime::currentDateTime(), &reason);
    if (kept.isEmpty())
        window.keepExtrasFile();
    Prompts().message(&window,
                      kept.isEmpty() ? UnmovableExtrasText(path, damage, reason)
                                     : DamagedExtrasText(path, damage, kept),
                      kApplicationTitle, UserPrompts::Icon::Exclamation);
}

} // namespace

QString MainCaption() {
    return QStringLiteral("%1 V%2.%3.%4")
        .arg(kApplicationTitle)
        .arg(VARNEL_VERSION_MAJOR)
        .arg(VARNEL_VERSION_MINOR)
        .arg(VARNEL_VERSION_PATCH);
}

TwipsRect StartGeometry(const AppSettings& settings, double screenWidth, double screenHeight) {
    TwipsRect rect;
    // The resize rule raises a size below the minimum before the position is worked out.
    rect.width =
        std::max(settings.mainWidth >= 0 ? settings.mainWidth : kDefaultWidth, kDefaultWidth);
    rect.height =
        std::max(settings.mainHeight >= 0 ? settings.mainHeight : kDefaultHeight, kDefaultHeight);
    rect.top = settings.mainTop >= 0 ? settings.mainTop : DefaultTop(screenHeight, rect.height);
    rect.left = settings.mainLeft >= 0 ? settings.mainLeft : DefaultLeft(screenWidth, rect.width);
    return rect;
}

TwipsRect FitOnScreens(const TwipsRect& wanted, const QList<TwipsRect>& available,
                       const TwipsRect& primary) {
    if (available.isEmpty())
        return wanted;
    double widest = 0;
    double tallest = 0;
    for (const TwipsRect& area : available) {
        widest = std::max(widest, area.width);
        tallest = std::max(tallest, area.height);
    }
    TwipsRect rect = wanted;
    rect.width = std::min(rect.width, std::max(widest, kDefaultWidth));
    rect.height = std::min(rect.height, std::max(tallest, kDefaultHeight));
    const bool titleShows =
        std::any_of(available.cbegin(), available.cend(), [&rect](const TwipsRect& area) {
            const double overlap = std::min(rect.left + rect.width, area.left + area.width) -
                                   std::max(rect.left, area.left);
            return rect.top >= area.top && rect.top + kTitleBarTwips <= area.top + area.height &&
                   overlap >= std::min(rect.width, kGrabWidthTwips);
        });
    if (!titleShows) {
        rect.top = primary.top + DefaultTop(primary.height, rect.height);
        rect.left = primary.left + DefaultLeft(primary.width, rect.width);
    }
    return rect;
}

void StartUp(MainWindow& window) {
    AppSettings& settings = window.settings();
    settings.iniPath = SettingsFilePath();
    LoadSettings(settings);
    window.setWindowTitle(MainCaption());
    window.setWindowState(Qt::WindowNoState);

    QRect screen(0, 0, 800, 600);
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        screen = primary->geometry();
    TwipsRect place =
        StartGeometry(settings, PixelsToTwipsX(screen.width()), PixelsToTwipsY(screen.height()));
    // Positions not read from the file are worked out on the primary screen.
    if (settings.mainLeft < 0)
        place.left += PixelsToTwipsX(screen.x());
    if (settings.mainTop < 0)
        place.top += PixelsToTwipsY(screen.y());
    QList<TwipsRect> available;
    for (const QScreen* each : QGuiApplication::screens())
        available.append(PixelsToTwips(each->availableGeometry()));
    window.placeFrame(FitOnScreens(place, available, PixelsToTwips(screen)), QPoint());
    window.setWindowState(StateFromSettings(settings.mainState));

    Navigator* navigator = window.navigator();
    navigator->resetNodes();
    window.show();
    QCoreApplication::processEvents();

    // The extras of the companion file go with the records they were written for.
    const QStringList records = settings.terminalRecords.records();
    const QString extrasPath = ExtrasPath(settings.iniPath);
    ExtrasDamage damage;
    const QList<QJsonObject> extras = LoadExtras(extrasPath, records, &damage);
    QHash<QString, QJsonObject> extrasByKey;
    for (int i = 0; i < records.size(); ++i) {
        const QString key = navigator->addTerminal(records.at(i));
        if (!key.isEmpty() && !extras.at(i).isEmpty())
            extrasByKey.insert(key, extras.at(i));
    }
    window.setTerminalExtras(extrasByKey);
    if (damage.isDamaged() && !settings.iniPath.isEmpty())
        KeepDamagedExtras(window, extrasPath, damage);
}

int Main(QApplication& app) {
    // One program per settings file: a second start hands over to the first and ends.
    const QString settingsPath = SettingsFilePath();
    SingleInstance instance(settingsPath);
    const SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::HeldByAnother) {
        const QString path = QDir::toNativeSeparators(settingsPath);
        const QString line =
            instance.notifyRunning()
                ? QStringLiteral("Varnel is already running with %1; it was brought to the front.")
                : QStringLiteral("Varnel is already running with %1 (it did not answer).");
        std::printf("%s\n", line.arg(path).toLocal8Bit().constData());
        return 0;
    }
    MainWindow window;
    StartUp(window);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &MainWindow::bringToFront);
    // `varnel ctl` reaches the program that holds the settings file, and only that one.
    ControlCommands commands(window);
    ControlServer control(ControlServerName(settingsPath),
                          [&commands](const ControlRequest& request, const ControlReply& reply) {
                              commands.carryOut(request, reply);
                          });
    if (claim == SingleInstance::Claim::Taken && !control.listen()) {
        std::fprintf(stderr, "Varnel: the control socket %s could not be opened\n",
                     control.name().toLocal8Bit().constData());
    }
    // Whatever ends the program, the main window unloads first and so saves the settings.
    // Closed by a signal or the session's end, nobody may be there to answer a message box.
    const auto closeUnattended = [&window] {
        window.setSaveFailureReport(MainWindow::SaveFailureReport::StandardError);
        window.close();
    };
    SignalCloser closer(&window);
    QObject::connect(&closer, &SignalCloser::closing, &window, [&window] {
        window.setSaveFailureReport(MainWindow::SaveFailureReport::StandardError);
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, closeUnattended);
#if QT_CONFIG(sessionmanager)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, closeUnattended);
#endif
    return app.exec();
}
