#pragma once
// Shortest decimal digits that read back to the same double, and the two
// layouts built from them (plain and exponent form), shared by the JSON
// writer and the %g rendering.
#include <string>

namespace pindra::text {

struct Decimal {
    bool negative = false;
    std::string digits;  // no leading/trailing zeros; empty for zero
    int point = 0;       // value = 0.digits * 10^point
};

// v must be finite.
Decimal shortestDecimal(double v);

// Plain layout with exactly the digits needed ("1500", "0.0000015", "0").
std::string layoutPlain(const Decimal& d);
// Exponent layout "d.ddde+XX" with at least minExpDigits exponent digits.
std::string layoutExponent(const Decimal& d, int minExpDigits);

}  // namespace pindra::text
