#pragma once

#include <QString>

// The output speed a serial device (or pty) is set to now, in bits per second, read through a
// descriptor of its own; any whole number, not only the classic rates. -1 when it cannot be
// read.
int ReadDeviceSpeed(const QString& device);
