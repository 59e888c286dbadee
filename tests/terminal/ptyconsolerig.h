#pragma once

// A serial terminal on one end of a socat pty pair inside a real main window, for the tests of
// what the console keeps and finds: numbered lines come from the far end as a device sends
// them, and the console's lines, view and commands are looked at as the user meets them.

#include "common/socatpty.h"
#include "terminal/consolewindow.h"
#include "terminal/serialterminalwindow.h"
#include "text/consolebuffer.h"

#include "terminal/terminalfixture.h"

#include <QAction>
#include <QMenu>
#include <QStringList>

inline constexpr int kRigCommPort = 203;

inline QString PtySerialRecord(const QString& name = QStringLiteral("Pty")) {
    return QStringLiteral("SERIAL|%1|COM%2|9600|8|1|NONE|NONE|ASCII <CR>|ASCII <CR+LF>|0|-1|-1|-1|"
                          "-1|0")
        .arg(name)
        .arg(kRigCommPort);
}

// Line `number` of the numbered lines a test sends (without its line end): `width` bytes, 80
// by default, so that a few thousand of them are many times what the console's buffer holds.
inline QByteArray NumberedLine(int number, int width = 80) {
    QByteArray line = "line " + QByteArray::number(number).rightJustified(5, '0') + " ";
    return line.leftJustified(width, '.');
}

struct PtyConsoleRig {
    TerminalFixture f;
    SocatPty pty;
    SerialTerminalWindow* window = nullptr;
    QString key;

    bool start() {
        if (!pty.start() || !f.sandbox.linkPort(kRigCommPort, pty.portEnd()))
            return false;
        window = f.open<SerialTerminalWindow>(PtySerialRecord(), &key);
        return window &&
               QTest::qWaitFor(
                   [this] { return window->statusText().endsWith(QLatin1String("PORT:OPEN")); },
                   5000);
    }
    // Sends `bytes` from the far end and waits until the console has drawn them: the
    // console's last line before the one being written is `lastLine`.
    bool send(const QByteArray& bytes, const QString& lastLine) {
        if (!pty.writeFar(bytes))
            return false;
        return QTest::qWaitFor(
                   [&] {
                       const ConsoleLines& lines = window->lines();
                       return lines.lineCount() >= 2 &&
                              lines.lineText(lines.endLine() - 2) == lastLine &&
                              lines.lineText(lines.endLine() - 1).isEmpty();
                   },
                   20000) &&
               WaitForRefresh(window);
    }
    // Lines `from` to `to` - 1 from the far end, each ending in CR LF, in pieces as a device
    // writes them.
    bool sendLines(int from, int to) {
        QByteArray bytes;
        for (int n = from; n < to; ++n)
            bytes += NumberedLine(n) + "\r\n";
        return send(bytes, QString::fromLatin1(NumberedLine(to - 1)));
    }
    QAction* action(const QString& name) const {
        for (QAction* each : window->extraActions()) {
            if (each->objectName() == name)
                return each;
            if (each->menu()) {
                for (QAction* entry : each->menu()->actions()) {
                    if (entry->objectName() == name)
                        return entry;
                }
            }
        }
        return nullptr;
    }
};

// Lines `from` to `to` - 1 as the console shows them, each followed by a line break.
inline QString NumberedText(int from, int to) {
    QString text;
    for (int n = from; n < to; ++n)
        text += QString::fromLatin1(NumberedLine(n)) + u'\n';
    return text;
}
