#pragma once

#include <QString>

class mdiMain;
class TerminalWindow;

// Sends the file at `path` byte by byte through `window`, with the progress window.
void SendFile(mdiMain& main, const QString& path, TerminalWindow* window);
// Send file... (F4): asks for a file and sends it to the active terminal window.
void SendFileToActive(mdiMain& main);
