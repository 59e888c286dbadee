#include "commands/sendfile.h"

// Placeholders until the send-file command lands.
void SendFile(mdiMain&, const QString&, TerminalWindow*) {}
void SendFileToActive(mdiMain&) {}
