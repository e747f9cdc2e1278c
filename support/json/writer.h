#pragma once
// JSON output in the form callers of this tool already parse: record members
// in declaration order (build records as nlohmann::ordered_json, inserting in
// declaration order), dictionary members in ascending byte order of their keys
// (nlohmann::json objects are kept sorted), <, >, & as \u003c \u003e \u0026,
// U+2028/U+2029 escaped, invalid UTF-8 as \ufffd, other non-ASCII verbatim,
// floats in their shortest round-trip form.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pindra::json {

// Appends s as a quoted JSON string.
void appendString(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Shortest text that reads back to the same double: plain decimal for
// magnitudes in [1e-6, 1e21), exponent form otherwise (1e+21, 1e-7).
std::string formatNumber(double v);

// indent: false = compact; true = two spaces per level and ": " after keys.
std::string write(const nlohmann::json& v, bool indent = false);
std::string write(const nlohmann::ordered_json& v, bool indent = false);

}  // namespace pindra::json
