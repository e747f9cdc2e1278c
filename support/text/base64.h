#pragma once
// Base64 with the URL-safe alphabet (RFC 4648 section 5).
#include <string>
#include <string_view>

#include "util/error.h"

namespace pindra::text {

// Padded decoding: "=" fill required, CR/LF ignored, non-zero trailing bits
// tolerated. Errors read "illegal base64 data at input byte N".
Result<std::string> base64URLDecode(std::string_view s);
// Encoding without "=" fill.
std::string base64RawURLEncode(std::string_view bytes);

}  // namespace pindra::text
