#pragma once
// How strings are written: one escape table for the writer and the
// re-indenter. Quote, backslash and control characters are escaped (\n style
// where JSON has one, else \u00XX); <, > and & as \u003c, \u003e, \u0026;
// U+2028 and U+2029 as \u2028 and \u2029; invalid UTF-8 as \ufffd; all other
// characters are written as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace pindra::json {

// Appends s as a quoted JSON string.
void appendString(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// Bytes appendString(out, s) appends.
size_t quotedSize(std::string_view s);

// Appends the inner text of a string token, escapes kept as written, with
// only what the table adds for text that is already JSON: <, >, & and the
// raw line and paragraph separators become escapes.
void appendReescaped(std::string& out, std::string_view inner);

}  // namespace pindra::json
