/*
 * Parses a whole JSON text by recursive descent, with one cursor, at_, moving forward over a
 * borrowed view. document() starts value(), which picks a routine from the next byte; object() and
 * array() call value() again for their items, so the call stack grows with the nesting. A routine
 * that succeeds leaves the cursor just past what it read, and a failure is passed straight up
 * until readJson drops the partly filled result.
 */
#include "json_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace devsvc {

namespace {

using json = nlohmann::json;

// Reads one document; every function returns false at the first fault.
class DocumentReader {
public:
    explicit DocumentReader(std::string_view text) : s_(text) {}

    bool document(json& out) {
        // A byte order mark is allowed before the document, as the library allows it.
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
        if (!value(out)) return false;
        // Only whitespace may follow the value, so `{} x` is refused.
        space();
        return at_ == s_.size();
    }

private:
    bool value(json& out) {
        space();
        if (at_ >= s_.size()) return false;
        switch (s_[at_]) {
            case '{': return object(out);
            case '[': return array(out);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': return literal("true", out, json(true));
            case 'f': return literal("false", out, json(false));
            case 'n': return literal("null", out, json(nullptr));
            // number() refuses a byte that can't start one, so the `]` in `[1,]` fails here.
            default: return number(out);
        }
    }

    bool object(json& out) {
        ++at_;
        out = json::object();
        space();
        if (peek('}')) return ++at_, true;
        while (true) {
            space();
            std::string key;
            // A name must follow a comma, so `{"a":1,}` fails on the closing brace.
            if (!peek('"') || !string(key)) return false;
            space();
            if (!peek(':')) return false;
            ++at_;
            // A repeated name keeps its last value, as in the library.
            bool done = false;
            if (!value(out[key]) || !afterItem('}', done)) return false;
            if (done) return true;
        }
    }

    bool array(json& out) {
        ++at_;
        out = json::array();
        space();
        if (peek(']')) return ++at_, true;
        while (true) {
            json item;
            if (!value(item)) return false;
            out.push_back(std::move(item));
            bool done = false;
            if (!afterItem(']', done)) return false;
            if (done) return true;
        }
    }

    // Past the comma or the closing character (done) after an item.
    bool afterItem(char close, bool& done) {
        space();
        done = peek(close);
        // Neither character means a missing comma, as in `[1 2]`.
        if (!done && !peek(',')) return false;
        ++at_;
        return true;
    }

    // At the opening quote; the text with its escapes resolved.
    bool string(std::string& out) {
        ++at_;
        while (true) {
            // run marks the first byte not yet copied; the bytes from there go to out in one
            // append when a quote, backslash, control byte or the end stops the scan.
            std::size_t run = at_;
            while (at_ < s_.size()) {
                auto c = static_cast<unsigned char>(s_[at_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++at_;
                } else if (std::size_t n = utf8Length(at_)) {
                    at_ += n;
                } else {
                    return false;
                }
            }
            out.append(s_.data() + run, at_ - run);
            // The text ended without a closing quote, or holds a raw control byte such as a
            // newline, which JSON allows only escaped.
            if (at_ >= s_.size() || static_cast<unsigned char>(s_[at_]) < 0x20) return false;
            // at_ moves past the quote or the backslash in either case; a backslash goes on to
            // escape(), and then a new run starts.
            if (s_[at_++] == '"') return true;
            if (!escape(out)) return false;
        }
    }

    // After a backslash.
    bool escape(std::string& out) {
        if (at_ >= s_.size()) return false;
        switch (s_[at_++]) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            default: return false;
        }
        long code = hex4();
        // hex4() gives -1 for bad digits, and a low surrogate on its own stands for no character.
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A high surrogate needs its low one, escaped right after it.
            if (s_.substr(at_, 2) != "\\u") return false;
            at_ += 2;
            long low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        appendUtf8(out, code);
        return true;
    }

    // Four hex digits in either case as a number from 0 to 0xFFFF, or -1 when fewer than four
    // bytes remain or one is no hex digit. at_ is at most the size here, so the subtraction can't
    // wrap.
    long hex4() {
        if (s_.size() - at_ < 4) return -1;
        long v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[at_++];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        return v;
    }

    // The first byte tells the length and the others carry six bits each, so 0x20AC becomes E2 82
    // AC.
    static void appendUtf8(std::string& out, long code) {
        auto byte = [&out](long b) { out += static_cast<char>(b); };
        if (code < 0x80) {
            byte(code);
        } else if (code < 0x800) {
            byte(0xC0 | (code >> 6));
            byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            byte(0xE0 | (code >> 12));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        } else {
            byte(0xF0 | (code >> 18));
            byte(0x80 | ((code >> 12) & 0x3F));
            byte(0x80 | ((code >> 6) & 0x3F));
            byte(0x80 | (code & 0x3F));
        }
    }

    // The length of the well-formed UTF-8 sequence of two to four bytes at
    // i (no overlong forms, no surrogates, nothing above U+10FFFF); 0 if none.
    std::size_t utf8Length(std::size_t i) const {
        // Positions past the end read as 0, which is no continuation byte, so a sequence cut off
        // by the end is refused without reading beyond it.
        auto b = [this](std::size_t k) { return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0u; };
        auto tail = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
        unsigned c = b(i), d = b(i + 1);
        if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            // After E0 a second byte below A0 would encode a value that fits in two bytes; after
            // ED one above 9F would encode a surrogate.
            bool second = c == 0xE0 ? d >= 0xA0 && d <= 0xBF : c == 0xED ? d >= 0x80 && d <= 0x9F : tail(i + 1);
            return second && tail(i + 2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            bool second = c == 0xF0 ? d >= 0x90 && d <= 0xBF : c == 0xF4 ? d >= 0x80 && d <= 0x8F : tail(i + 1);
            return second && tail(i + 2) && tail(i + 3) ? 4 : 0;
        }
        return 0;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, typed as the library
    // types it: unsigned when not negative, signed when negative, a float
    // when it has a fraction or an exponent or fits neither (and no float
    // beyond the finite ones).
    bool number(json& out) {
        std::size_t start = at_;
        bool negative = peek('-');
        if (negative) ++at_;
        // No digits are read after a leading 0, so `01` stops at the 1 and the caller refuses it.
        if (peek('0')) {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        bool integral = true;
        if (peek('.')) {
            ++at_;
            integral = false;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++at_;
            integral = false;
            if (peek('+') || peek('-')) ++at_;
            if (!digits()) return false;
        }
        // The strto functions need a terminated string, which a view is not.
        const std::string token(s_.substr(start, at_ - start));
        if (integral) {
            // Cleared first because success doesn't reset it. A token out of range falls through
            // to strtod, so 18446744073709551616 becomes a double near 1.8e19.
            errno = 0;
            if (negative) {
                long long v = std::strtoll(token.c_str(), nullptr, 10);
                if (errno == 0) return out = static_cast<json::number_integer_t>(v), true;
            } else {
                unsigned long long v = std::strtoull(token.c_str(), nullptr, 10);
                if (errno == 0) return out = static_cast<json::number_unsigned_t>(v), true;
            }
        }
        double v = std::strtod(token.c_str(), nullptr);
        // An overflow such as 1e999 gives infinity and is refused.
        if (!std::isfinite(v)) return false;
        out = v;
        return true;
    }

    bool digits() {
        std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > start;
    }

    bool literal(std::string_view word, json& out, json v) {
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        out = std::move(v);
        return true;
    }

    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }

    bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }

    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<json> readJson(std::string_view text) {
    json out;
    if (!DocumentReader(text).document(out)) return std::nullopt;
    return out;
}

}  // namespace devsvc
