#pragma once

class QLineEdit;

// A one-line box never holds a line break: pasted text is cut at its first one. A name or
// an endpoint with a line break would split its record over two lines of the settings file.
void KeepOneLine(QLineEdit* box);
