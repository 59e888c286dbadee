/*
 * Computes the CRC-16, CRC-32 and 8-bit sum that the transfer protocols check blocks with. Each
 * CRC uses a 256-entry table built on first use and processes one byte per lookup.
 */
#include "transfer/checksums.h"

#include <array>

namespace {

// Each entry is the CRC of byte i shifted through eight MSB-first steps.
std::array<quint16, 256> MakeCrc16Table() {
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = quint16(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[i] = crc;
    }
    return table;
}

std::array<quint32, 256> MakeCrc32Table() {
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

} // namespace

quint16 Crc16(QByteArrayView bytes, quint16 initial) {
    static const auto table = MakeCrc16Table();
    quint16 crc = initial;
    for (char c : bytes)
        crc = quint16((crc << 8) ^ table[((crc >> 8) ^ quint8(c)) & 0xFF]);
    return crc;
}

quint32 Crc32(QByteArrayView bytes, quint32 previous) {
    static const auto table = MakeCrc32Table();
    // XORing the previous result in both directions lets calls chain: Crc32(b, Crc32(a)) equals
    // the CRC of a followed by b.
    quint32 crc = previous ^ 0xFFFFFFFFu;
    for (char c : bytes)
        crc = table[(crc ^ quint8(c)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

quint8 Checksum8(QByteArrayView bytes) {
    quint8 sum = 0;
    // The sum wraps modulo 256, e.g. 0xFF + 0x02 gives 0x01.
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return sum;
}
