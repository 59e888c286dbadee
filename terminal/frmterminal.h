#pragma once

#include <QString>

class mdiMain;

// Opens a serial terminal window for the navigator node `key` (its tag holds the record).
void OpenSerialTerminal(mdiMain& main, const QString& key);
