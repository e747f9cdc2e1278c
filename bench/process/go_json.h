#pragma once
// JSON texts as a Go service writes them (encoding/json): <, > and & escape
// as \u003c, \u003e and \u0026, other characters above 0x7f stay as UTF-8,
// and floats take the shortest form that reads back the same, without an
// exponent between 1e-6 and 1e21. Kept apart from the tool's own writer on
// purpose: the data a benchmark feeds the tool must not depend on the tool.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace pindra::bench {

inline void appendGoString(std::string& out, std::string_view s) {
    static const char* const kHex = "0123456789abcdef";
    out.push_back('"');
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xf]);
            continue;
        }
        // U+2028 and U+2029 (E2 80 A8/A9) are escaped as well.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    out.push_back('"');
}

inline void appendGoFloat(std::string& out, double v) {
    char buf[64];
    const double a = std::fabs(v);
    const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, fmt);
    out.append(buf, end);
}

}  // namespace pindra::bench
