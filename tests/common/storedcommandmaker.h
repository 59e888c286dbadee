/*
 * Builds StoredCommand values for tests in one call, and declares the type to Qt's meta-type
 * system so it can be held in a QVariant as data columns.
 */
#pragma once

#include "text/storedcommands.h"

#include <QMetaType>

Q_DECLARE_METATYPE(StoredCommand)

// A stored command as a test writes one.
inline StoredCommand Command(const QString& name, SendLineMode mode, const QString& text,
                             bool lineEnd = true,
                             int repeatMs = StoredCommand::kDefaultRepeatMs) {
    StoredCommand command;
    command.name = name;
    command.mode = mode;
    command.text = text;
    command.lineEnd = lineEnd;
    command.repeatMs = repeatMs;
    return command;
}
