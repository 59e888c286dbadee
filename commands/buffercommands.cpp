#include "commands/buffercommands.h"

// Placeholders until the buffer commands land.
void ClearActiveBuffers(mdiMain&) {}
void SaveActiveBuffer(mdiMain&) {}
