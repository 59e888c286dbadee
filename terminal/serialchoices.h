#pragma once

#include <QStringList>

// The entries of the serial settings lists, in the order they are offered. A record stores
// the chosen entry's text.
const QStringList& DataBitsTexts();  // "7", "8"
const QStringList& StopBitsTexts();  // "1", "2"
const QStringList& ParityTexts();    // "NONE", "ODD", "EVEN", "MARK", "SPACE"
const QStringList& HandshakeTexts(); // "NONE", "XON/XOFF", "RTS/CTS", "Both" (handshake 0 to 3)
