#pragma once
// JSON text written straight into a buffer, byte for byte as the service's
// JSON library dumps it (UTF-8 kept as it is, control characters as \u00XX,
// invalid UTF-8 replaced by U+FFFD), for answers too large to build as a tree.
#include <cstddef>
#include <string>
#include <string_view>

namespace devsvc {

bool isUtf8(std::string_view s);

// s as a quoted JSON string.
void appendJsonString(std::string& out, std::string_view s);
// The inside of that string for s known to be UTF-8: pieces of one text
// escaped one after the other give the text escaped whole.
void appendEscapedUtf8(std::string& out, std::string_view s);
// The size appendJsonString adds for s when s is UTF-8 (for sizing a buffer).
std::size_t jsonStringSize(std::string_view s);

// Whether s is a number as JSON writes it (PostgreSQL's numeric text is,
// except NaN and the infinities).
bool isJsonNumber(std::string_view s);

}  // namespace devsvc
