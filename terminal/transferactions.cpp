/*
 * Builds a console's transfer menu entries in a fixed order: a separator, the six send and receive
 * commands, then the two checkable choices. Each command emits sendRequested or receiveRequested
 * with its own protocol. Toggling a choice emits changed, except while showChoices sets both
 * choices under signal blockers. actions() hands out the list in this order for the window's menu.
 */
#include "terminal/transferactions.h"

#include "terminal/consoleextras.h"

#include <QAction>
#include <QSignalBlocker>
#include <QWidget>

TransferActions::TransferActions(QWidget* window) : QObject(window) {
    auto* separator = new QAction(window);
    separator->setSeparator(true);
    actions_.append(separator);
    // The table drives the loop below, so a new row adds a menu entry at the same position.
    const struct {
        const char* name;
        const char* text;
        TransferProtocol protocol;
        bool send;
    } commands[] = {
        {"actSendXmodem", "Send file with XMODEM...", TransferProtocol::Xmodem, true},
        {"actSendYmodem", "Send files with YMODEM...", TransferProtocol::Ymodem, true},
        {"actSendZmodem", "Send files with ZMODEM...", TransferProtocol::Zmodem, true},
        {"actReceiveXmodem", "Receive with XMODEM...", TransferProtocol::Xmodem, false},
        {"actReceiveYmodem", "Receive with YMODEM...", TransferProtocol::Ymodem, false},
        {"actReceiveZmodem", "Receive with ZMODEM...", TransferProtocol::Zmodem, false},
    };
    for (const auto& command : commands) {
        QAction* action =
            NewWindowAction(window, command.name, QString::fromLatin1(command.text), false);
        // The protocol is copied out of the row so that each lambda captures its own value.
        const TransferProtocol protocol = command.protocol;
        if (command.send)
            connect(action, &QAction::triggered, this, [this, protocol] { emit sendRequested(protocol); });
        else
            connect(action, &QAction::triggered, this, [this, protocol] { emit receiveRequested(protocol); });
        actions_.append(action);
    }
    // Both choices are checkable and come after the commands in actions_, so a menu built from
    // actions() lists them last.
    oneK_ = NewWindowAction(window, "actXmodem1K", QStringLiteral("XMODEM with 1K blocks"), true);
    offerZmodem_ = NewWindowAction(window, "actOfferZmodem",
                                   QStringLiteral("Offer ZMODEM transfers the device starts"), true);
    for (QAction* choice : {oneK_, offerZmodem_}) {
        // A toggle by the user emits changed, so the console can store the new choice.
        connect(choice, &QAction::toggled, this, &TransferActions::changed);
        actions_.append(choice);
    }
}

bool TransferActions::oneKBlocks() const {
    return oneK_->isChecked();
}

bool TransferActions::offersZmodem() const {
    return offerZmodem_->isChecked();
}

void TransferActions::showChoices(bool oneKBlocks, bool offersZmodem) {
    // The blockers stop both toggled signals, and with them changed, while stored settings are
    // shown; they unblock as they go out of scope.
    const QSignalBlocker a(oneK_);
    const QSignalBlocker b(offerZmodem_);
    oneK_->setChecked(oneKBlocks);
    offerZmodem_->setChecked(offersZmodem);
}
