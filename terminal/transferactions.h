#pragma once

#include "transfer/transferengine.h"

#include <QList>
#include <QObject>

class QAction;
class QWidget;

// A console's file transfer commands: send with XMODEM, YMODEM or ZMODEM, receive with each,
// the "1K blocks" choice for XMODEM and whether a ZMODEM transfer the device starts is offered.
class TransferActions : public QObject {
    Q_OBJECT
public:
    explicit TransferActions(QWidget* window);

    QList<QAction*> actions() const { return actions_; }
    bool oneKBlocks() const;
    bool offersZmodem() const;
    // Shows the choices without raising `changed`.
    void showChoices(bool oneKBlocks, bool offersZmodem);

signals:
    void sendRequested(TransferProtocol protocol);
    void receiveRequested(TransferProtocol protocol);
    void changed();

private:
    QList<QAction*> actions_;
    QAction* oneK_ = nullptr;
    QAction* offerZmodem_ = nullptr;
};
