/*
 * Converts between bytes and the URL-safe base64 alphabet, and extracts the middle part of a
 * dot-separated token. The decoder insists on "=" fill while the encoder writes none, so
 * jwtPayload restores the fill before it decodes. The other two parts of the token are not
 * examined.
 */
#include "text/base64.h"

namespace pindra::text {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives the 6-bit value, or -1 for everything outside the alphabet, which includes "=", line
// breaks and the "+" and "/" of the standard alphabet.
int decodeChar(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

Error corrupt(size_t at) { return Error("illegal base64 data at input byte " + std::to_string(at)); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

Result<std::string> base64URLDecode(std::string_view src) {
    std::string out;
    out.reserve(src.size() / 4 * 3);
    size_t si = 0;
    // One group of four characters at a time; a "=" ends the data.
    while (si < src.size()) {
        unsigned vals[4] = {0, 0, 0, 0};
        size_t n = 4;  // characters of data in this group
        bool end = false;
        for (size_t j = 0; j < 4; ++j) {
            if (si == src.size()) {
                if (j == 0) return out;  // only newlines were left
                // The input stopped inside a group; without line breaks this is where the group
                // began: "QUJDR" reports byte 4.
                return corrupt(si - j);
            }
            const char in = src[si++];
            const int v = decodeChar(static_cast<unsigned char>(in));
            if (v >= 0) {
                vals[j] = static_cast<unsigned>(v);
                continue;
            }
            if (isNewline(in)) {
                // Cancels the loop's increment so a line break takes no place in the group. At j
                // == 0 the unsigned index wraps around and the increment brings it back to 0.
                --j;
                continue;
            }
            // Fill needs two characters before it, since a single one carries only 6 bits, less
            // than a byte.
            if (in != '=' || j < 2) return corrupt(si - 1);
            if (j == 2) {
                // "==" expected; the first one is consumed.
                while (si < src.size() && isNewline(src[si])) ++si;
                if (si == src.size()) return corrupt(src.size());
                if (src[si] != '=') return corrupt(si - 1);
                ++si;
            }
            while (si < src.size() && isNewline(src[si])) ++si;
            if (si < src.size()) return corrupt(si);  // data after the fill
            n = j;
            end = true;
            break;
        }
        // "QUJD" has the values 16, 20, 9 and 3, which join to 0x414243, the bytes "ABC". In
        // "QQ==" n is 2, so only the top byte, "A", is kept.
        const unsigned val = vals[0] << 18 | vals[1] << 12 | vals[2] << 6 | vals[3];
        out.push_back(static_cast<char>(val >> 16));
        if (n >= 3) out.push_back(static_cast<char>(val >> 8 & 0xFF));
        if (n == 4) out.push_back(static_cast<char>(val & 0xFF));
        if (end) break;
    }
    return out;
}

std::string base64RawURLEncode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        out.push_back(kAlphabet[v >> 6 & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One byte left over becomes two characters and two bytes become three: "A" gives "QQ".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[v >> 12 & 63]);
        if (rest == 2) out.push_back(kAlphabet[v >> 6 & 63]);
    }
    return out;
}

Result<std::string> jwtPayload(std::string_view token) {
    const size_t first = token.find('.');
    // Without a first dot the search is skipped, because npos + 1 would wrap to 0 and start over
    // from the beginning.
    const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        // The MalformedJWT detail sets this failure apart from a decoding error, which carries
        // text alone.
        return Error("not three parts", std::make_shared<MalformedJWT>());
    }
    std::string payload(token.substr(first + 1, second - first - 1));
    // Six characters get two "=". Five get three, which the decoder then refuses, as no byte
    // string encodes to that length.
    if (payload.size() % 4 != 0) payload.append(4 - payload.size() % 4, '=');
    return base64URLDecode(payload);
}

}  // namespace pindra::text
