#pragma once

class mdiMain;

// Open Port... (F2): shows the Open port dialog; a new record goes to the navigator and its
// terminal opens at once.
void ShowOpenPortDialog(mdiMain& main);
