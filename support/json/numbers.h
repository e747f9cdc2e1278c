#pragma once
// Numbers: reading literals and writing doubles in the forms our outputs use.
#include <cstdint>
#include <string>
#include <string_view>

namespace pindra::json {

// Shortest text that reads back to the same double: plain decimal for
// magnitudes in [1e-6, 1e21), exponent form otherwise (1e+21, 1e-7); whole
// values without a fraction; -0 as "-0". Not finite: "null".
std::string formatNumber(double v);
void appendNumber(std::string& out, double v);

// The value of an integer literal that fits a signed 64-bit integer.
bool parseInt64(std::string_view literal, int64_t& out);

// The double a number literal reads as. False when it is beyond the range of
// a double (the conventional decoder rejects those); values too small to
// represent become zero.
bool parseDouble(std::string_view literal, double& out);

// Whether an integer literal names exactly the value `read` (what
// parseDouble made of it): false for 12345678901234567, which reads as
// 12345678901234568.
bool holdsExactly(std::string_view integerLiteral, double read);

}  // namespace pindra::json
