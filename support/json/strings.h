#pragma once
// Decoding of string tokens, done only when a consumer needs the value:
// escapes resolved, an invalid UTF-8 byte or an unpaired surrogate escape
// each becoming U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

#include "json/tokenizer.h"

namespace pindra::json {

// Appends the decoded value of a string token. The room is reserved from the
// escaped length, which bounds the decoded one unless invalid UTF-8 grows it.
void appendDecoded(const Token& t, std::string& out);
// The decoded value of a string token.
std::string decoded(const Token& t);
// The value as a view: the token's own text when it is plain, else decoded
// into scratch.
std::string_view valueOf(const Token& t, std::string& scratch);

// Decodes the escaped text between a string's quotes over itself and returns
// the decoded length. Decoding never grows such a text unless it holds
// invalid UTF-8, which the caller must rule out (Token::invalidUTF8).
size_t decodeInPlace(char* inner, size_t size);

}  // namespace pindra::json
