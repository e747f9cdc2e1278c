#pragma once
// Base64 with the URL-safe alphabet (RFC 4648 section 5), and the payload
// of a JWT, which is written in it.
#include <string>
#include <string_view>

#include "util/error.h"

namespace pindra::text {

// Padded decoding: "=" fill required, CR/LF ignored, non-zero trailing bits
// tolerated. Errors read "illegal base64 data at input byte N".
Result<std::string> base64URLDecode(std::string_view s);
// Encoding without "=" fill.
std::string base64RawURLEncode(std::string_view bytes);

// Error payload of a token that is not three parts separated by dots.
struct MalformedJWT : ErrorDetail {};
// The decoded payload (the middle part, written without "=" fill) of a JWT.
// Fails with a MalformedJWT error, or with the decoder's error.
Result<std::string> jwtPayload(std::string_view token);

}  // namespace pindra::text
