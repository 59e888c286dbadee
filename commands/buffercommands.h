#pragma once

#include <QByteArray>
#include <QString>

class ConsoleWindow;
class TerminalWindow;
struct CommandContext;

// Clear Buffers (F5) on the active terminal window: empties its console and discards what
// waits in its port or socket.
void ClearActiveBuffers(const CommandContext& context);
// Save buffer to file... (F3) for the active terminal window: the console text and CR LF into
// a file the user picks, replacing it.
void SaveActiveBuffer(const CommandContext& context);

// Save as shown... for `window`: the text its console shows (hex rows, timestamps, names), as
// UTF-8 with CR LF line ends, into a file the user picks.
void SaveShownText(const CommandContext& context, TerminalWindow* window);
// Asks for a file and writes every line the console holds, its scrollback first.
void SaveScrollback(const CommandContext& context, ConsoleWindow* window);

// Writes `text` followed by CR LF to `path`, creating or replacing the file. False, with the
// system's description in `error`, when opening, writing or closing fails; the file is closed
// either way.
bool WriteBufferFile(const QString& path, const QByteArray& text, QString* error);
