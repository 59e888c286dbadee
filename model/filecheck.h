#pragma once

#include <QString>

// Why `path` cannot be read or written as a file, before anything opens it: a folder, or a
// named pipe, socket or device (opening or reading those can block the program for ever).
// Empty when it is a regular file, or when nothing is there (for a file about to be written).
QString NotRegularFileReason(const QString& path);
