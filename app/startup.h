#pragma once

class QApplication;

// Start-up: reads the settings, shows the main window, fills the navigator and runs the
// event loop until the main window has unloaded. Returns the exit code.
int Main(QApplication& app);
