#pragma once

#include <QString>

class QWidget;

// The endpoint check as the windows use it: unless `quiet`, a failure is also shown in a
// message box (exclamation icon) through the prompts interface.
bool ValidateEndpoint(const QString& address, const QString& port, bool quiet,
                      QWidget* parent = nullptr);
