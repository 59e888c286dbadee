#pragma once

// Reads the number written in [begin, end) into *result; false, and *result untouched, when
// the range is not one whole number. A number is an optional sign ("+" or "-"), digits with at
// most one decimal point (at least one digit before or after it), and an optional exponent
// ("e" or "E", an optional sign, at least one digit). "nan", "inf", hexadecimal, thousands
// separators and decimal commas are not numbers here, nor is a value too large for a double
// (one too small for a denormal reads as 0). The value is the double nearest to the decimal
// written.
bool ParsePlotNumber(const char* begin, const char* end, double* result);

// Reads the number that begins at `begin` (as ParsePlotNumber reads one) into *result and
// returns where it ends: at `end` or at the first byte that cannot go on with it. nullptr, and
// *result untouched, when no number begins there.
const char* ScanPlotNumber(const char* begin, const char* end, double* result);
