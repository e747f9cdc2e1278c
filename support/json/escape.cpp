#include "json/escape.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "json/scan.h"
#include "text/utf8.h"
#include "util/copy_bytes.h"

namespace pindra::json {

namespace {

using Lanes = scan::Native;
using simd::Scalar;

// The escape of each ASCII byte; empty: written as it is. Which bytes are
// escaped, and which of them as \u00XX, is the scans' rule (json/scan.h);
// the rest take the letter JSON names them by.
struct EscapeTable {
    char text[128][7];
    unsigned char size[128];
    constexpr EscapeTable() : text(), size() {
        constexpr char kHex[] = "0123456789abcdef";
        for (int c = 0; c < 128; ++c) {
            const auto byte = static_cast<unsigned char>(c);
            if (!scan::holdsFor(byte, [](const Scalar::Vec& v) { return scan::asciiEscapes<Scalar>(v).escaped; })) {
                continue;
            }
            if (scan::holdsFor(byte, [](const Scalar::Vec& v) { return scan::asciiEscapes<Scalar>(v).unicode; })) {
                const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                for (int k = 0; k < 6; ++k) text[c][k] = u[k];
                size[c] = 6;
                continue;
            }
            char letter = static_cast<char>(c);  // the quote and the backslash name themselves
            switch (c) {
                case '\b': letter = 'b'; break;
                case '\f': letter = 'f'; break;
                case '\n': letter = 'n'; break;
                case '\r': letter = 'r'; break;
                case '\t': letter = 't'; break;
                default: break;
            }
            text[c][0] = '\\';
            text[c][1] = letter;
            size[c] = 2;
        }
    }
};
constexpr EscapeTable kEscapes;

// The escape appendString writes for a character (invalid bytes aside);
// empty when it is written as it is.
constexpr std::string_view escapeOf(char32_t c) {
    if (c < 0x80) return {kEscapes.text[c], kEscapes.size[c]};
    if (c == 0x2028) return "\\u2028";
    if (c == 0x2029) return "\\u2029";
    return {};
}

// Bytes written as they are: ASCII without an escape. Everything else
// (escapes, non-ASCII) is looked at one character at a time.
struct PlainTable {
    bool plain[256];
    constexpr PlainTable() : plain() {
        for (int c = 0; c < 128; ++c) plain[c] = kEscapes.size[c] == 0;
    }
};
constexpr PlainTable kPlain;

// How each ASCII byte is written, escaped or not, eight bytes a row: where
// escapes cluster, bytes go through this table one after another without a
// branch on their kind.
struct AsciiTable {
    char text[128][8];
    unsigned char size[128];
    constexpr AsciiTable() : text(), size() {
        for (int c = 0; c < 128; ++c) {
            if (kEscapes.size[c] == 0) {
                text[c][0] = static_cast<char>(c);
                size[c] = 1;
                continue;
            }
            for (int k = 0; k < kEscapes.size[c]; ++k) text[c][k] = kEscapes.text[c][k];
            size[c] = kEscapes.size[c];
        }
    }
};
constexpr AsciiTable kAscii;
constexpr size_t kCluster = 16;

// The same rows for every byte, for texts whose bytes from 0x80 up are all
// written as they are (see StringShape).
struct ByteTable {
    char text[256][8];
    unsigned char size[256];
    constexpr ByteTable() : text(), size() {
        for (int c = 0; c < 256; ++c) {
            if (c < 128) {
                for (int k = 0; k < 8; ++k) text[c][k] = kAscii.text[c][k];
                size[c] = kAscii.size[c];
            } else {
                text[c][0] = static_cast<char>(c);
                size[c] = 1;
            }
        }
    }
};
constexpr ByteTable kBytes;

// The first position from i on (below end) of an ASCII byte with an escape.
size_t nextAsciiEscape(const char* s, size_t i, size_t end) {
    return static_cast<size_t>(scan::nextAsciiEscape(s + i, s + end) - s);
}

// The first position from i on (below end) of a byte not written as it is.
size_t skipPlain(const char* s, size_t i, size_t end) {
    return static_cast<size_t>(scan::nextEscapeOrHigh(s + i, s + end) - s);
}

constexpr std::string_view kReplacement = "\\ufffd";

// The size of a common character beyond ASCII that is written as it is and
// ends before `limit`: two-byte characters, and three-byte ones (most of
// CJK) other than the separators and the lead bytes with narrower second
// bytes. 0 for anything else, which decodeRune then decides.
inline size_t commonCharacter(std::string_view s, size_t i, size_t limit) {
    auto cont = [&](size_t k) { return (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xC2 && c <= 0xDF) return i + 2 <= limit && cont(i + 1) ? 2 : 0;
    if (c < 0xE1 || c > 0xEF || c == 0xED || i + 3 > limit || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) return 0;  // U+2028, U+2029 nearby
    return 3;
}

// Characters beyond ASCII that are escaped: invalid bytes and the
// separators U+2028 and U+2029.
bool escapedCharacter(const text::Rune& r) { return !r.valid() || r.value == 0x2028 || r.value == 0x2029; }

// The first position from i on where the text stops being written as it is:
// a byte or character with an escape, or one that would cross `limit`
// (at most s.size()). Characters are decoded against the whole text.
size_t skipAsIs(std::string_view s, size_t i, size_t limit) {
    while (i < limit) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (!kPlain.plain[c]) return i;
            i = skipPlain(s.data(), i, limit);
            continue;
        }
        if (const size_t n = commonCharacter(s, i, limit)) {
            i += n;
            continue;
        }
        const text::Rune r = text::decodeRune(s, i);
        if (escapedCharacter(r) || i + r.size > limit) return i;
        i += r.size;
    }
    return limit;
}

// How the text at s[i] is written when skipAsIs stopped there: an escape, or
// a character that crosses the limit as a view into s. `size` is set to the
// bytes it spans.
std::string_view special(std::string_view s, size_t i, size_t& size) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        size = 1;
        return escapeOf(c);
    }
    const text::Rune r = text::decodeRune(s, i);
    size = r.size;
    if (!r.valid()) return kReplacement;
    if (const std::string_view e = escapeOf(r.value); !e.empty()) return e;
    return s.substr(i, size);
}

// The escaped form of s from i on, one piece at a time: the longest run
// written as it is, or one escape. Advances i past the bytes the piece
// stands for; an empty piece only when i is at the end.
std::string_view nextPiece(std::string_view s, size_t& i) {
    const size_t start = i;
    i = skipAsIs(s, i, s.size());
    if (i > start || i == s.size()) return s.substr(start, i - start);
    size_t size = 0;
    const std::string_view piece = special(s, i, size);
    i += size;
    return piece;
}

template <class Emit>
void forEachPiece(std::string_view s, Emit emit) {
    for (size_t i = 0; i < s.size();) emit(nextPiece(s, i));
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out.push_back('"');
    forEachPiece(s, [&](std::string_view piece) { out.append(piece); });
    out.push_back('"');
}

void EscapeWriter::putPiece(std::string_view piece, char* dst, size_t room, size_t& written) {
    const size_t n = std::min(room - written, piece.size());
    copyBytes(dst + written, piece.data(), n);
    written += n;
    pending_ = piece.substr(n);  // what did not fit goes first next time
}

size_t EscapeWriter::write(char* dst, size_t room) {
    if (asIsBeyondAscii_) return writeAsciiEscapes(dst, room);
    size_t written = 0;
    if (!pending_.empty()) putPiece(pending_, dst, room, written);
    const size_t n = text_.size();
    while (written < room && pos_ < n) {
        // A run written as it is, as far as it fits.
        const size_t end = skipAsIs(text_, pos_, std::min(n, pos_ + (room - written)));
        copyBytes(dst + written, text_.data() + pos_, end - pos_);
        written += end - pos_;
        pos_ = end;
        if (written == room || pos_ == n) break;
        // An escape: it and the ASCII bytes after it go through the table
        // while a whole row fits.
        const size_t from = pos_;
        constexpr size_t kRow = sizeof kAscii.text[0];
        for (const size_t stop = std::min(n, pos_ + kCluster); pos_ < stop && room - written >= kRow; ++pos_) {
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c >= 0x80) break;
            std::memcpy(dst + written, kAscii.text[c], kRow);
            written += kAscii.size[c];
        }
        if (pos_ > from) continue;
        // Too little room for a whole escape, or a character beyond ASCII.
        size_t size = 0;
        const std::string_view piece = special(text_, pos_, size);
        pos_ += size;
        putPiece(piece, dst, room, written);
    }
    return written;
}

size_t EscapeWriter::writeAsciiEscapes(char* dst, size_t room) {
    size_t written = 0;
    if (!pending_.empty()) putPiece(pending_, dst, room, written);
    const char* src = text_.data();
    const size_t n = text_.size();
    constexpr size_t kRow = sizeof kBytes.text[0];
    // A block at a time while its longest escaped form fits: copied whole
    // when no byte has an escape; around it when one has (a line feed,
    // mostly), each copy writing over the spare end of the one before; else
    // each through the table, without a branch on its kind.
    constexpr size_t kBlock = Lanes::kWidth;
    while (pos_ + kBlock <= n && room - written >= kBlock * kRow) {
        const auto mask = scan::asciiEscapes<Lanes>(Lanes::load(src + pos_)).escaped;
        if (mask == 0) {
            std::memcpy(dst + written, src + pos_, kBlock);
            written += kBlock;
        } else if ((mask & (mask - 1)) == 0 && pos_ + 2 * kBlock <= n) {
            const auto at = static_cast<size_t>(std::countr_zero(mask));
            const auto c = static_cast<unsigned char>(src[pos_ + at]);
            std::memcpy(dst + written, src + pos_, kBlock);
            std::memcpy(dst + written + at, kBytes.text[c], kRow);
            std::memcpy(dst + written + at + kBytes.size[c], src + pos_ + at + 1, kBlock);
            written += kBlock - 1 + kBytes.size[c];
        } else {
            for (size_t k = 0; k < kBlock; ++k) {
                const auto c = static_cast<unsigned char>(src[pos_ + k]);
                std::memcpy(dst + written, kBytes.text[c], kRow);
                written += kBytes.size[c];
            }
        }
        pos_ += kBlock;
    }
    // The end of the text or of the buffer: one escape at a time.
    while (written < room && pos_ < n) {
        const size_t end = nextAsciiEscape(src, pos_, std::min(n, pos_ + (room - written)));
        copyBytes(dst + written, src + pos_, end - pos_);
        written += end - pos_;
        pos_ = end;
        if (written == room || pos_ == n) break;
        const auto c = static_cast<unsigned char>(src[pos_++]);
        if (room - written >= kRow) {
            std::memcpy(dst + written, kBytes.text[c], kRow);
            written += kBytes.size[c];
        } else {
            putPiece(escapeOf(c), dst, room, written);
        }
    }
    return written;
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendString(out, s);
    return out;
}

namespace {

// quotedSize one character at a time, for any text.
size_t quotedSizeByCharacter(std::string_view s) {
    size_t n = 2;
    for (size_t i = 0; i < s.size();) {
        const size_t end = skipAsIs(s, i, s.size());
        n += end - i;
        i = end;
        if (i == s.size()) break;
        const size_t from = i;
        for (const size_t stop = std::min(s.size(), i + kCluster); i < stop; ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) break;
            n += kAscii.size[c];
        }
        if (i > from) continue;
        size_t size = 0;
        n += special(s, i, size).size();
        i += size;
    }
    return n;
}

}  // namespace

StringShape shapeOf(std::string_view s) {
    // ASCII escapes are counted; every character beyond ASCII is checked
    // once, and the first that is escaped hands the text to the careful count.
    const char* p = s.data();
    const size_t n = s.size();
    size_t extra = 0;
    size_t checkedTo = 0;  // the bytes before belong to characters already checked
    auto check = [&](size_t at) {
        size_t size = commonCharacter(s, at, n);
        if (size == 0) {
            const text::Rune r = text::decodeRune(s, at);
            if (escapedCharacter(r)) return false;
            size = r.size;
        }
        checkedTo = at + size;
        return true;
    };
    size_t i = 0;
    using Mask = Lanes::Mask;
    constexpr size_t kBlock = Lanes::kWidth;
    constexpr Mask kAll = static_cast<Mask>((uint64_t{1} << kBlock) - 1);
    // The bits of the block at i for the bytes from checkedTo on.
    auto unchecked = [&]() -> Mask {
        if (checkedTo <= i) return kAll;
        return checkedTo - i >= kBlock ? 0 : (kAll << (checkedTo - i)) & kAll;
    };
    for (; i + kBlock <= n; i += kBlock) {
        extra += scan::asciiEscapeGrowth<Lanes>(p + i);
        if (i + kBlock + 2 <= n) {
            const Mask carry = checkedTo > i ? (Mask{1} << (checkedTo - i)) - 1 : 0;
            int spill = -1;
            if (scan::commonCharactersOnly<Lanes>(p + i, carry, spill)) {
                if (spill >= 0 && !check(i + static_cast<size_t>(spill))) return {quotedSizeByCharacter(s), false};
                continue;
            }
        }
        const Mask high = Lanes::high(Lanes::load(p + i));
        for (Mask m = high & unchecked(); m != 0; m = high & unchecked()) {
            if (!check(i + static_cast<size_t>(std::countr_zero(m)))) return {quotedSizeByCharacter(s), false};
        }
    }
    for (; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            if (kEscapes.size[c] != 0) extra += kEscapes.size[c] - 1u;
        } else if (i >= checkedTo && !check(i)) {
            return {quotedSizeByCharacter(s), false};
        }
    }
    return {n + 2 + extra, true};
}

size_t quotedSize(std::string_view s) { return shapeOf(s).quotedSize; }

void appendReescaped(std::string& out, std::string_view inner) {
    size_t start = 0;
    const char* s = inner.data();
    for (size_t i = 0; (i = static_cast<size_t>(scan::nextReescape(s + i, s + inner.size()) - s)) < inner.size();
         ++i) {
        const unsigned char c = static_cast<unsigned char>(inner[i]);
        std::string_view esc;
        size_t size = 1;
        if (c == '<' || c == '>' || c == '&') {
            esc = escapeOf(c);
        } else if (c == 0xE2 && inner.size() - i >= 3 && static_cast<unsigned char>(inner[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(inner[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(inner[i + 2]) == 0xA9)) {
            esc = escapeOf(0x2028 + static_cast<char32_t>(static_cast<unsigned char>(inner[i + 2]) - 0xA8));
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

bool escapesAsWritten(std::string_view inner) {
    for (size_t i = 0; (i = inner.find('\\', i)) != std::string_view::npos;) {
        // The escape (the tokenizer checked it) and the character it stands for.
        size_t size = 2;
        char32_t c = static_cast<unsigned char>(scan::kSimpleEscape.decoded[static_cast<unsigned char>(inner[i + 1])]);
        if (inner[i + 1] == 'u') {
            size = 6;
            c = 0;
            for (size_t k = 2; k < 6; ++k) c = c * 16 + static_cast<char32_t>(scan::hexValue(inner[i + k]));
        }
        if (inner.substr(i, size) != escapeOf(c)) return false;
        i += size;
    }
    return true;
}

}  // namespace pindra::json
