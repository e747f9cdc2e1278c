/*
 * Checks JSON text and writes it out again in one of two forms: canonical, with sorted keys, no
 * duplicates and values rewritten, or re-indented, with order and numbers kept as they stand.
 * Scanner moves a single cursor, p_, forward over the input and hands out tokens whose raw is a
 * span of that input, so the input must outlive them. Its methods return false at the first error,
 * with the cursor left wherever it stopped. Both writers need text that valid() accepts, and
 * writeCanonical() scans each nested value again from its raw span.
 */
#include "formatter/jsonscan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/writer.h"
#include "text/utf8.h"

namespace pindra::formatter::scan {

namespace {

// Bytes that end the fast path inside a string: quote, backslash, control
// characters and every non-ASCII byte.
struct StringStops {
    // Indexed by byte value, so a char is cast to unsigned char first: where char is signed, bytes
    // from 0x80 up would give a negative index.
    bool stop[256];
    constexpr StringStops() : stop() {
        for (int c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
};
constexpr StringStops kStops;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only for bytes that isHex() accepts, since whatever is not a digit or a lower-case letter is
// taken as A to F.
int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Moves the cursor only on a match. What follows the word is not looked at: of truex it takes
// true, and the caller then meets x where a comma, a bracket or the end is due.
bool Scanner::literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
    p_ += word.size();
    return true;
}

// Takes a number by the JSON grammar and stops at the first byte that cannot continue it. True
// means only that a number was read, not that the text ends there.
bool Scanner::number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_) return false;
    if (*p_ == '0') {
        // A leading zero stands alone: of 012 only the 0 is taken, and the caller rejects the 1
        // that follows. 0.5 and 0e1 go on below.
        ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
        while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
        return false;
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        // A point needs a digit after it, so 1. fails here; the exponent below has the same rule,
        // so 1e and 1e+ fail too.
        if (p_ >= end_ || !isDigit(*p_)) return false;
        while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ >= end_ || !isDigit(*p_)) return false;
        while (p_ < end_ && isDigit(*p_)) ++p_;
    }
    return true;
}

// Reads a string whose opening quote is at the cursor; the caller has checked for it. It checks
// escapes without decoding them, and out is set only on success.
bool Scanner::string(Token& out) {
    const char* start = p_;
    ++p_;  // opening quote
    bool plain = true;
    for (;;) {
        while (p_ < end_ && !kStops.stop[static_cast<unsigned char>(*p_)]) ++p_;
        if (p_ >= end_) return false;
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            break;
        }
        if (c < 0x20) return false;
        if (c == '\\') {
            plain = false;
            ++p_;
            if (p_ >= end_) return false;
            switch (*p_) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++p_; break;
                case 'u':
                    // The cursor is on the u, so five bytes must remain: the u and four hex
                    // digits. Surrogates are not paired here; decodeString() deals with them.
                    if (end_ - p_ < 5 || !isHex(p_[1]) || !isHex(p_[2]) || !isHex(p_[3]) || !isHex(p_[4])) return false;
                    p_ += 5;
                    break;
                default: return false;
            }
            continue;
        }
        // Non-ASCII: any byte is accepted; invalid UTF-8 makes decoding necessary.
        const size_t i = static_cast<size_t>(p_ - start);
        // Decoding from the lead byte lets the cursor step over a whole character at once.
        text::Rune r = text::decodeRune(std::string_view(start, static_cast<size_t>(end_ - start)), i);
        if (!r.valid()) plain = false;
        p_ += r.size;
    }
    out.kind = Kind::String;
    out.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    // A plain string has no escapes and only valid UTF-8, so the bytes between its quotes are
    // already its value and callers can skip decodeString().
    out.plain = plain;
    return true;
}

// Reads one value that is not an array or object. It looks at the byte under the cursor at once,
// so the caller must have skipped space and made sure that input remains.
bool Scanner::scalar(Token& out) {
    const char* start = p_;
    switch (*p_) {
        // Returns directly because string() fills in raw and plain itself; the lines after the
        // switch would reset plain.
        case '"': return string(out);
        case 't':
            if (!literal("true")) return false;
            out.kind = Kind::True;
            break;
        case 'f':
            if (!literal("false")) return false;
            out.kind = Kind::False;
            break;
        case 'n':
            if (!literal("null")) return false;
            out.kind = Kind::Null;
            break;
        default:
            if (!number()) return false;
            out.kind = Kind::Number;
            break;
    }
    out.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    out.plain = false;
    return true;
}

// Validates an array or object starting at the current '[' or '{' without
// recursion, so deep nesting cannot exhaust the stack.
bool Scanner::composite() {
    // A scan that failed part way leaves its open brackets behind, so the stack is emptied before
    // each use.
    stack_.clear();
    Token tok;
    // Takes a key and its colon together, leaving the cursor where the member's value is due. The
    // token is overwritten by each key and scalar, as only their validity matters here.
    auto key = [&]() -> bool {
        skipSpace();
        if (p_ >= end_ || *p_ != '"' || !string(tok)) return false;
        return expect(':');
    };
    for (;;) {
        // A value is expected here.
        skipSpace();
        if (p_ >= end_) return false;
        const char c = *p_;
        if (c == '{' || c == '[') {
            // Checked before the push, so at most kMaxDepth brackets are open at once.
            if (stack_.size() >= kMaxDepth) return false;
            stack_.push_back(c);
            ++p_;
            skipSpace();
            if (p_ >= end_) return false;
            // An empty container is already a complete value: its bracket is popped and control
            // falls to the loop below, as after a scalar. Otherwise the scan goes round again for
            // the first element or member value.
            if (*p_ == (c == '{' ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
            } else if (c == '{') {
                if (!key()) return false;
                continue;
            } else {
                continue;
            }
        } else if (!scalar(tok)) {
            return false;
        }
        // After a value: commas and closing brackets.
        for (;;) {
            // The outermost bracket has closed. Text after it is left for the caller to judge.
            if (stack_.empty()) return true;
            skipSpace();
            if (p_ >= end_) return false;
            const char top = stack_.back();
            if (*p_ == ',') {
                ++p_;
                // After a comma another item must follow. {"a":1,} fails here because } does not
                // open a key, and [1,] fails in scalar() on the next round.
                if (top == '{' && !key()) return false;
                break;
            }
            // The closing bracket must be of the kind opened last, so [1} is refused. Once it
            // closes, the container is itself a finished value in its parent, hence another round
            // of this loop.
            if (*p_ == (top == '{' ? '}' : ']')) {
                ++p_;
                stack_.pop_back();
                continue;
            }
            return false;
        }
    }
}

// Reads the next value of any kind. For an array or object, raw spans everything from the opening
// to the closing bracket, so the caller can scan the inside later with a new Scanner.
bool Scanner::value(Token& out) {
    skipSpace();
    if (p_ >= end_) return false;
    const char c = *p_;
    if (c == '{' || c == '[') {
        const char* start = p_;
        if (!composite()) return false;
        out.kind = c == '{' ? Kind::Object : Kind::Array;
        out.raw = std::string_view(start, static_cast<size_t>(p_ - start));
        out.plain = false;
        return true;
    }
    return scalar(out);
}

// True for exactly one value with optional space around it. Empty text fails because a value is
// required, and 1 2 fails because the cursor is not at the end after the 1.
bool valid(std::string_view text) {
    Scanner s(text);
    Token t;
    if (!s.value(t)) return false;
    s.skipSpace();
    return s.atEnd();
}

// Appends the value of a scanned string to out without clearing it first. raw must include both
// quotes and have passed Scanner::string(), since escapes are read here on the strength of that
// check.
void decodeString(std::string_view raw, std::string& out) {
    std::string_view s = raw.substr(1, raw.size() - 2);
    size_t i = 0;
    while (i < s.size()) {
        size_t run = i;
        while (run < s.size() && !kStops.stop[static_cast<unsigned char>(s[run])]) ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            text::Rune r = text::decodeRune(s, i);
            if (r.valid()) {
                out.append(s.data() + i, r.size);
            } else {
                // Invalid UTF-8 becomes the replacement character, so the decoded text is valid
                // UTF-8 even when the input was not.
                text::appendRune(out, text::kRuneError);
            }
            i += r.size;
            continue;
        }
        // c == '\\' (the scanner admitted nothing else here)
        const char e = s[i + 1];
        switch (e) {
            case '"': out.push_back('"'); i += 2; continue;
            case '\\': out.push_back('\\'); i += 2; continue;
            case '/': out.push_back('/'); i += 2; continue;
            case 'b': out.push_back('\b'); i += 2; continue;
            case 'f': out.push_back('\f'); i += 2; continue;
            case 'n': out.push_back('\n'); i += 2; continue;
            case 'r': out.push_back('\r'); i += 2; continue;
            case 't': out.push_back('\t'); i += 2; continue;
            default: break;
        }
        auto u4 = [&](size_t at) -> int32_t {
            if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
            int32_t v = 0;
            for (size_t k = 2; k < 6; ++k) {
                if (!isHex(s[at + k])) return -1;
                v = v * 16 + hexVal(s[at + k]);
            }
            return v;
        };
        int32_t r = u4(i);
        i += 6;
        if (r >= 0xD800 && r < 0xE000) {
            // A surrogate pairs only as high + low; anything else is one U+FFFD.
            int32_t r2 = u4(i);
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
                text::appendRune(out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00)));
                i += 6;
            } else {
                text::appendRune(out, text::kRuneError);
            }
            continue;
        }
        text::appendRune(out, static_cast<char32_t>(r));
    }
}

// Converts a scanned number to a double and returns false only on overflow. from_chars leaves out
// untouched when the value is out of range, so strtod is asked again to tell the two cases apart:
// 1e999 gives infinity and fails, 1e-999 gives zero and passes.
bool parseNumber(std::string_view raw, double& out) {
    auto res = std::from_chars(raw.data(), raw.data() + raw.size(), out);
    if (res.ec == std::errc()) return true;
    // Out of range: overflow is an error, underflow rounds towards zero.
    std::string buf(raw);
    errno = 0;
    double v = std::strtod(buf.c_str(), nullptr);
    if (std::isinf(v)) return false;
    out = v;
    return true;
}

namespace {

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

struct Member {
    std::string_view key;  // into the input, or into owned for keys with escapes
    std::string owned;
    std::string_view raw;
};

// Integer text that a 64-bit float holds exactly and that the writer's
// shortest form spells the same way: at most 15 digits, no leading zero.
bool shortInteger(std::string_view raw) {
    // An integer of 15 digits is below 2^53, about 9.007e15, under which a double holds every
    // integer. With 16 digits that can fail: 9007199254740993 has no double of its own.
    size_t i = raw[0] == '-' ? 1 : 0;
    const size_t digits = raw.size() - i;
    if (digits == 0 || digits > 15) return false;
    if (raw[i] == '0' && digits > 1) return false;
    for (size_t k = i; k < raw.size(); ++k) {
        if (raw[k] < '0' || raw[k] > '9') return false;
    }
    return true;
}

}  // namespace

// Writes one value and calls itself for nested ones, with depth counting the levels already open.
// It returns false only when a number overflows, and out then keeps what was written up to that
// point.
bool writeCanonical(std::string_view raw, std::string& out, bool indent, int depth) {
    Scanner s(raw);
    s.skipSpace();
    const char c = s.peek();
    if (c == '{') {
        std::vector<Member> members;
        s.advance();
        s.skipSpace();
        if (s.peek() != '}') {
            for (;;) {
                s.skipSpace();
                Token k, v;
                s.string(k);
                s.expect(':');
                s.value(v);
                Member& m = members.emplace_back();
                if (k.plain) {
                    // A view into the input is never null, even for the empty key "", so a null
                    // key below marks exactly the members whose text is in owned.
                    m.key = k.raw.substr(1, k.raw.size() - 2);
                } else {
                    decodeString(k.raw, m.owned);
                }
                m.raw = v.raw;
                if (!s.expect(',')) break;
            }
        }
        if (members.empty()) {
            out += "{}";
            return true;
        }
        // Views into owned texts are taken once the vector no longer moves.
        for (Member& m : members) {
            if (m.key.data() == nullptr) m.key = m.owned;
        }
        // Ascending key order; of equal keys the last one written wins. The
        // members stay in place (keys may point into them); an index is sorted.
        std::vector<uint32_t> order(members.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stability keeps equal keys in input order. For {"b":1,"a":2,"b":3} the order becomes 1,
        // 0, 2.
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return members[a].key < members[b].key; });
        out.push_back('{');
        bool first = true;
        for (size_t i = 0; i < order.size(); ++i) {
            const Member& m = members[order[i]];
            // Equal keys are neighbours now, so a member is dropped when the next has the same
            // key: the example above gives {"a":2,"b":3}. A dropped value is not converted, so an
            // overflowing number in it does not cause a failure.
            if (i + 1 < order.size() && members[order[i + 1]].key == m.key) continue;
            if (!first) out.push_back(',');
            first = false;
            if (indent) newline(out, depth + 1);
            json::appendString(out, m.key);
            out += indent ? ": " : ":";
            if (!writeCanonical(m.raw, out, indent, depth + 1)) return false;
        }
        if (indent) newline(out, depth);
        out.push_back('}');
        return true;
    }
    if (c == '[') {
        s.advance();
        s.skipSpace();
        if (s.peek() == ']') {
            out += "[]";
            return true;
        }
        out.push_back('[');
        bool first = true;
        for (;;) {
            Token v;
            s.value(v);
            if (!first) out.push_back(',');
            first = false;
            if (indent) newline(out, depth + 1);
            if (!writeCanonical(v.raw, out, indent, depth + 1)) return false;
            if (!s.expect(',')) break;
        }
        if (indent) newline(out, depth);
        out.push_back(']');
        return true;
    }
    Token t;
    s.value(t);
    switch (t.kind) {
        case Kind::Null: out += "null"; return true;
        case Kind::True: out += "true"; return true;
        case Kind::False: out += "false"; return true;
        case Kind::Number: {
            // The common case is copied without a conversion. Forms such as 1.0, 1e3 or longer
            // integers go through a double and may come out spelt differently.
            if (shortInteger(t.raw)) {
                out.append(t.raw);
                return true;
            }
            double v = 0;
            if (!parseNumber(t.raw, v)) return false;
            out += json::formatNumber(v);
            return true;
        }
        case Kind::String:
            if (t.plain) {
                json::appendString(out, t.raw.substr(1, t.raw.size() - 2));
            } else {
                std::string decoded;
                decodeString(t.raw, decoded);
                // Decoding and escaping again gives strings with the same value the same spelling,
                // however the input escaped them.
                json::appendString(out, decoded);
            }
            return true;
        default: return true;
    }
}

// Lays out valid JSON in one pass over its bytes, without tokens or recursion. Space between
// tokens is dropped and new space comes from the punctuation alone. The text must be valid
// beforehand: a string is read up to its closing quote, and depth relies on matching brackets.
void reindent(std::string_view text, std::string& out) {
    const char* p = text.data();
    const char* end = p + text.size();
    int depth = 0;
    auto isSpace = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (p < end) {
        const char c = *p;
        if (isSpace(c)) {
            ++p;
            continue;
        }
        switch (c) {
            case '"': {
                out.push_back('"');
                ++p;
                // Start of the bytes not yet copied. They are appended in one go when a byte needs
                // replacing or the string ends, so each replacement must restart the run after
                // itself.
                const char* run = p;
                for (;;) {
                    const unsigned char b = static_cast<unsigned char>(*p);
                    if (b == '"') {
                        out.append(run, static_cast<size_t>(p - run));
                        ++p;
                        break;
                    }
                    if (b == '\\') {
                        p += 2;  // the escaped byte is copied with the run
                        continue;
                    }
                    if (b == '<' || b == '>' || b == '&') {
                        out.append(run, static_cast<size_t>(p - run));
                        // These three are written as escapes, which changes the spelling but not
                        // the string's value.
                        out += b == '<' ? "\\u003c" : b == '>' ? "\\u003e" : "\\u0026";
                        ++p;
                        run = p;
                        continue;
                    }
                    // E2 80 A8 and E2 80 A9 are U+2028 and U+2029 in UTF-8. The length test comes
                    // first so that the two bytes after E2 are read only when they exist.
                    if (b == 0xE2 && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0x80 &&
                        (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
                        out.append(run, static_cast<size_t>(p - run));
                        out += static_cast<unsigned char>(p[2]) == 0xA8 ? "\\u2028" : "\\u2029";
                        p += 3;
                        run = p;
                        continue;
                    }
                    ++p;
                }
                out.push_back('"');
                break;
            }
            case '{':
            case '[': {
                const char close = c == '{' ? '}' : ']';
                const char* q = p + 1;
                while (q < end && isSpace(*q)) ++q;
                // An empty container stays on one line: { } becomes {} and depth does not change.
                // Without this look ahead the brackets would be split over two lines.
                if (q < end && *q == close) {
                    out.push_back(c);
                    out.push_back(close);
                    p = q + 1;
                    break;
                }
                out.push_back(c);
                ++depth;
                newline(out, depth);
                ++p;
                break;
            }
            case '}':
            case ']':
                // Lowered before the line break, so the closing bracket lines up with the line
                // that opened it.
                --depth;
                newline(out, depth);
                out.push_back(c);
                ++p;
                break;
            case ',':
                out.push_back(',');
                newline(out, depth);
                ++p;
                break;
            case ':':
                out += ": ";
                ++p;
                break;
            default: {
                // Numbers and the literals true, false, null: copied as written.
                const char* q = p;
                while (q < end && !isSpace(*q) && *q != ',' && *q != ':' && *q != ']' && *q != '}') ++q;
                out.append(p, static_cast<size_t>(q - p));
                p = q;
                break;
            }
        }
    }
}

}  // namespace pindra::formatter::scan
