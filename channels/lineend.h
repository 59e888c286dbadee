#pragma once

#include <QByteArray>
#include <QStringList>

// Line-end modes: the position of the selected entry in the mode list, -1 for none.
namespace LineEndMode {
enum : qint16 { None = -1, Cr = 0, Lf = 1, CrLf = 2 };
}
// The mode list's entries, in order: "ASCII <CR>", "ASCII <LF>", "ASCII <CR+LF>".
const QStringList& LineEndModeTexts();

constexpr char kSubstituteMark = char(149); // the bullet in Windows-1252

// One typed key: fills the bytes to send and to echo (both passed in empty); returns
// whether the key is to be sent at all.
bool ApplyTxMode(int keyCode, int txMode, QByteArray& textToSend, QByteArray& echoText);

// One received byte: appends its translation to `displayBuffer` (or removes the last byte for
// a backspace). Returns true when the buffer may have changed. Keeps no state: the CR+LF
// pairing rests on the `previousByte` the caller passes.
bool ApplyRxMode(quint8 byte, quint8 previousByte, int rxMode, QByteArray& displayBuffer);
