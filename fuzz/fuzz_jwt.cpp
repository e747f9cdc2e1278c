// Token parsing: parseJWTPayload (identity from the token file) and
// ExtractAccessKeyFromJWT (API key fallback). Both see the same payload, so
// when both succeed they name the same access key.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "fuzz_common.h"
#include "httpclient/platform.h"
#include "text/base64.h"

using namespace pindra;

namespace {

void both(const std::string& token) {
    auto payload = config::parseJWTPayload(token);
    auto key = httpclient::extractAccessKeyFromJwt(token);
    if (payload.ok() && key.ok()) {
        fuzzcheck::check(payload->accessKey == *key, "access keys differ", token);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    // The input as a whole token ...
    both(raw);
    // ... and as the payload of a well-formed token, so the JSON reader is reached.
    both("eyJhbGciOiJIUzI1NiJ9." + text::base64RawURLEncode(raw) + ".c2ln");
    return 0;
}
