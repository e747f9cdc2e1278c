// The block scans of the JSON tokenizer, decoder and escaper. Property, for
// any bytes and every start in them: the build's vector primitives give the
// answers of the scalar reference.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "json/simd/agree.h"

using namespace pindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Room after the text: the UTF-8 check reads two bytes past its block.
    const std::string padded = std::string(reinterpret_cast<const char*>(data), size) + std::string(4, '\0');
    const std::string_view text(padded.data(), size);
    for (size_t from = 0; from <= size; ++from) {
        const std::string which = json::simd::disagreement<json::scan::Native, json::simd::Scalar>(text, from);
        fuzzcheck::check(which.empty(), "a vector scan differs from the scalar reference", which);
    }
    return 0;
}
