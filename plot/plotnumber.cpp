#include "plot/plotnumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include <QtGlobal>

namespace {

// The powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

const char* ScanPlotNumber(const char* begin, const char* end, double* result) {
    const char* p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const unsigned_begin = p;

    // Checks the shape and gathers the digits, as long as they fit, into one integer.
    std::uint64_t mantissa = 0;
    const char* const integer = p;
    for (; p != end && IsDigit(*p); ++p)
        mantissa = mantissa * 10 + std::uint64_t(*p - '0');
    const qptrdiff integerDigits = p - integer;
    qptrdiff fractionDigits = 0;
    if (p != end && *p == '.') {
        const char* const fraction = ++p;
        for (; p != end && IsDigit(*p); ++p)
            mantissa = mantissa * 10 + std::uint64_t(*p - '0');
        fractionDigits = p - fraction;
    }
    if (integerDigits + fractionDigits == 0)
        return nullptr;
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        if (p == end || !IsDigit(*p))
            return nullptr;
        for (; p != end && IsDigit(*p); ++p) {
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }

    // Up to 19 digits fit the integer whole; below 2^53 and with a power of ten a double holds,
    // one correctly rounded operation gives the value.
    const qptrdiff scale = qptrdiff(exponent) - fractionDigits;
    if (integerDigits + fractionDigits <= 19 && mantissa < (std::uint64_t(1) << 53) &&
        scale >= -22 && scale <= 22) {
        double value = double(mantissa);
        value = scale < 0 ? value / kExactPowers[-scale] : value * kExactPowers[scale];
        *result = negative ? -value : value;
        return p;
    }

    // Anything else goes to the library's exact conversion (which takes no "+").
    double value = 0;
    const auto [last, error] = std::from_chars(unsigned_begin, p, value);
    if (error == std::errc::result_out_of_range && last == p && scale + integerDigits < 0) {
        *result = negative ? -0.0 : 0.0; // below the smallest double
        return p;
    }
    if (error != std::errc() || last != p || !std::isfinite(value))
        return nullptr;
    *result = negative ? -value : value;
    return p;
}

bool ParsePlotNumber(const char* begin, const char* end, double* result) {
    double value;
    if (ScanPlotNumber(begin, end, &value) != end || begin == end)
        return false;
    *result = value;
    return true;
}
