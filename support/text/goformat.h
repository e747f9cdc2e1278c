#pragma once
// Go-style renderings that our messages embed (%q, %#q, %v, %g).
#include <string>
#include <string_view>
#include <vector>

namespace pindra::text {

// %q: double-quoted with backslash escapes; printable non-ASCII unchanged.
std::string quote(std::string_view s);
// %q of a single character: single-quoted with the same escapes.
std::string quoteRune(char32_t r);
// %#q: back quotes when possible, else %q.
std::string backquote(std::string_view s);
// %v of a list of texts: [a b].
std::string listV(const std::vector<std::string>& items);
// %#q of a list of texts: [`a` `b`].
std::string listBackquoted(const std::vector<std::string>& items);
// %g of a double (shortest form): 1.2345675e+06, 1e-05, 0.5.
std::string formatG(double v);

}  // namespace pindra::text
