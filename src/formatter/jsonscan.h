#pragma once
// A small JSON scanner for rendering SQL results without building a document
// tree: results can be large (hundreds of thousands of rows), so values are
// validated and handed out as spans of the input, and decoded only where the
// output needs it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pindra::formatter::scan {

enum class Kind : uint8_t { Null, False, True, Number, String, Array, Object };

// Deepest nesting accepted, as the service's own decoder allows.
inline constexpr size_t kMaxDepth = 10000;

// A validated value: its kind and exact source text. For strings, `plain`
// tells that the text between the quotes is already the decoded value (no
// escapes, valid UTF-8).
struct Token {
    Kind kind = Kind::Null;
    std::string_view raw;
    bool plain = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Skips JSON white space (space, tab, line feed, carriage return).
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool atEnd() const { return p_ >= end_; }
    // Next byte, or 0 at the end.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    void advance() { ++p_; }
    // Consumes c after white space.
    bool expect(char c) {
        skipSpace();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    size_t offset() const { return static_cast<size_t>(p_ - begin_); }

    // Scans one complete value after white space, validating its grammar
    // (nesting included). False on a syntax error.
    bool value(Token& out);
    // Scans a string token at the current position (which must be '"').
    bool string(Token& out);

private:
    bool scalar(Token& out);
    bool number();
    bool literal(std::string_view word);
    bool composite();

    const char* begin_;
    const char* p_;
    const char* end_;
    std::vector<char> stack_;
};

// True when the whole text is one JSON value with optional white space around it.
bool valid(std::string_view text);

// Decoded text of a validated string token, appended to out: escapes
// resolved, invalid UTF-8 bytes and unpaired surrogate escapes each become
// U+FFFD.
void decodeString(std::string_view raw, std::string& out);

// The value of a validated number token. False when it is too large for a
// 64-bit float (the service's decoder rejects those); tiny values round to 0.
bool parseNumber(std::string_view raw, double& out);

// Writes a validated value as the tool's JSON writer writes a decoded generic
// value: objects with keys in ascending byte order (a repeated key keeps its
// last value), numbers in their shortest round-trip form, strings re-escaped.
// indent: one member/element per line, two spaces per level starting at depth.
// False (with partial output) when a number does not fit a 64-bit float.
bool writeCanonical(std::string_view raw, std::string& out, bool indent, int depth);

// Re-indents a valid JSON text token by token, keeping member order, number
// texts and string escapes; only <, >, & and U+2028/U+2029 inside strings are
// rewritten as \u escapes. The text must be valid (see valid()).
void reindent(std::string_view text, std::string& out);

}  // namespace pindra::formatter::scan
