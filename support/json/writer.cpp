/*
 * Appends JSON to the caller's string, putting in commas, line breaks and indentation as it goes.
 * Values and keys first pass through separate(), which consults two pieces of state: afterKey_,
 * set once a key is written, and nonEmpty_, with one flag per open container. Each close drops the
 * flag its open pushed, so calls must be balanced.
 */
#include "json/writer.h"

#include <charconv>

#include "json/escape.h"
#include "json/numbers.h"

namespace pindra::json {

namespace {

// A comma, a line break and the indentation of the first levels, so that a
// break takes one append: containers open and close at every row.
constexpr size_t kBreakLevels = 32;
struct Break {
    char text[2 + 2 * kBreakLevels];
    constexpr Break() : text() {
        text[0] = ',';
        text[1] = '\n';
        for (size_t i = 2; i < sizeof text; ++i) text[i] = ' ';
    }
};
constexpr Break kBreak;

}  // namespace

// At base 0 and depth 2 there are 4 spaces: with a comma 6 bytes are copied from the start of the
// table, without one 5 bytes from index 1, skipping the comma. At the limit of 64 spaces the copy
// ends exactly at the table's 66 bytes.
void Writer::newline(size_t depth, bool comma) {
    const size_t spaces = (static_cast<size_t>(base_) + depth) * 2;
    const size_t from = comma ? 0 : 1;
    if (spaces <= 2 * kBreakLevels) {
        out_.append(kBreak.text + from, 2 - from + spaces);
        return;
    }
    out_.append(kBreak.text + from, 2 - from);
    out_.append(spaces, ' ');
}

void Writer::separateMember() {
    // Outside any container nothing is put between values.
    if (nonEmpty_.empty()) return;
    const bool comma = nonEmpty_.back() != 0;
    nonEmpty_.back() = 1;
    if (indent_) {
        newline(nonEmpty_.size(), comma);
    } else if (comma) {
        out_.push_back(',');
    }
}

Writer& Writer::open(char c) {
    // Must come before the push, so that the comma and the flag belong to the parent container.
    separate();
    out_.push_back(c);
    nonEmpty_.push_back(0);
    return *this;
}

Writer& Writer::close(char c) {
    const bool any = nonEmpty_.back() != 0;
    // Popped first, so the closing bracket lines up with the parent's level; an empty container
    // gets no break.
    nonEmpty_.pop_back();
    if (any && indent_) newline(nonEmpty_.size(), false);
    out_.push_back(c);
    return *this;
}

Writer& Writer::key(std::string_view name) {
    separate();
    appendString(out_, name);
    out_ += indent_ ? ": " : ":";
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    separate();
    appendString(out_, s);
    return *this;
}

Writer& Writer::integer(int64_t v) {
    separate();
    // The longest int64_t, the minimum, takes 20 characters with its sign, so the conversion
    // always fits.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<size_t>(res.ptr - buf));
    return *this;
}

Writer& Writer::number(double v) {
    separate();
    appendNumber(out_, v);
    return *this;
}

Writer& Writer::boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::token(const Token& t) {
    switch (t.kind) {
        case Kind::BeginObject: return beginObject();
        case Kind::EndObject: return endObject();
        case Kind::BeginArray: return beginArray();
        case Kind::EndArray: return endArray();
        case Kind::String:
            separate();
            appendReescaped(out_, t.raw);  // the quotes need no escape
            if (t.isKey) {
                out_.append(": ", indent_ ? 2 : 1);
                afterKey_ = true;
            }
            return *this;
        case Kind::End: return *this;
        default: return raw(t.raw);
    }
}

}  // namespace pindra::json
