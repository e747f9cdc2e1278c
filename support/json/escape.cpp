#include "json/escape.h"

#include "text/utf8.h"

namespace pindra::json {

namespace {

// The escape of each ASCII byte; empty: written as it is.
struct EscapeTable {
    char text[128][7];
    unsigned char size[128];
    constexpr EscapeTable() : text(), size() {
        constexpr char kHex[] = "0123456789abcdef";
        for (int c = 0; c < 128; ++c) {
            const char* named = nullptr;
            switch (c) {
                case '"': named = "\\\""; break;
                case '\\': named = "\\\\"; break;
                case '\b': named = "\\b"; break;
                case '\f': named = "\\f"; break;
                case '\n': named = "\\n"; break;
                case '\r': named = "\\r"; break;
                case '\t': named = "\\t"; break;
                default: break;
            }
            if (named != nullptr) {
                text[c][0] = named[0];
                text[c][1] = named[1];
                size[c] = 2;
            } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                for (int k = 0; k < 6; ++k) text[c][k] = u[k];
                size[c] = 6;
            }
        }
    }
};
constexpr EscapeTable kEscapes;

constexpr std::string_view kReplacement = "\\ufffd";

// What a non-ASCII character at s[i] is written as: itself (empty view) or
// an escape; `size` is set to the bytes it spans.
std::string_view nonASCII(std::string_view s, size_t i, size_t& size) {
    text::Rune r = text::decodeRune(s, i);
    size = r.size;
    if (!r.valid()) return kReplacement;
    if (r.value == 0x2028) return "\\u2028";
    if (r.value == 0x2029) return "\\u2029";
    return {};
}

template <class Emit>
void forEachPiece(std::string_view s, Emit emit) {
    size_t start = 0;  // beginning of the pending run written verbatim
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (kEscapes.size[c] != 0) {
                emit(s.substr(start, i - start));
                emit(std::string_view(kEscapes.text[c], kEscapes.size[c]));
                start = i + 1;
            }
            ++i;
            continue;
        }
        size_t size = 1;
        std::string_view esc = nonASCII(s, i, size);
        if (!esc.empty()) {
            emit(s.substr(start, i - start));
            emit(esc);
            start = i + size;
        }
        i += size;
    }
    emit(s.substr(start));
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out.push_back('"');
    forEachPiece(s, [&](std::string_view piece) { out.append(piece); });
    out.push_back('"');
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendString(out, s);
    return out;
}

size_t quotedSize(std::string_view s) {
    size_t n = 2;
    forEachPiece(s, [&](std::string_view piece) { n += piece.size(); });
    return n;
}

void appendReescaped(std::string& out, std::string_view inner) {
    size_t start = 0;
    for (size_t i = 0; i < inner.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(inner[i]);
        std::string_view esc;
        size_t size = 1;
        if (c == '<' || c == '>' || c == '&') {
            esc = std::string_view(kEscapes.text[c], kEscapes.size[c]);
        } else if (c == 0xE2 && inner.size() - i >= 3 && static_cast<unsigned char>(inner[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(inner[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(inner[i + 2]) == 0xA9)) {
            esc = static_cast<unsigned char>(inner[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            size = 3;
        } else {
            continue;
        }
        out.append(inner.substr(start, i - start));
        out.append(esc);
        start = i + size;
        i += size - 1;
    }
    out.append(inner.substr(start));
}

}  // namespace pindra::json
