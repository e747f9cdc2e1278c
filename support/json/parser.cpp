/*
 * Checks a JSON text and, where asked, builds a tree from it or collects the raw text of a
 * top-level object's members. One loop in run walks the text with its own stack of open
 * containers, so nesting does not deepen the call stack. Other values go through scalar to string,
 * number or literal, which share one read position and leave it just past what they took. slotFor
 * supplies the place for the next value, or null, and then the same checks run without storing. A
 * syntax error ends the read at once; a value error waits until the text has proved well formed.
 */
#include "json/parser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/goformat.h"
#include "text/utf8.h"

namespace pindra::json::detail {

using nlohmann::json;

std::string quoteChar(unsigned char c) {
    if (c == '\'') return R"('\'')";
    if (c == '"') return "'\"'";
    // The byte taken as a code point, quoted with single quotes.
    std::string s;
    text::appendRune(s, c);
    std::string q = text::quote(s);
    // Swaps the outer quotes of q for single ones. That is why the two quote characters are
    // answered above: which of them needs a backslash depends on the quotes around it.
    return "'" + q.substr(1, q.size() - 2) + "'";
}

namespace {

// Covers input that stops anywhere before the top-level value is complete, empty and all-blank
// text included.
const Error kUnexpectedEnd("unexpected end of JSON input");

// An open container. The pointer leads into the parent's storage and stays good because the parent
// gets no new element until this frame is popped.
struct Frame {
    json* container;  // nullptr when not building
    bool isObject;
};

class Parser {
public:
    Parser(std::string_view text, const ParseOptions& opts) : s_(text), opts_(opts) {}

    Status run();

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    // Reads without a bounds check, so atEnd() must have been ruled out first.
    unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }
    void skipSpace() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }
    Error invalid(unsigned char c, std::string_view context) const {
        return Error("invalid character " + quoteChar(c) + " " + std::string(context));
    }

    // Each returns an error or nothing; on success pos_ is past the token.
    Status scalar(json* dest);
    Status string(std::string* dest);
    Status number(json* dest);
    Status literal(std::string_view word, json* dest, json value);

    // A member's key and its colon, and the white space after it.
    Status readKey(std::string* key);
    json* slotFor(json* parent, bool isObject, const std::string& key);
    // Keeps the literal of a number held as a float, when it is an object
    // member's value (whose node never moves; a member slot clears
    // what an earlier node at its address left).
    void keepNumberText(const json* dest, std::string_view literal);

    std::string_view s_;
    // Held by reference: the options must outlive the parser, as they do within parseText.
    const ParseOptions& opts_;
    size_t pos_ = 0;
    Status deferred_;  // a value error, reported only when the text is well formed
    // Used to tell members from array elements: in {"a":[1.5]} it still points at the slot of a
    // while 1.5 goes into an element, so no literal is kept for it. Elements move when their array
    // grows, which would leave an address key dangling.
    const json* memberSlot_ = nullptr;  // the object member being filled
};

void Parser::keepNumberText(const json* dest, std::string_view literal) {
    if (opts_.numberTexts != nullptr && dest != nullptr && dest == memberSlot_) {
        (*opts_.numberTexts)[dest] = std::string(literal);
    }
}

// Compares byte by byte so that the error names the first wrong one: trux fails at x, expecting e.
// What follows the word is not looked at here; the x of truex is refused by run.
Status Parser::literal(std::string_view word, json* dest, json value) {
    for (size_t k = 0; k < word.size(); ++k) {
        if (atEnd()) return kUnexpectedEnd;
        if (static_cast<char>(peek()) != word[k]) {
            return invalid(peek(), "in literal " + std::string(word) + " (expecting " +
                                       quoteChar(static_cast<unsigned char>(word[k])) + ")");
        }
        ++pos_;
    }
    if (dest != nullptr) *dest = std::move(value);
    return std::nullopt;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects pos_ on the opening quote. With a null dest the text is still decoded, into a local
// buffer, so a skipped string meets the same checks.
Status Parser::string(std::string* dest) {
    ++pos_;  // opening quote
    std::string buf;
    std::string& out = dest != nullptr ? *dest : buf;
    // run passes the same key string for member after member, so the previous key has to go first.
    out.clear();
    for (;;) {
        if (atEnd()) return kUnexpectedEnd;
        unsigned char c = peek();
        if (c == '"') {
            ++pos_;
            return std::nullopt;
        }
        if (c < 0x20) return invalid(c, "in string literal");
        if (c == '\\') {
            ++pos_;
            if (atEnd()) return kUnexpectedEnd;
            unsigned char e = peek();
            ++pos_;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // Folds four hex digits of either case into v, so 00e9 gives 0xE9. On a bad
                    // digit pos_ stays on it, for the error to name.
                    auto read4 = [&](char32_t& v) -> Status {
                        v = 0;
                        for (int k = 0; k < 4; ++k) {
                            if (atEnd()) return kUnexpectedEnd;
                            int h = hexValue(peek());
                            if (h < 0) return invalid(peek(), "in \\u hexadecimal character escape");
                            v = (v << 4) | static_cast<char32_t>(h);
                            ++pos_;
                        }
                        return std::nullopt;
                    };
                    char32_t r;
                    if (Status st = read4(r)) return st;
                    if (r >= 0xD800 && r < 0xDC00) {
                        // A high surrogate pairs only with a directly following \uDC00..\uDFFF.
                        if (s_.substr(pos_, 2) == "\\u") {
                            // Remembers the start of the second escape, since its value is known
                            // only after reading it. Bad hex digits in it still fail the read.
                            size_t save = pos_;
                            pos_ += 2;
                            char32_t r2;
                            if (Status st = read4(r2)) return st;
                            if (r2 >= 0xDC00 && r2 < 0xE000) {
                                r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
                            } else {
                                r = text::kRuneError;
                                pos_ = save;  // the second escape stands on its own
                            }
                        } else {
                            r = text::kRuneError;
                        }
                    } else if (r >= 0xDC00 && r < 0xE000) {
                        r = text::kRuneError;
                    }
                    text::appendRune(out, r);
                    break;
                }
                default: return invalid(e, "in string escape code");
            }
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++pos_;
            continue;
        }
        // Invalid UTF-8 is not an error: U+FFFD takes its place and reading goes on behind it.
        text::Rune r = text::decodeRune(s_, pos_);
        if (r.valid()) {
            out.append(s_.substr(pos_, r.size));
        } else {
            text::appendRune(out, text::kRuneError);
        }
        pos_ += r.size;
    }
}

// Scans the whole literal against the grammar first and converts it afterwards. The caller has
// seen a minus sign or a digit at pos_.
Status Parser::number(json* dest) {
    const size_t start = pos_;
    auto digit = [&] { return !atEnd() && peek() >= '0' && peek() <= '9'; };
    bool isFloat = false;
    if (peek() == '-') {
        ++pos_;
        if (atEnd()) return kUnexpectedEnd;
        if (!digit()) return invalid(peek(), "in numeric literal");
    }
    // A leading zero stands alone: in 01 the number ends after the 0, and run then refuses the 1.
    if (peek() == '0') {
        ++pos_;
    } else {
        while (digit()) ++pos_;
    }
    if (!atEnd() && peek() == '.') {
        isFloat = true;
        ++pos_;
        if (atEnd()) return kUnexpectedEnd;
        if (!digit()) return invalid(peek(), "after decimal point in numeric literal");
        while (digit()) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        isFloat = true;
        ++pos_;
        if (atEnd()) return kUnexpectedEnd;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
            if (atEnd()) return kUnexpectedEnd;
        }
        if (!digit()) return invalid(peek(), "in exponent of numeric literal");
        while (digit()) ++pos_;
    }
    // Without a destination only the grammar counts; a number too large for a double raises no
    // error.
    if (dest == nullptr) return std::nullopt;

    const std::string_view lit = s_.substr(start, pos_ - start);
    const char* b = lit.data();
    const char* e = b + lit.size();
    // Tries signed, then unsigned 64 bits, and falls back to a double: 9223372036854775808 is held
    // unsigned, 18446744073709551616 as a double.
    if (!isFloat && !opts_.numbersAsDouble) {
        int64_t i;
        if (auto r = std::from_chars(b, e, i); r.ec == std::errc() && r.ptr == e) {
            *dest = i;
            return std::nullopt;
        }
        uint64_t u;
        if (auto r = std::from_chars(b, e, u); r.ec == std::errc() && r.ptr == e) {
            *dest = u;  // its literal is its decimal form
            return std::nullopt;
        }
    }
    // strtod needs a terminated string, which a view into the text does not give.
    std::string copy(lit);
    double d = std::strtod(copy.c_str(), nullptr);
    // A generic value holds every number as a float, so one beyond float
    // range fails the whole read. A tree read into records keeps it as an
    // infinity: it only fails a numeric field it lands in, as the literal.
    if (std::isinf(d) && opts_.numbersAsDouble) {
        // The first such error is the one kept. Zero fills the slot and parsing goes on, so a
        // syntax error further along is reported instead.
        if (!deferred_) deferred_ = Error("json: cannot unmarshal number " + copy + " into Go value of type float64");
        d = 0;
    }
    *dest = d;
    // Whole numbers arrive here too, when numbersAsDouble is set or 64 bits are too few, so a
    // member's digits outlast the rounding.
    keepNumberText(dest, lit);
    return std::nullopt;
}

Status Parser::scalar(json* dest) {
    unsigned char c = peek();
    switch (c) {
        case '"': {
            if (dest == nullptr) return string(nullptr);
            std::string v;
            if (Status st = string(&v)) return st;
            *dest = std::move(v);
            return std::nullopt;
        }
        case 't': return literal("true", dest, true);
        case 'f': return literal("false", dest, false);
        case 'n': return literal("null", dest, nullptr);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return number(dest);
            return invalid(c, "looking for beginning of value");
    }
}

// Also called after a comma, which is how {"a":1,} fails: the brace is not the start of a key. On
// success pos_ is where the value should begin, and run checks that there is one.
Status Parser::readKey(std::string* key) {
    if (atEnd()) return kUnexpectedEnd;
    if (peek() != '"') return invalid(peek(), "looking for beginning of object key string");
    if (Status st = string(key)) return st;
    skipSpace();
    if (atEnd()) return kUnexpectedEnd;
    if (peek() != ':') return invalid(peek(), "after object key");
    ++pos_;
    skipSpace();
    return std::nullopt;
}

// A null parent gives a null slot, so everything below a container that is not built is skipped as
// well.
json* Parser::slotFor(json* parent, bool isObject, const std::string& key) {
    if (parent == nullptr) return nullptr;
    if (isObject) {
        json& slot = (*parent)[key];
        slot = json();  // a repeated key: the later value replaces the earlier
        // Entries are keyed by node address, and a repeated key reuses its node. In
        // {"a":1.5,"a":2} the text 1.5 would otherwise remain attached to the integer 2.
        if (opts_.numberTexts != nullptr) opts_.numberTexts->erase(&slot);
        memberSlot_ = &slot;
        return &slot;
    }
    // Growth may move earlier elements. They are complete by now, and no open frame points at
    // them.
    parent->push_back(json());
    return &parent->back();
}

Status Parser::run() {
    std::vector<Frame> stack;
    std::string key;
    json* dest = opts_.out;
    size_t memberStart = 0;
    // Kept apart from key, which the members of nested objects overwrite before the outer value is
    // complete.
    std::string memberKey;
    const bool wantMembers = opts_.members != nullptr;

    skipSpace();
    for (;;) {
        // A value starts here.
        if (atEnd()) return kUnexpectedEnd;
        // The depth is tested before a container is pushed, so this marks the start of a top-level
        // member's value, nested ones included.
        if (wantMembers && stack.size() == 1 && stack[0].isObject) memberStart = pos_;
        unsigned char c = peek();
        bool completed = false;
        if (c == '{' || c == '[') {
            // Tested before the push: kMaxDepth containers may be open at once, and one more is
            // refused.
            if (static_cast<int>(stack.size()) >= kMaxDepth) return invalid(c, "exceeded max depth");
            const bool isObject = c == '{';
            if (dest != nullptr) *dest = isObject ? json::object() : json::array();
            stack.push_back({dest, isObject});
            ++pos_;
            skipSpace();
            if (atEnd()) return kUnexpectedEnd;
            // The one place where a closing bracket may follow without a value. After a comma the
            // loop expects a value, so [1,] fails at the bracket.
            if (peek() == static_cast<unsigned char>(isObject ? '}' : ']')) {
                ++pos_;
                stack.pop_back();
                completed = true;
            } else if (isObject) {
                if (Status st = readKey(&key)) return st;
                if (wantMembers && stack.size() == 1) memberKey = key;
                dest = slotFor(stack.back().container, true, key);
                continue;
            } else {
                dest = slotFor(stack.back().container, false, key);
                skipSpace();
                continue;
            }
        } else {
            if (Status st = scalar(dest)) return st;
            completed = true;
        }

        // After a complete value: close containers or move to the next element.
        while (completed) {
            // Runs before white space is skipped, so the raw text ends with the value: {"a": [1,
            // 2] } yields [1, 2]. A nested container has been popped by now, which brings the
            // depth back to one. Repeated keys each get an entry, in text order.
            if (wantMembers && stack.size() == 1 && stack[0].isObject) {
                opts_.members->push_back({memberKey, s_.substr(memberStart, pos_ - memberStart)});
            }
            skipSpace();
            if (stack.empty()) {
                if (!atEnd()) return invalid(peek(), "after top-level value");
                if (wantMembers) {
                    // Only a top-level object has members; null means none.
                    std::string_view t = s_;
                    // Finds a character for certain, since a complete value has just been read.
                    // For the same reason a first n can only be null.
                    size_t first = t.find_first_not_of(" \t\r\n");
                    unsigned char f = static_cast<unsigned char>(t[first]);
                    if (f != '{' && f != 'n') {
                        const char* kind = f == '[' ? "array" : f == '"' ? "string" : (f == 't' || f == 'f') ? "bool" : "number";
                        return Error(std::string("json: cannot unmarshal ") + kind +
                                     " into Go value of type map[string]json.RawMessage");
                    }
                }
                // The text is well formed, so a held-back value error may surface now.
                return deferred_;
            }
            if (atEnd()) return kUnexpectedEnd;
            Frame& top = stack.back();
            unsigned char n = peek();
            if (n == ',') {
                ++pos_;
                skipSpace();
                if (top.isObject) {
                    if (Status st = readKey(&key)) return st;
                    if (wantMembers && stack.size() == 1) memberKey = key;
                }
                dest = slotFor(top.container, top.isObject, key);
                // Leaves the inner loop; the outer one reads the value into the new dest.
                completed = false;
            } else if (n == static_cast<unsigned char>(top.isObject ? '}' : ']')) {
                ++pos_;
                // The closed container is itself a complete value of its parent, so completed
                // stays true and the loop goes round again, one level up.
                stack.pop_back();
            } else {
                return invalid(n, top.isObject ? "after object key:value pair" : "after array element");
            }
        }
    }
}

}  // namespace

// On an error the tree and the member list may already be partly filled, so the returned status
// has to be checked before they are used.
Status parseText(std::string_view text, const ParseOptions& opts) {
    Parser p(text, opts);
    return p.run();
}

}  // namespace pindra::json::detail
