#pragma once
// Small cryptographic and encoding helpers (OpenSSL underneath).
#include <optional>
#include <string>
#include <string_view>

namespace devsvc {

std::string hmacSha256(std::string_view key, std::string_view data);  // 32 raw bytes
std::string sha256Hex(std::string_view data);
std::string randomHex(std::size_t bytes);
std::string uuid4();
std::string base64UrlEncode(std::string_view bytes);  // no '=' padding
// Accepts the URL-safe alphabet with or without '=' padding; nullopt on bad input.
std::optional<std::string> base64UrlDecode(std::string_view text);
std::string base64Encode(std::string_view bytes);      // standard alphabet, padded
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace devsvc
