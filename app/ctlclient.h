#pragma once

#include <QStringList>

// `varnel ctl ARGUMENTS...`: sends one request to the Varnel that holds `settingsPath` over
// its control socket, prints the answer and gives the exit status (0 done, 1 an expect that
// timed out, 2 an error, also when no Varnel runs with that settings file). Needs a
// QCoreApplication, no display.
int RunCtl(const QStringList& arguments, const QString& settingsPath);
