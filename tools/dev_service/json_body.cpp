/*
 * Turns a request body into a JSON value, measuring bracket depth on the raw text before the
 * library parses it, and looks up members of an object by name, ignoring ASCII case when no exact
 * name exists.
 */
#include "json_body.h"

#include <cctype>

namespace devsvc {

namespace {

using json = nlohmann::json;

constexpr int kMaxJsonDepth = 256;

// The parser is not recursive, but very deep documents are still refused
// before parsing so that their clean-up cannot exhaust the stack.
bool depthWithin(const std::string& text, int limit) {
    int depth = 0;
    // Brackets inside strings don't count. escape makes the byte after a backslash inert, so an
    // escaped quote does not end the string.
    bool inString = false, escape = false;
    for (char c : text) {
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            // May drop below zero on unbalanced text, which the parser then refuses.
            --depth;
        }
    }
    return true;
}

bool equalFoldASCII(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

std::optional<json> parseBody(const std::string& body, std::string& err) {
    if (!depthWithin(body, kMaxJsonDepth)) {
        err = "JSON nested too deeply";
        return std::nullopt;
    }
    // The false turns exceptions off: bad text comes back as a discarded value.
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        err = "request body is not valid JSON";
        return std::nullopt;
    }
    return j;
}

const json* member(const json& obj, const std::string& name) {
    if (auto it = obj.find(name); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (equalFoldASCII(it.key(), name)) return &*it;
    }
    return nullptr;
}

}  // namespace devsvc
