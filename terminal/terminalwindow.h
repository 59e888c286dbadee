#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

class QMdiArea;

// What the rest of the program may use of a terminal window (a SerialTerminalWindow or a
// NetworkTerminalWindow). The window is the widget inside its QMdiSubWindow.
class TerminalWindow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The navigator key of the window's record ("S3", "E1").
    virtual QString tag() const = 0;

    // The console text: received bytes after translation and echoed keys, one byte per
    // character. Setting it schedules a console refresh.
    virtual const QByteArray& displayBuffer() const = 0;
    virtual void setDisplayBuffer(const QByteArray& text) = 0;

    // Sends the bytes unchanged through the window's port or socket. False, with the reason in
    // `error` when given, when the channel refuses them (port closed, socket not connected).
    virtual bool sendData(const QByteArray& sendData, QString* error = nullptr) = 0;
    // Bytes taken by sendData that the channel has not written yet; outputWritten() tells when
    // this went down. A channel that writes at once (or a stand-in) has none.
    virtual qint64 pendingOutput() const { return 0; }
    // True when every sendData call goes out as one datagram of its own (UDP).
    virtual bool sendsDatagrams() const { return false; }
    // What the line carries in a second, in bytes (a serial port: its speed / 10); 0 for a
    // channel without a line speed (a socket).
    virtual qint64 lineBytesPerSecond() const { return 0; }
    // Drops the output the channel has not written yet (a cancelled send), also what a serial
    // driver still holds; pendingOutput() is 0 afterwards, or what can no longer be held back.
    virtual void discardPendingOutput() {}

    // Rewrites the status bar text.
    virtual void showSettings() = 0;

    // Discards what waits in the channel: the port's input and output, the socket's input.
    virtual void clearChannelBuffers() = 0;

    // The text the console shows now, as it shows it (hex rows, timestamps, names).
    virtual QString shownText() const;

signals:
    // Exactly one file was dropped on the console.
    void fileDropped(const QString& path);
    // "Save as shown..." was chosen in the window.
    void saveShownRequested();
    // The channel wrote some of its pending output.
    void outputWritten();
};

// The terminal window that commands act on: the active (or else the current) sub-window's,
// when that holds a terminal window; nullptr otherwise.
TerminalWindow* ActiveTerminalWindow(const QMdiArea& area);
