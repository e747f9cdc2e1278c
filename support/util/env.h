#pragma once
// Environment variables, read the one way the tool reads them.
#include <string>

namespace pindra {

// The variable's value; "" when it is unset.
std::string envValue(const char* name);
// The variable's value; `fallback` when it is unset or empty.
std::string envValueOr(const char* name, const std::string& fallback);

}  // namespace pindra
