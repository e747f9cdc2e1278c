#pragma once
// The JSON text scanner behind json::parse, json::parseGeneric and
// json::rawMembers: one pass, no recursion (the nesting cap is deep), error
// texts in the conventional decoder's words, invalid UTF-8 inside strings
// accepted and replaced by U+FFFD.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/reader.h"

namespace pindra::json::detail {

struct ParseOptions {
    bool numbersAsDouble = false;               // every number a double
    nlohmann::json* out = nullptr;              // the value built, when wanted
    std::vector<RawMember>* members = nullptr;  // raw members of a top-level object
    NumberTexts* numberTexts = nullptr;         // literals of members' float numbers
};

Status parseText(std::string_view text, const ParseOptions& opts);

// "'x'" as the decoder quotes an offending byte.
std::string quoteChar(unsigned char c);

}  // namespace pindra::json::detail
