#pragma once

#include <QString>

class mdiMain;

// Opens a network terminal window for the navigator node `key` (its tag holds the record).
void OpenNetworkTerminal(mdiMain& main, const QString& key);
