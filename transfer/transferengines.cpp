/*
 * Picks the engine class for a protocol. XMODEM and YMODEM share one sender and one receiver that
 * differ only in their option sets.
 */
#include "transfer/transferengines.h"

#include "transfer/xmodem.h"
#include "transfer/zmodem.h"

std::unique_ptr<TransferEngine> MakeSender(TransferProtocol protocol,
                                           std::vector<TransferSource> files, bool oneK) {
    switch (protocol) {
    case TransferProtocol::Xmodem:
        // Only XMODEM takes the 1K choice, since YMODEM's options are fixed.
        return std::make_unique<XmodemSender>(std::move(files), XmodemOptions::Xmodem(oneK));
    case TransferProtocol::Ymodem:
        return std::make_unique<XmodemSender>(std::move(files), XmodemOptions::Ymodem());
    case TransferProtocol::Zmodem:
        break;
    }
    // ZMODEM falls out of the switch, so every path returns an engine.
    return std::make_unique<ZmodemSender>(std::move(files));
}

std::unique_ptr<TransferEngine> MakeReceiver(TransferProtocol protocol, TransferSink sink) {
    switch (protocol) {
    case TransferProtocol::Xmodem:
        // The receiver uses the default XMODEM options, with no block size choice.
        return std::make_unique<XmodemReceiver>(std::move(sink), XmodemOptions::Xmodem());
    case TransferProtocol::Ymodem:
        return std::make_unique<XmodemReceiver>(std::move(sink), XmodemOptions::Ymodem());
    case TransferProtocol::Zmodem:
        break;
    }
    return std::make_unique<ZmodemReceiver>(std::move(sink));
}
