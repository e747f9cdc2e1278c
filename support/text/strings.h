#pragma once
// Small text helpers with the conventional semantics.
#include <string>
#include <string_view>

namespace pindra::text {

// True for Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0 and
// the space separators (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
bool isSpace(char32_t r);
// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);
// s with the ASCII capitals in lower case (header names, methods).
std::string lowerASCII(std::string_view s);

}  // namespace pindra::text
