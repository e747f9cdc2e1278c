#pragma once
// JSON output in the form callers of this tool already parse: members in the
// order written (records write theirs in declaration order, dictionaries in
// ascending byte order of their keys), strings escaped by json/escape.h,
// numbers in their shortest round-trip form. Compact, or indented with two
// spaces per level and ": " after keys; empty containers as {} and [].
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/tokenizer.h"

namespace pindra::json {

class Writer {
public:
    // Appends to out. depth: the indentation level the first value sits at.
    explicit Writer(std::string& out, bool indent = false, int depth = 0) : out_(out), indent_(indent), base_(depth) {}

    Writer& beginObject() { return open('{'); }
    Writer& endObject() { return close('}'); }
    Writer& beginArray() { return open('['); }
    Writer& endArray() { return close(']'); }
    Writer& key(std::string_view name);

    Writer& string(std::string_view s);
    Writer& integer(int64_t v);
    Writer& number(double v);
    Writer& boolean(bool v);
    Writer& null();
    // A value that is already JSON text, written as it is.
    Writer& raw(std::string_view json) {
        separate();
        out_.append(json);
        return *this;
    }
    // A token of a well-formed text as it stands: numbers and literals with
    // their spelling, strings (and keys) with their escapes, where only what
    // the escape table adds for text that is already JSON changes (<, >, &
    // and the raw line and paragraph separators); brackets open and close.
    Writer& token(const Token& t);
    // The text key() or token() wrote for an earlier key (its comma, line
    // break, indentation, the key and the colon), taken from out() by the
    // caller, written again as it stands for a member in the same place:
    // as deep, and first in its object or not as that one was. Rows repeat
    // their keys; this spares escaping them and indenting again.
    Writer& keyAsWritten(std::string_view text) {
        nonEmpty_.back() = 1;
        out_.append(text);
        afterKey_ = true;
        return *this;
    }

    std::string& out() { return out_; }

private:
    Writer& open(char c);
    Writer& close(char c);
    // Comma and line break before a member or element; nothing after a key.
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        separateMember();
    }
    void separateMember();
    // A line break (after a comma) and the indentation of depth.
    void newline(size_t depth, bool comma);

    std::string& out_;
    bool indent_;
    int base_;
    bool afterKey_ = false;
    std::vector<uint8_t> nonEmpty_;  // per open container: 1 when a member was written
};

}  // namespace pindra::json
