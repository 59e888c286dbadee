#include "terminal/frmwinsock.h"

// Placeholder until the network terminal window lands.
void OpenNetworkTerminal(mdiMain&, const QString&) {}
