#pragma once
// How strings are written: one escape table for the writer and the
// re-indenter. Quote, backslash and control characters are escaped (\n style
// where JSON has one, else \u00XX); <, > and & as \u003c, \u003e, \u0026;
// U+2028 and U+2029 as \u2028 and \u2029; invalid UTF-8 as \ufffd; all other
// characters are written as they are.
#include <cstddef>
#include <string>
#include <string_view>

namespace pindra::json {

// Appends s as a quoted JSON string.
void appendString(std::string& out, std::string_view s);
std::string quote(std::string_view s);
// Bytes appendString(out, s) appends.
size_t quotedSize(std::string_view s);

// What writing s as a JSON string takes, found in one pass.
struct StringShape {
    size_t quotedSize = 2;  // bytes appendString(out, s) appends
    // Every byte from 0x80 up is written as it is: s is valid UTF-8 without
    // U+2028 and U+2029. Then only ASCII bytes are escaped.
    bool asIsBeyondAscii = false;
};
StringShape shapeOf(std::string_view s);

// The inner text of appendString(out, s) (no quotes), written into buffers
// the caller hands over one after another: for bodies produced while they
// are sent. An escape or character cut at a buffer's end goes on in the next.
class EscapeWriter {
public:
    // s must outlive the writer. Looks at every character beyond ASCII.
    explicit EscapeWriter(std::string_view s) : text_(s) {}
    // With the shape of s (shapeOf(s)): where nothing beyond ASCII changes,
    // only the ASCII bytes with an escape are looked at, which is much faster.
    EscapeWriter(std::string_view s, const StringShape& shape) : text_(s), asIsBeyondAscii_(shape.asIsBeyondAscii) {}
    // Writes up to `room` bytes at dst and returns how many; 0 once all is written.
    size_t write(char* dst, size_t room);

private:
    size_t writeAsciiEscapes(char* dst, size_t room);
    void putPiece(std::string_view piece, char* dst, size_t room, size_t& written);

    std::string_view text_;
    bool asIsBeyondAscii_ = false;
    size_t pos_ = 0;                // next byte of text_ not yet turned into a piece
    std::string_view pending_;      // what is left of the current piece
};

// Appends the text of a string token (with or without its quotes), escapes
// kept as written, with only what the table adds for text that is already
// JSON: <, >, & and the raw line and paragraph separators become escapes.
void appendReescaped(std::string& out, std::string_view text);

// Whether every escape in the text between a string token's quotes is the
// one appendString writes for the character it stands for. Then, for a
// token of valid UTF-8, appendReescaped writes what appendString writes for
// its decoded value.
bool escapesAsWritten(std::string_view inner);

}  // namespace pindra::json
