#pragma once

#include "app/twips.h"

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

// Start-up on `window`: finds and reads the settings file, places and shows the window and
// fills the navigator with the stored records. Returns once the navigator is filled.
void StartUp(MainWindow& window);

// The program: start-up, then the event loop until the main window has unloaded (after Exit,
// the close box or SIGTERM / SIGINT / SIGHUP). Returns the exit code.
int Main(QApplication& app);
