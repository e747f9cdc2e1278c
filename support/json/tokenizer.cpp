/*
 * Splits a JSON text into tokens on demand and checks its grammar on the way, building no tree and
 * copying no strings: a token's raw text is a view into the input, which must outlive it. One call
 * skips space, lets state_ choose what may come next, reads a token at p_ and sets the state for
 * the following call. stack_ holds the open objects and arrays, which decide what a comma or
 * closing bracket means. Block scans come first, with byte-by-byte readers for rare or faulty
 * input. The first failure is final.
 */
#include "json/tokenizer.h"

#include <bit>
#include <cstring>
#include <memory>

#include "json/scan.h"
#include "text/goformat.h"
#include "text/utf8.h"

namespace pindra::json {

std::string quoteChar(unsigned char c) {
    if (c == '\'') return R"('\'')";
    if (c == '"') return "'\"'";
    std::string s;
    // The byte is taken as a code point, so 0xE9 is shown as U+00E9 even when it was part of a
    // longer UTF-8 sequence.
    text::appendRune(s, c);
    std::string q = text::quote(s);
    return "'" + q.substr(1, q.size() - 2) + "'";
}

// Returns false so that callers can fail and return in one statement. State Done together with
// error_ makes each later call of next() fail too.
bool Tokenizer::fail(std::string text) {
    auto detail = std::make_shared<SyntaxError>();
    detail->offset = offset();
    error_ = Error(std::move(text), std::move(detail));
    state_ = State::Done;
    end_ = p_;  // nothing more comes out of a failed scan
    return false;
}

// Needs p_ on a real byte, so callers rule out p_ == end_ first and report that as an unexpected
// end.
bool Tokenizer::invalid(unsigned char c, std::string_view context) {
    ++p_;  // the offending byte counts as read
    return fail("invalid character " + quoteChar(c) + " " + std::string(context));
}

bool Tokenizer::unexpectedEnd() { return fail("unexpected end of JSON input"); }

// A literal read where it stands in full, with the byte-by-byte reading
// below (which gives the errors) only when it does not.
[[gnu::always_inline]] inline bool Tokenizer::literalHere(std::string_view word, Kind kind, Token& t) {
    if (static_cast<size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
        t.kind = kind;
        t.raw = std::string_view(p_, word.size());
        p_ += word.size();
        return true;
    }
    return literal(word, kind, t);
}

// Stops at the first byte that differs: "trux" is refused at the x, "tru" as an unexpected end.
// What follows the word is not looked at, so in "truex" the x is refused by the next step.
bool Tokenizer::literal(std::string_view word, Kind kind, Token& t) {
    const char* start = p_;
    for (char want : word) {
        if (p_ == end_) return unexpectedEnd();
        if (*p_ != want) {
            return invalid(static_cast<unsigned char>(*p_), "in literal " + std::string(word) + " (expecting " +
                                                                quoteChar(static_cast<unsigned char>(want)) + ")");
        }
        ++p_;
    }
    t.kind = kind;
    t.raw = std::string_view(start, word.size());
    return true;
}

// Most numbers in answers are integers or decimals of a few digits: their
// runs of digits are found a block at a time. Anything else (an exponent, a
// run as long as a block, a sign or point without digits, a zero before more
// digits, the end of the text near) is left to the byte-by-byte reading,
// which also gives the errors.
[[gnu::always_inline]] inline bool Tokenizer::shortNumber(Token& t) {
    using L = scan::Native;
    // The furthest read is a sign, kWidth - 1 digits, a point and one more block. With blocks of
    // 16 that is 1 + 15 + 1 + 16 = 33 bytes, just what "more than 32 left" grants.
    if (static_cast<size_t>(end_ - p_) <= 2 * L::kWidth) return false;
    auto digitsAt = [](const char* q) {
        // The lowest clear bit of the mask is the first byte that is no digit: "123," gives 3.
        // With a 16-byte block in a 32-bit mask, sixteen digits give 16, since the inverted upper
        // bits are set.
        return static_cast<size_t>(std::countr_zero(~L::between(L::load(q), '0', '9')));
    };
    const char* q = p_ + (*p_ == '-' ? 1 : 0);
    const size_t whole = digitsAt(q);
    // A full block of digits may go on past it, so its length is not known here. p_ has not moved
    // yet, so the slow reading can start afresh.
    if (whole == 0 || whole >= L::kWidth || (q[0] == '0' && whole > 1)) return false;
    q += whole;
    const bool integer = *q != '.';
    if (!integer) {
        const size_t fraction = digitsAt(q + 1);
        if (fraction == 0 || fraction >= L::kWidth) return false;
        q += 1 + fraction;
    }
    if (*q == 'e' || *q == 'E') return false;
    t.kind = Kind::Number;
    t.plain = integer;
    t.raw = std::string_view(p_, static_cast<size_t>(q - p_));
    p_ = q;
    return true;
}

// The steps of next() below are inlined into it (through step()): the
// reading position then stays in a register from one step to the next.
[[gnu::always_inline]] inline bool Tokenizer::number(Token& t) {
    if (shortNumber(t)) return true;
    const char* start = p_;
    auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
    bool integer = true;
    if (*p_ == '-') {
        ++p_;
        if (p_ == end_) return unexpectedEnd();
        if (!digit()) return invalid(static_cast<unsigned char>(*p_), "in numeric literal");
    }
    // A leading zero stands alone: "012" yields the number 0, and the 1 is then refused by the
    // next step.
    if (*p_ == '0') {
        ++p_;
    } else {
        while (digit()) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
        integer = false;
        ++p_;
        if (p_ == end_) return unexpectedEnd();
        if (!digit()) return invalid(static_cast<unsigned char>(*p_), "after decimal point in numeric literal");
        while (digit()) ++p_;
    }
    bool exponent = false;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        integer = false;
        exponent = true;
        ++p_;
        if (p_ == end_) return unexpectedEnd();
        if (*p_ == '+' || *p_ == '-') {
            ++p_;
            if (p_ == end_) return unexpectedEnd();
        }
        if (!digit()) return invalid(static_cast<unsigned char>(*p_), "in exponent of numeric literal");
        while (digit()) ++p_;
    }
    t.kind = Kind::Number;
    // For a number, plain means written without fraction or exponent: -5 is plain, while 1.0 and
    // 1e2 are not.
    t.plain = integer;
    t.exponent = exponent;
    t.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
}

[[gnu::always_inline]] inline bool Tokenizer::string(Token& t) {
    const char* start = p_;
    ++p_;  // opening quote
    bool plain = true;
    bool invalidUTF8 = false;
    bool escaped = false;  // an escape of one letter was skipped
    for (;;) {
        p_ = scan::skipString(p_, end_, escaped);
        if (p_ == end_) return unexpectedEnd();
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            break;
        }
        if (c == '\\') {
            plain = false;
            ++p_;
            if (p_ == end_) return unexpectedEnd();
            switch (*p_) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': ++p_; continue;
                case 'u':
                    ++p_;
                    for (int k = 0; k < 4; ++k) {
                        if (p_ == end_) return unexpectedEnd();
                        if (scan::hexValue(*p_) < 0) {
                            return invalid(static_cast<unsigned char>(*p_), "in \\u hexadecimal character escape");
                        }
                        ++p_;
                    }
                    continue;
                default: return invalid(static_cast<unsigned char>(*p_), "in string escape code");
            }
        }
        if (c < 0x20) return invalid(c, "in string literal");
        // Non-ASCII: accepted whatever it is; only decoding cares.
        const size_t at = static_cast<size_t>(p_ - start);
        text::Rune r = text::decodeRune(std::string_view(start, static_cast<size_t>(end_ - start)), at);
        // Bad bytes rule out plain because decoding replaces them. The separate flag tells
        // appendDecoded to make room for three bytes per input byte, the size of U+FFFD.
        if (!r.valid()) plain = false, invalidUTF8 = true;
        p_ += r.size;
    }
    t.kind = Kind::String;
    t.plain = plain && !escaped;
    t.invalidUTF8 = invalidUTF8;
    // Both quotes belong to raw; the comparison of repeated keys in key() depends on the closing
    // one.
    t.raw = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
}

bool Tokenizer::open(char c, Token& t) {
    // Checked before the push, so kMaxDepth containers may be open at once and the next one is
    // refused.
    if (stack_.size() >= kMaxDepth) return invalid(static_cast<unsigned char>(c), "exceeded max depth");
    const bool object = c == '{';
    stack_.push_back({object, 0});
    t.kind = object ? Kind::BeginObject : Kind::BeginArray;
    t.raw = std::string_view(p_, 1);
    ++p_;
    state_ = object ? State::FirstKey : State::FirstElement;
    return true;
}

bool Tokenizer::close(Kind kind, Token& t) {
    stack_.pop_back();
    t.kind = kind;
    t.raw = std::string_view(p_, 1);
    ++p_;
    // A closed container is itself a finished value of whatever surrounds it.
    state_ = State::AfterValue;
    return true;
}

[[gnu::always_inline]] inline bool Tokenizer::value(Token& t) {
    if (p_ == end_) return unexpectedEnd();
    const char c = *p_;
    bool ok;
    switch (c) {
        case '{':
        // open() has already set the state for the first key or element, so the AfterValue below
        // must not overwrite it.
        case '[': return open(c, t);
        case '"': ok = string(t); break;
        case 't': ok = literalHere("true", Kind::True, t); break;
        case 'f': ok = literalHere("false", Kind::False, t); break;
        case 'n': ok = literalHere("null", Kind::Null, t); break;
        default:
            if (c != '-' && (c < '0' || c > '9')) {
                return invalid(static_cast<unsigned char>(c), "looking for beginning of value");
            }
            ok = number(t);
    }
    // Only on success: a failed read has set Done, which must stay.
    if (ok) state_ = State::AfterValue;
    return ok;
}

[[gnu::always_inline]] inline bool Tokenizer::startsWith(std::string_view earlier) const {
    const auto left = static_cast<size_t>(end_ - p_);
    if (left < earlier.size()) return false;
    // A block is readable at both when one is left here: `earlier` lies before.
    if (left >= scan::Native::kWidth) return scan::sameBytes(p_, earlier.data(), earlier.size());
    // Close to the end of the text a whole block may not be readable, so exactly the key's bytes
    // are compared.
    return std::memcmp(p_, earlier.data(), earlier.size()) == 0;
}

// Remembers the last key seen at each depth and place, as records in a list tend to repeat theirs.
// In [{"id":1},{"id":2}] the second "id" is matched by comparing bytes instead of being scanned
// again. Past kKeyDepths or kKeyPlaces keys are simply scanned.
[[gnu::always_inline]] inline bool Tokenizer::key(Token& t) {
    if (p_ == end_) return unexpectedEnd();
    if (*p_ != '"') return invalid(static_cast<unsigned char>(*p_), "looking for beginning of object key string");
    Open& open = stack_.back();
    const size_t depth = stack_.size() - 1;
    std::vector<Token>* last = depth < kKeyDepths && open.keys < kKeyPlaces ? &lastKeys_[depth] : nullptr;
    // The remembered raw ends in its quote, so "id" cannot match the start of "idx".
    if (last != nullptr && open.keys < last->size() && startsWith((*last)[open.keys].raw)) {
        const Token& known = (*last)[open.keys];
        t = known;
        // The flags carry over because the bytes are equal, but the view must point at this
        // occurrence: skipContainer and others measure from it.
        t.raw = std::string_view(p_, known.raw.size());
        t.repeated = true;
        p_ += known.raw.size();
    } else {
        if (!string(t)) return false;
        t.isKey = true;
        if (last != nullptr) {
            if (open.keys < last->size()) {
                (*last)[open.keys] = t;
            } else {
                // Places are filled in order, so the vector's size equals open.keys here and the
                // key lands at its own index.
                last->push_back(t);
            }
        }
    }
    ++open.keys;
    skipSpace();
    if (p_ == end_) return unexpectedEnd();
    if (*p_ != ':') return invalid(static_cast<unsigned char>(*p_), "after object key");
    ++p_;
    state_ = State::Value;
    return true;
}

namespace {

// Callers reuse tokens, so flags of the previous one must go; kind and raw are set by each
// successful read.
void clearFlags(Token& t) {
    t.isKey = false;
    t.plain = false;
    t.invalidUTF8 = false;
    t.repeated = false;
    t.exponent = false;
}

}  // namespace

[[gnu::always_inline]] inline bool Tokenizer::step(Token& t) {
    clearFlags(t);
    for (;;) {
        skipSpace();
        switch (state_) {
            case State::Value: return value(t);
            case State::FirstKey:
                if (p_ == end_) return unexpectedEnd();
                // An empty object may close here, but after a comma the state is Key, which has no
                // such case.
                if (*p_ == '}') return close(Kind::EndObject, t);
                [[fallthrough]];
            case State::Key: return key(t);
            case State::FirstElement:
                if (p_ == end_) return unexpectedEnd();
                if (*p_ == ']') return close(Kind::EndArray, t);
                return value(t);
            case State::AfterValue: {
                if (stack_.empty()) {
                    if (p_ != end_) return invalid(static_cast<unsigned char>(*p_), "after top-level value");
                    state_ = State::Done;
                    t.kind = Kind::End;
                    t.raw = std::string_view(p_, p_);
                    return true;
                }
                if (p_ == end_) return unexpectedEnd();
                const bool object = stack_.back().object;
                if (*p_ == ',') {
                    ++p_;
                    // Neither state accepts a closing bracket, so the trailing commas in {"a":1,}
                    // and [1,] are errors.
                    state_ = object ? State::Key : State::Value;
                    continue;
                }
                if (*p_ == (object ? '}' : ']')) return close(object ? Kind::EndObject : Kind::EndArray, t);
                return invalid(static_cast<unsigned char>(*p_),
                               object ? "after object key:value pair" : "after array element");
            }
            case State::Done:
                // After a clean end, further calls keep returning End; after a failure they keep
                // returning false.
                if (error_) return false;
                t.kind = Kind::End;
                t.raw = std::string_view(p_, p_);
                return true;
        }
    }
}

bool Tokenizer::next(Token& t) { return step(t); }

// Reads a key and its value in one call, for use where a key or the object's end is due. At the
// end it returns true with key.isKey false and leaves value untouched. A container as value yields
// only its opening token, so the caller must read or skip its contents before asking for the next
// member.
bool Tokenizer::member(Token& key, Token& value) {
    if (!step(key)) return false;
    if (!key.isKey) return true;  // the object's end
    // The key took its colon: a value comes next.
    clearFlags(value);
    skipSpace();
    return this->value(value);
}

// Needs the container opened by first to be the innermost one still open. Its contents are fully
// checked as they are passed over. The span includes both brackets and is written only on success.
bool Tokenizer::skipContainer(const Token& first, std::string_view& span) {
    const char* start = first.raw.data();
    // The depth outside the container: with three open, reading goes on until two are left,
    // however deep it nests meanwhile.
    const size_t outer = stack_.size() - 1;
    Token t;
    while (stack_.size() > outer) {
        if (!next(t)) return false;
    }
    span = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
}

// End comes only after one complete top-level value with nothing but space behind it, so reaching
// it vouches for the whole text. Invalid UTF-8 inside strings is accepted.
Result<> validate(std::string_view text) {
    Tokenizer tok(text);
    Token t;
    do {
        if (!tok.next(t)) return tok.error();
    } while (t.kind != Kind::End);
    return {};
}

}  // namespace pindra::json
