#pragma once

#include <QString>

class QWidget;
class TerminalWindow;
struct CommandContext;

// Sends the file at `path` byte by byte through `window`, with the progress window; `owner`
// (the main window) is disabled until the send ends. Failures end in one message box titled
// "Send File".
void SendFile(QWidget& owner, const QString& path, TerminalWindow* window);
// Send file... (F4): asks for a file and sends it to the active terminal window.
void SendFileToActive(const CommandContext& context);

// The largest file that can be sent: the progress range (size + 1) must fit in 16 bits.
constexpr qint64 kMaxSendFileSize = 32766;
// The progress range for a file of `size` bytes: size + 1; false when that does not fit.
bool ProgressBarMax(qint64 size, qint16* barMax);
// The count line of the progress window: "512 of 2048 bytes send".
QString ProgressCountText(qint64 count, qint64 length);
