#pragma once

#include <QByteArrayView>
#include <QtGlobal>

// CRC-16 with polynomial 0x1021, MSB first, no reflection, no final XOR: `initial` 0 gives
// CRC-16/XMODEM (XMODEM, YMODEM, ZMODEM), 0xFFFF gives CRC-16/CCITT-FALSE. Pass the previous
// result as `initial` to go on over more bytes.
quint16 Crc16(QByteArrayView bytes, quint16 initial = 0);

// CRC-32 as Ethernet, zlib and ZMODEM use it (reflected 0xEDB88320, initial and final XOR
// 0xFFFFFFFF). Pass the previous result as `previous` to go on over more bytes.
quint32 Crc32(QByteArrayView bytes, quint32 previous = 0);

// The XMODEM checksum: the sum of the bytes, modulo 256.
quint8 Checksum8(QByteArrayView bytes);
