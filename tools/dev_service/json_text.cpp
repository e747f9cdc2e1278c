#include "json_text.h"

#include <array>

#include <nlohmann/json.hpp>

#include "json/scan.h"
#include "text/utf8.h"

namespace devsvc {

namespace {

// Bytes a JSON string writes escaped, and how many bytes longer they get.
constexpr std::array<unsigned char, 256> kEscapeExtra = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 5;  // \u00XX
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
    return t;
}();

#if defined(__SSE2__)
// The quotes and backslashes, and the control bytes, among the sixteen at p.
unsigned namedMask16(__m128i v) {
    using namespace pindra::json::scan;
    return bits(_mm_or_si128(bytesEqual(v, '"'), bytesEqual(v, '\\')));
}
unsigned controlMask16(__m128i v) { return pindra::json::scan::bits(pindra::json::scan::controls(v)); }
#endif

// Text that is not UTF-8 is rare (a server whose database takes any bytes):
// the library writes it, so that its replacement rules hold as they are.
void appendLibraryString(std::string& out, std::string_view s) {
    out += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool isUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const pindra::text::Rune r = pindra::text::decodeRune(s, i);
        if (!r.valid()) return false;
        i += r.size;
    }
    return true;
}

void appendEscapedUtf8(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::size_t plain = 0;  // s[plain, i) is copied as it is
    for (std::size_t i = 0; i < s.size(); ++i) {
#if defined(__SSE2__)
        // Sixteen bytes at a time up to the next byte to escape.
        while (i + 16 <= s.size()) {
            const __m128i v = pindra::json::scan::load16(s.data() + i);
            unsigned m = namedMask16(v) | controlMask16(v);
            if (m) {
                i += static_cast<std::size_t>(__builtin_ctz(m));
                break;
            }
            i += 16;
        }
        if (i == s.size()) break;
#endif
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (kEscapeExtra[c] == 0) continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + plain, s.size() - plain);
}

void appendJsonString(std::string& out, std::string_view s) {
    if (!isUtf8(s)) return appendLibraryString(out, s);
    out += '"';
    appendEscapedUtf8(out, s);
    out += '"';
}

std::size_t jsonStringSize(std::string_view s) {
    std::size_t size = s.size() + 2, i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = pindra::json::scan::load16(s.data() + i);
        size += static_cast<std::size_t>(__builtin_popcount(namedMask16(v)));
        for (unsigned ctl = controlMask16(v); ctl; ctl &= ctl - 1)
            size += kEscapeExtra[static_cast<unsigned char>(s[i + static_cast<std::size_t>(__builtin_ctz(ctl))])];
    }
#endif
    for (; i < s.size(); ++i) size += kEscapeExtra[static_cast<unsigned char>(s[i])];
    return size;
}

bool isJsonNumber(std::string_view s) {
    std::size_t i = 0, n = s.size();
    auto digits = [&] {
        std::size_t from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < n && s[i] == '-') ++i;
    if (i < n && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

}  // namespace devsvc
