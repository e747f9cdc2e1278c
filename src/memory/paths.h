#pragma once
// File-system path joins: elements joined with "/", then cleaned lexically
// (no doubled or trailing separators, "." and ".." resolved).
#include <initializer_list>
#include <string>
#include <string_view>

namespace pindra::memory {

std::string cleanPath(std::string_view path);
// Empty elements are skipped; all empty gives "".
std::string joinPath(std::initializer_list<std::string_view> elems);

}  // namespace pindra::memory
