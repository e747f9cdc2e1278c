#pragma once
// Small helpers shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/value.h"
#include "text/utf8.h"

namespace fuzzcheck {

// A violated property: print what and abort so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

inline bool validUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        pindra::text::Rune r = pindra::text::decodeRune(s, i);
        if (!r.valid()) return false;
        i += r.size;
    }
    return true;
}

// Two texts hold the same generic value (both read, written alike).
inline bool sameValue(std::string_view a, std::string_view b) {
    auto va = pindra::json::parseValue(a);
    auto vb = pindra::json::parseValue(b);
    return va.ok() && vb.ok() && pindra::json::write(*va) == pindra::json::write(*vb);
}

// Whether the text is well formed but holds a number beyond float range.
inline bool rangeError(const pindra::Result<pindra::json::Value>& v) {
    return !v.ok() && v.error().text().rfind("json: cannot unmarshal number ", 0) == 0;
}

}  // namespace fuzzcheck
