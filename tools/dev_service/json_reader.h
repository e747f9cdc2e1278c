#pragma once
// A JSON reader for request bodies that gives the same document as the JSON
// library's parser, and refuses the same texts, but copies a string a run of
// plain bytes at a time instead of a byte at a time: an uploaded memory file
// is one string of megabytes.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devsvc {

// The document, or nullopt when text is not JSON. The caller bounds the
// nesting depth (each level is a call here).
std::optional<nlohmann::json> readJson(std::string_view text);

}  // namespace devsvc
