/*
 * Decodes unpadded base64url and computes HMAC-SHA256 through OpenSSL, for tests that take signed
 * tokens apart; the two functions share no state.
 */
#include "support.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace pindra::httptest {

std::string base64URLDecode(const std::string& s) {
    std::string std64 = s;
    for (auto& c : std64) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    while (std64.size() % 4) std64 += '=';
    std::string out(std64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(std64.data()), static_cast<int>(std64.size()));
    if (n < 0) throw std::runtime_error("bad base64");
    // EVP_DecodeBlock counts padding as decoded zero bytes: "Zg" is padded to "Zg==", n is 3, pad
    // becomes 2, and the one byte "f" remains.
    size_t pad = 0;
    if (!std64.empty() && std64.back() == '=') pad++;
    if (std64.size() > 1 && std64[std64.size() - 2] == '=') pad++;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

std::string hmacSHA256(const std::string& key, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    // The MAC is raw binary and may contain zero bytes, so its length is passed explicitly.
    return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace pindra::httptest
