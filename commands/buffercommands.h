#pragma once

class mdiMain;

// Clear Buffers (F5) on the active terminal window.
void ClearActiveBuffers(mdiMain& main);
// Save buffer to file... (F3) for the active terminal window.
void SaveActiveBuffer(mdiMain& main);
