#include "dialogs/frmopenport.h"

// Placeholder until the Open port dialog lands.
void ShowOpenPortDialog(mdiMain&) {}
