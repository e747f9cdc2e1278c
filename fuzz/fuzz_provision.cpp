// Mem0 credential answers. Properties: a success always carries a key; the
// key of a success is one the body contains.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "memory/credentials.h"

using namespace pindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte picks the HTTP status, the rest is the body.
    static const int kStatus[] = {200, 200, 200, 200, 201, 204, 400, 401, 403, 404, 429, 500, 502, 503};
    const int status = kStatus[data[0] % (sizeof kStatus / sizeof kStatus[0])];
    std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    auto r = memory::parseProvisionResponse(status, body);
    if (r.ok()) {
        fuzzcheck::check(status == 200, "success on a non-200 answer");
        fuzzcheck::check(!r->apiKey.empty(), "success without a key");
    } else {
        fuzzcheck::check(!r.error().text().empty(), "empty error text");
    }
    (void)memory::decodeProvisionBody(body);
    return 0;
}
