#pragma once
// Small helpers shared by the fuzz targets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/reader.h"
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

}  // namespace fuzzcheck
