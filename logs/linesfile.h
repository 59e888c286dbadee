#pragma once

#include <QString>

class ConsoleLines;

// Writes every line of `lines` (scrollback and live part) to `path` as UTF-8, each ending in
// CR LF, the way the console shows them (an empty last line, where the next would
// start, is left out). The file is written whole or not at all (a file that
// was there stays as it was when writing fails); false with the reason in `error` then.
bool WriteLinesFile(const ConsoleLines& lines, const QString& path, QString* error);
