#pragma once

#include "app/controlserver.h"

#include <QObject>

class ConsoleWindow;
class MainWindow;

// Carries out control requests on the main window's terminals. A request that waits (expect,
// transfer) answers when it is over; its client going away ends the wait without an answer.
class ControlCommands : public QObject {
    Q_OBJECT
public:
    explicit ControlCommands(MainWindow& window, QObject* parent = nullptr);

    void carryOut(const ControlRequest& request, const ControlReply& reply);

private:
    void list(const ControlReply& reply);
    void open(const QString& key, const ControlReply& reply);
    void close(ConsoleWindow* terminal, const ControlReply& reply);
    void send(ConsoleWindow* terminal, const ControlRequest& request, const ControlReply& reply);
    void expect(ConsoleWindow* terminal, const ControlRequest& request, const ControlReply& reply);
    void releaseOrTake(ConsoleWindow* terminal, bool release, const ControlReply& reply);
    void log(ConsoleWindow* terminal, const ControlRequest& request, const ControlReply& reply);
    void transfer(ConsoleWindow* terminal, const ControlRequest& request,
                  const ControlReply& reply);

    MainWindow& window_;
};
