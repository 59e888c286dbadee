/*
 * Translates between bytes and what the terminal shows under a line-end mode. ApplyTxMode sends
 * Enter as CR, LF or CR+LF by mode and echoes CR+LF. Other control keys are sent raw and echoed as
 * the substitute mark, and printable ASCII is sent and echoed as it is. ApplyRxMode appends
 * printable bytes and removes one byte on backspace. It maps CR and LF by mode and uses the
 * previous byte to pair CR+LF.
 */
#include "channels/lineend.h"

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
const QByteArray kCrLf("\r\n");
} // namespace

const QStringList& LineEndModeTexts() {
    static const QStringList texts{QStringLiteral("ASCII <CR>"), QStringLiteral("ASCII <LF>"),
                                   QStringLiteral("ASCII <CR+LF>")};
    return texts;
}

bool ApplyTxMode(int keyCode, int txMode, QByteArray& textToSend, QByteArray& echoText) {
    // Under None, textToSend is left as it came in, yet the key still counts as handled and the
    // echo shows a new line.
    if (keyCode == 13) {
        if (txMode == LineEndMode::Cr)
            textToSend = QByteArray(1, kCr);
        else if (txMode == LineEndMode::Lf)
            textToSend = QByteArray(1, kLf);
        else if (txMode == LineEndMode::CrLf)
            textToSend = kCrLf;
        echoText = kCrLf;
        return true;
    }
    // Keys 0 to 31 other than 13 are sent raw. Negative codes and codes above 126 return false and
    // fill nothing.
    if (keyCode >= 0 && keyCode <= 31) {
        textToSend = QByteArray(1, char(keyCode));
        echoText = QByteArray(1, kSubstituteMark);
        return true;
    }
    if (keyCode >= 32 && keyCode <= 126) {
        textToSend = QByteArray(1, char(keyCode));
        echoText = textToSend;
        return true;
    }
    return false;
}

bool ApplyRxMode(quint8 byte, quint8 previousByte, int rxMode, QByteArray& displayBuffer) {
    // A NUL byte is dropped and reports no change.
    if (byte == 0)
        return false;
    if (byte >= 32 && byte <= 126) {
        displayBuffer.append(char(byte));
        return true;
    }
    switch (byte) {
    case 8:
        // A backspace on an empty buffer changes nothing but still returns true.
        if (!displayBuffer.isEmpty())
            displayBuffer.chop(1);
        return true;
    case 10:
        // In CR+LF mode the line break comes from the LF that follows a CR, so "\r\n" shows one
        // break. A lone LF shows the mark.
        if (rxMode == LineEndMode::Lf || (rxMode == LineEndMode::CrLf && previousByte == 13))
            displayBuffer.append(kCrLf);
        else
            displayBuffer.append(kSubstituteMark);
        return true;
    case 13:
        // In LF mode a CR shows the mark. In CR+LF mode and under None, a CR adds nothing and
        // waits for the LF.
        if (rxMode == LineEndMode::Cr)
            displayBuffer.append(kCrLf);
        else if (rxMode == LineEndMode::Lf)
            displayBuffer.append(kSubstituteMark);
        return true;
    default:
        displayBuffer.append(kSubstituteMark);
        return true;
    }
}
