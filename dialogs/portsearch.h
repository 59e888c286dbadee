#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SerialPortService;

// One serial port, the device its COM number stands for, and why it cannot be opened (empty
// when it can); what the system calls the device ("FT232R USB UART"), when it knows.
struct FoundPort {
    int number = 0;
    QString device;
    QString problem;
    QString description;
    QString name() const { return QStringLiteral("COM") + QString::number(number); }
    // The port list's text for it: "COM33  FT232R USB UART", or the name alone.
    QString listText() const {
        return description.isEmpty() ? name() : name() + QStringLiteral("  ") + description;
    }
};

constexpr int kFirstCommPort = 1;
constexpr int kLastCommPort = 255;

// Tries every COM number from 1 to 255 in rising order through `port` and returns those that
// opened, and those whose device is there but refused (no permission, held by another
// program) with the reason; each with the system's description of its device. A number that
// stands for no device is not tried; one that stands for a port on an RFC 2217 server is
// listed untried, described as "RFC 2217 host:port". `port` is closed afterwards.
QList<FoundPort> SearchPorts(SerialPortService& port);

// The candidate speeds 1200 to 115200 in steps of 100 that `port` accepts for COM `commPort`,
// as decimal texts in rising order. Leaves `port` closed with the settings "9600,N,8,1".
QStringList SearchSpeeds(SerialPortService& port, int commPort);
