// String escaping. Properties, for any bytes: the shape's size is what the
// whole-string writer appends; the shape says "as it is beyond ASCII"
// exactly when the text is valid UTF-8 without U+2028 and U+2029; both
// buffer writers, with and without the shape, write the same bytes as the
// whole-string writer, whatever the buffer size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "json/escape.h"

using namespace pindra;

namespace {

bool asIsBeyondAscii(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const text::Rune r = text::decodeRune(s, i);
        if (!r.valid() || r.value == 0x2028 || r.value == 0x2029) return false;
        i += r.size;
    }
    return true;
}

std::string drain(json::EscapeWriter writer, size_t room) {
    std::string out;
    std::string buf(room, '\0');
    for (size_t n; (n = writer.write(buf.data(), room)) > 0;) out.append(buf.data(), n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t room = 1 + data[0] % 200;  // small buffers cut escapes and characters
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string quoted = json::quote(text);
    const std::string inner = quoted.substr(1, quoted.size() - 2);
    const json::StringShape shape = json::shapeOf(text);
    fuzzcheck::check(shape.quotedSize == quoted.size(), "shape size differs from the quoted text", text);
    fuzzcheck::check(shape.asIsBeyondAscii == asIsBeyondAscii(text), "shape misjudges the text beyond ASCII", text);
    fuzzcheck::check(drain(json::EscapeWriter(text), room) == inner, "writer differs from the quoted text", text);
    fuzzcheck::check(drain(json::EscapeWriter(text, shape), room) == inner,
                     "shaped writer differs from the quoted text", text);
    return 0;
}
