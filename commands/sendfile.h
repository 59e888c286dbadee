#pragma once

#include <QString>

class QWidget;
class TerminalWindow;
struct CommandContext;

// Sends the file at `path` through `window`, with the progress window; `owner` (the main
// window) is disabled until the send ends, which it does when the channel has written the
// whole file, on Cancel, or on a failure. Any size goes: the file is read in pieces and the
// channel is given more only as it writes (see FileFeeder), so a send of gigabytes takes no
// more memory than one of a few bytes. Cancel drops what the channel still holds of the file;
// the count line and the bar show what the channel has written.
//
// A file of up to kBytewiseFileSize bytes goes as it always did: its bar counts bytes, and a
// UDP terminal sends each byte as a datagram of its own. A larger file has a bar in per mille
// and goes to a UDP terminal in datagrams of kLargeFileDatagramBytes (the last one shorter).
// Failures end in one message box titled "Send File".
void SendFile(QWidget& owner, const QString& path, TerminalWindow* window);
// Send file... (F4): asks for a file and sends it to the active terminal window.
void SendFileToActive(const CommandContext& context);

constexpr qint64 kBytewiseFileSize = 32766;
constexpr qint64 kLargeFileDatagramBytes = 1024;
// What one sendData call carries to a stream channel (a port, TCP).
constexpr qint64 kStreamPieceBytes = 64 * 1024;
// The bar of a file larger than kBytewiseFileSize runs from 0 to this.
constexpr qint16 kPerMille = 1000;
// The count line changes at most this often while a send runs (and once more at its end).
constexpr int kCountIntervalMs = 100;

// The bytes one sendData call carries for a file of `size` bytes.
qint64 SendPieceBytes(qint64 size, bool datagrams);
// The bar range for a file of `size` bytes: size + 1 up to kBytewiseFileSize, else kPerMille.
qint16 ProgressBarMax(qint64 size);
// The bar value once `count` of `size` bytes went: the count, or per mille for a large file.
qint16 ProgressBarValue(qint64 count, qint64 size);
// The count line of the progress window: "512 of 2048 bytes send".
QString ProgressCountText(qint64 count, qint64 length);
