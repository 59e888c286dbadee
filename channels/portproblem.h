#pragma once

#include <QString>
#include <QStringList>

// Why a serial device cannot be opened, in the words a user needs to put it right.
enum class PortProblem {
    None,             // it opens
    NoDevice,         // nothing is there
    PermissionDenied, // the user may not open it
    InUse,            // another program holds it
    Other,            // anything else; the system's text says what
};

// The reason shown for a problem: "no such device", "permission denied: add your user to the
// dialout group (then log in again)", "in use by socat (PID 412)", or the system's text.
// `group`: the device's group (no advice for none or "root"); `holders`: the programs that
// hold the device ("name (PID n)").
QString DescribePortProblem(PortProblem problem, const QString& group, const QStringList& holders,
                            const QString& systemText);

// The group that may use `device` (its file's group); empty when not known.
QString DeviceGroup(const QString& device);
// The programs that have `device` open, "name (PID n)" each, where the system tells (Linux:
// /proc), this program among them.
QStringList DeviceHolders(const QString& device);
// Whether this user may read and write `device` (false only when the system says no).
bool MayOpenDevice(const QString& device);
