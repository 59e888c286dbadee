#pragma once

#include "widgets/twips.h"

#include <QList>
#include <QString>

class QApplication;
class MainWindow;
struct AppSettings;

// The main window's caption: the application title, " V" and the version ("Varnel V1.0.2").
QString MainCaption();

// Where the main window first appears (twips): the stored size when set (-1 = not set),
// else 13000 by 10000, raised to that minimum; the stored top and left when set, else 40 %
// of the free screen height above the window and the window centred across the screen.
TwipsRect StartGeometry(const AppSettings& settings, double screenWidth, double screenHeight);

// Where the main window goes when `wanted` (twips, desktop coordinates) would not be usable on
// the screens there are now (`available`: each screen's available area, twips): larger than
// the largest screen, it shrinks to that (never below the minimum size); with its title bar on
// no screen (a monitor removed, a damaged file), it goes where a first start puts it on the
// `primary` screen. A window that fits and shows keeps `wanted` exactly.
TwipsRect FitOnScreens(const TwipsRect& wanted, const QList<TwipsRect>& available,
                       const TwipsRect& primary);

// Start-up on `window`: finds and reads the settings file, places and shows the window and
// fills the navigator with the stored records. Returns once the navigator is filled.
void StartUp(MainWindow& window);

// The program: start-up, then the event loop until the main window has unloaded (after Exit,
// the close box or SIGTERM / SIGINT / SIGHUP). Returns the exit code.
int Main(QApplication& app);
