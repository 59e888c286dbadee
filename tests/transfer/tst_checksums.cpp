/*
 * Checks the CRC-16, CRC-32 and 8-bit sum helpers against the standard check values for
 * "123456789". It also checks that passing an earlier result back in as the start value continues
 * the same checksum over a longer input.
 */
#include "transfer/checksums.h"

#include <QTest>

// The check values every CRC catalogue gives for "123456789".
class TestChecksums : public QObject {
    Q_OBJECT
private slots:
    void knownValues() {
        const QByteArray check("123456789");
        QCOMPARE(Crc16(check), quint16(0x31C3));         // CRC-16/XMODEM
        // The second argument is the starting value, so the same function gives a different CRC-16
        // variant.
        QCOMPARE(Crc16(check, 0xFFFF), quint16(0x29B1)); // CRC-16/CCITT-FALSE
        QCOMPARE(Crc32(check), quint32(0xCBF43926));
        QCOMPARE(Checksum8(check), quint8(0xDD));
    }
    void goesOnInPieces() {
        const QByteArray a("12345"), b("6789");
        // The result of the first piece is the start value for the second, so two calls over
        // "12345" and then "6789" must equal one call over "123456789".
        QCOMPARE(Crc16(b, Crc16(a)), Crc16(a + b));
        QCOMPARE(Crc32(b, Crc32(a)), Crc32(a + b));
    }
};

QTEST_APPLESS_MAIN(TestChecksums)
#include "tst_checksums.moc"
