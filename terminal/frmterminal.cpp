#include "terminal/frmterminal.h"

// Placeholder until the serial terminal window lands.
void OpenSerialTerminal(mdiMain&, const QString&) {}
