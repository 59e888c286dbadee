/*
 * Lists the texts of the serial settings choices in the order they are offered, each built once as
 * a function-local static. AcceptedSpeedTexts keeps the listed speeds that the port accepts.
 */
#include "channels/serialchoices.h"

#include "channels/serialportservice.h"

const QStringList& DataBitsTexts() {
    static const QStringList texts{QStringLiteral("7"), QStringLiteral("8")};
    return texts;
}

const QStringList& StopBitsTexts() {
    static const QStringList texts{QStringLiteral("1"), QStringLiteral("2")};
    return texts;
}

const QStringList& ParityTexts() {
    static const QStringList texts{QStringLiteral("NONE"), QStringLiteral("ODD"),
                                   QStringLiteral("EVEN"), QStringLiteral("MARK"),
                                   QStringLiteral("SPACE")};
    return texts;
}

const QStringList& HandshakeTexts() {
    static const QStringList texts{QStringLiteral("NONE"), QStringLiteral("XON/XOFF"),
                                   QStringLiteral("RTS/CTS"), QStringLiteral("Both")};
    return texts;
}

QStringList AcceptedSpeedTexts(SerialPortService& port) {
    QStringList speeds;
    for (const int speed : SerialPortService::ListedSpeeds()) {
        // Each try goes through setSettings. An accepted speed becomes the port's setting with
        // N,8,1, so the last accepted speed is what the port keeps.
        if (port.setSettings(QString::number(speed) + QStringLiteral(",N,8,1")))
            speeds.append(QString::number(speed));
    }
    return speeds;
}
