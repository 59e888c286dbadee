#pragma once

#include "transfer/transferengine.h"

#include <memory>
#include <vector>

// An engine that sends `files` with `protocol`; `oneK` asks XMODEM for 1K blocks (YMODEM
// always sends them, ZMODEM has none).
std::unique_ptr<TransferEngine> MakeSender(TransferProtocol protocol,
                                           std::vector<TransferSource> files, bool oneK);
// An engine that receives with `protocol` into `sink`.
std::unique_ptr<TransferEngine> MakeReceiver(TransferProtocol protocol, TransferSink sink);
