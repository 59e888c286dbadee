#include "plot/plotnumber.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace {

// The powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<double> ParsePlotNumber(const char* begin, const char* end) {
    const char* p = begin;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* const unsigned_begin = p;

    // Checks the shape and gathers up to 19 significant digits on the way.
    std::uint64_t mantissa = 0;
    int digits = 0;    // significant digits taken into mantissa
    int dropped = 0;   // integer digits beyond those, each a power of ten more
    int fraction = 0;  // fraction digits taken into mantissa
    bool exact = true; // no non-zero digit was left out of mantissa
    bool anyDigit = false;
    for (; p != end && IsDigit(*p); ++p) {
        anyDigit = true;
        if (digits < 19) {
            mantissa = mantissa * 10 + std::uint64_t(*p - '0');
            if (mantissa != 0)
                ++digits;
        } else {
            ++dropped;
            exact = exact && *p == '0';
        }
    }
    if (p != end && *p == '.') {
        ++p;
        for (; p != end && IsDigit(*p); ++p) {
            anyDigit = true;
            if (digits < 19) {
                mantissa = mantissa * 10 + std::uint64_t(*p - '0');
                if (mantissa != 0)
                    ++digits;
                ++fraction;
            } else {
                exact = exact && *p == '0';
            }
        }
    }
    if (!anyDigit)
        return std::nullopt;
    int exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        if (p == end || !IsDigit(*p))
            return std::nullopt;
        for (; p != end && IsDigit(*p); ++p) {
            if (exponent < 100000)
                exponent = exponent * 10 + (*p - '0');
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (p != end)
        return std::nullopt;

    // A mantissa below 2^53 and a power of ten a double holds: one correctly rounded operation.
    const int scale = exponent + dropped - fraction;
    if (exact && mantissa < (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        double value = double(mantissa);
        value = scale < 0 ? value / kExactPowers[-scale] : value * kExactPowers[scale];
        return negative ? -value : value;
    }

    // Anything else goes to the library's exact conversion (which takes no "+").
    double value = 0;
    const auto [last, error] = std::from_chars(unsigned_begin, end, value);
    if (error == std::errc::result_out_of_range && last == end && scale < 0)
        return negative ? -0.0 : 0.0; // below the smallest double
    if (error != std::errc() || last != end || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}
