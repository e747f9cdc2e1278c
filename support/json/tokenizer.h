#pragma once
// The one JSON tokenizer. It checks the grammar as it goes and hands out
// tokens as spans of the input: strings keep their quotes and escapes until a
// consumer decodes them (json/strings.h), numbers keep their literal. Every
// reader of JSON in the tool stands on it, so the decoder's error texts and
// the nesting cap live here and nowhere else:
//   "unexpected end of JSON input"
//   "invalid character 'x' looking for beginning of value" (and the other
//   contexts of the conventional decoder), "... exceeded max depth".
// Invalid UTF-8 inside strings is accepted (decoding turns it into U+FFFD).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace pindra::json {

// Deepest nesting of arrays and objects accepted.
inline constexpr size_t kMaxDepth = 10000;

enum class Kind : uint8_t { Null, False, True, Number, String, BeginObject, EndObject, BeginArray, EndArray, End };

struct Token {
    Kind kind = Kind::End;
    // String: an object member's key (the colon after it is consumed too).
    bool isKey = false;
    // String: no escapes and valid UTF-8, so the text between the quotes is
    // the value itself. Number: an integer literal (no fraction, no exponent).
    bool plain = false;
    // String: has an invalid UTF-8 byte (its decoded form can be longer).
    bool invalidUTF8 = false;
    // Key: written as the last key read at the same place in an object at
    // the same depth (rows repeat their keys).
    bool repeated = false;
    // Number: written with an exponent.
    bool exponent = false;
    // Exact source text: strings with their quotes; '{', '}', '[', ']'.
    std::string_view raw;

    bool isScalar() const { return kind <= Kind::String; }
    // The text between a string's quotes.
    std::string_view inner() const { return raw.substr(1, raw.size() - 2); }
};

// Error payload of a malformed text: where the scan stopped.
struct SyntaxError : ErrorDetail {
    size_t offset = 0;
};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // The next token, or false at a syntax error (see error()). After the one
    // top-level value and its trailing white space comes a token of kind End.
    bool next(Token& t);
    // In an object, at a key or its end: the key and its value, as two
    // calls of next() give them, or the object's end in `key` alone.
    bool member(Token& key, Token& value);

    // After a BeginObject or BeginArray token: moves past the matching end,
    // checking everything in between; the span of the whole value is set.
    // After a scalar token it does nothing and the span is the token's.
    bool skipValue(const Token& first, std::string_view& span) {
        if (first.kind != Kind::BeginObject && first.kind != Kind::BeginArray) {
            span = first.raw;
            return true;
        }
        return skipContainer(first, span);
    }

    const Error& error() const { return *error_; }
    // Bytes consumed so far.
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }
    // Open arrays and objects.
    size_t depth() const { return stack_.size(); }

private:
    enum class State : uint8_t { Value, FirstKey, Key, FirstElement, AfterValue, Done };

    bool step(Token& t);  // next(), inlined where it is called
    bool skipContainer(const Token& first, std::string_view& span);
    // Whether the input at the reading position starts with `earlier`, a
    // span of the input before it.
    bool startsWith(std::string_view earlier) const;
    bool fail(std::string text);
    bool invalid(unsigned char c, std::string_view context);
    bool unexpectedEnd();
    [[gnu::always_inline]] void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool value(Token& t);
    bool key(Token& t);
    bool string(Token& t);
    bool number(Token& t);
    bool shortNumber(Token& t);
    bool literalHere(std::string_view word, Kind kind, Token& t);
    bool literal(std::string_view word, Kind kind, Token& t);
    bool open(char c, Token& t);
    bool close(Kind kind, Token& t);

    const char* begin_;
    const char* p_;
    const char* end_;
    State state_ = State::Value;
    struct Open {
        bool object;
        uint32_t keys;  // keys read so far
    };
    std::vector<Open> stack_;
    // At each of the first depths, the last key read at each place in an
    // object: the same bytes there make the same token without a scan.
    static constexpr size_t kKeyDepths = 4;
    static constexpr size_t kKeyPlaces = 256;
    std::vector<Token> lastKeys_[kKeyDepths];
    std::optional<Error> error_;
};

// "'x'" as the decoder quotes an offending byte (the byte taken as a code point).
std::string quoteChar(unsigned char c);

// Whether the whole text is one well-formed JSON value (white space around it
// allowed); the error is the tokenizer's.
Result<> validate(std::string_view text);

}  // namespace pindra::json
