#pragma once
// Quoting for the JSON texts tests build by hand; part of the fake platform
// library, which the benchmarks link without the rest of the test library.
#include <string>
#include <string_view>

namespace pindra::testing {

// Text as a JSON string, quotes included.
std::string jsonQuoted(std::string_view text);

}  // namespace pindra::testing
