#pragma once

#include <optional>

// The number written in [begin, end), the whole of it: an optional sign ("+" or "-"), digits
// with at most one decimal point (at least one digit before or after it), and an optional
// exponent ("e" or "E", an optional sign, at least one digit). "nan", "inf", hexadecimal,
// thousands separators and decimal commas are not numbers here, nor is a value too large for
// a double (one too small for a denormal reads as 0). The value is the double nearest to the
// decimal written.
std::optional<double> ParsePlotNumber(const char* begin, const char* end);
