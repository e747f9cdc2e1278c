// Chunking of merged memory files. Properties: chunks are the text's pieces
// in order and only line feeds are left out between them; a chunk longer
// than the limit is a single line; no chunk is empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "memory/migrate.h"

using namespace pindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t limit = data[0] % 64;  // small limits reach every branch
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto chunks = memory::splitByLines(text, limit);

    size_t pos = 0;
    for (const auto& c : chunks) {
        fuzzcheck::check(!c.empty(), "empty chunk");
        if (c.size() > limit) fuzzcheck::check(c.find('\n') == std::string::npos, "oversized chunk of several lines", c);
        // Skip the line feeds dropped before this chunk.
        while (pos < text.size() && text.compare(pos, c.size(), c) != 0) {
            fuzzcheck::check(text[pos] == '\n', "a byte other than a line feed was lost", text.substr(pos));
            ++pos;
        }
        fuzzcheck::check(pos < text.size(), "chunk not found in order", c);
        pos += c.size();
        if (pos < text.size()) fuzzcheck::check(text[pos] == '\n', "chunk not cut at a line feed", c);
    }
    for (; pos < text.size(); ++pos) fuzzcheck::check(text[pos] == '\n', "tail lost", text.substr(pos));
    return 0;
}
