#pragma once
// How single values of SQL rows print: as the text of a table cell, and as
// JSON in the form the tool's writer gives a decoded value (keys in
// ascending byte order, a repeated key keeping its last value, numbers in
// their shortest round-trip form, strings re-escaped).
//
// An integer literal that a double cannot hold exactly (12345678901234567,
// 9223372036854775807) prints with the digits the service sent: an id read
// from the output must name the same row. Every other number prints from its
// double value.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "json/writer.h"

namespace pindra::formatter {

// An integer literal of at most 15 digits without a leading zero: a double
// holds it exactly and prints it the same way.
inline bool shortInteger(std::string_view raw) {
    const size_t i = raw[0] == '-' ? 1 : 0;
    const size_t digits = raw.size() - i;
    if (digits == 0 || digits > 15) return false;
    return raw[i] != '0' || digits == 1;
}

// Writes values in that canonical JSON form; keeps its scratch space between
// calls.
class CanonicalWriter {
public:
    // `raw` must be one well-formed JSON value. False (with partial output)
    // when a number in it is beyond the range of a double.
    bool write(std::string_view raw, json::Writer& w);
    // The same for a value met while reading a text: its first token and
    // its whole text; scalars are written from the token alone. The common
    // ones, which are written as they stand, take no call: rows are mostly
    // made of them.
    bool write(const json::Token& first, std::string_view raw, json::Writer& w) {
        using json::Kind;
        if (first.kind <= Kind::True || (first.kind == Kind::Number && first.plain && shortInteger(first.raw))) {
            w.raw(first.raw);
            return true;
        }
        if (first.kind == Kind::String && first.plain) {
            w.token(first);
            return true;
        }
        return writeOther(first, raw, w);
    }
    // A string token, key or value, as its decoded value is written: of
    // valid UTF-8 and with no escapes but those the writer writes, its own
    // text is that, but for the few characters written as escapes; any
    // other is decoded first.
    void string(const json::Token& t, json::Writer& w);

private:
    struct Member {
        std::string_view key;
        json::Document::Index value;
    };
    struct Frame {
        bool object;
        json::Document::Index pos;  // arrays: next element; objects: next entry of members_
        json::Document::Index end;
        size_t membersBegin;
    };
    bool writeOther(const json::Token& first, std::string_view raw, json::Writer& w);
    bool value(json::Document::Index i, json::Writer& w);
    bool scalar(const json::Token& t, json::Writer& w);

    json::Document doc_;
    std::vector<Frame> stack_;
    std::vector<Member> members_;
    std::deque<std::string> keys_;  // keys that needed decoding
    std::string scratch_;
};

// The JSON text of a number: shortest form of its double, or its literal
// (see above). False when it is beyond the range of a double.
bool appendNumberJSON(const json::Token& t, std::string& out);

// As shortInteger, but not "-0", which prints as "0" in a cell.
inline bool printsAsWritten(std::string_view raw) { return shortInteger(raw) && raw != "-0"; }

// How null prints in a cell, and a column that a row lacks.
inline constexpr std::string_view kNullCell = "<null>";

// cellText below for the values that are not among its common cases.
bool cellTextOther(const json::Token& t, std::string_view raw, std::string& scratch, std::string_view& text,
                   CanonicalWriter& canonical);

// Cell text of one value: "<null>", the string itself, an integer, %g, t/f,
// or compact canonical JSON for lists and objects. `raw` is the whole text
// of a list or object (scalars are read from their token alone). The text is
// a span of the input where it can be, else built in scratch. False when the
// value cannot be decoded (a number beyond the range of a double).
// The common cells take no call: a table calls this twice for each of them.
inline bool cellText(const json::Token& t, std::string_view raw, std::string& scratch, std::string_view& text,
                     CanonicalWriter& canonical) {
    using json::Kind;
    static_assert(Kind::Null < Kind::False && Kind::False < Kind::True && Kind::True < Kind::Number);
    if (t.kind <= Kind::True) {
        text = t.kind == Kind::Null ? kNullCell : t.kind == Kind::True ? "t" : "f";
        return true;
    }
    if (t.plain && (t.kind == Kind::String || (t.kind == Kind::Number && printsAsWritten(t.raw)))) {
        text = t.kind == Kind::String ? t.inner() : t.raw;
        return true;
    }
    return cellTextOther(t, raw, scratch, text, canonical);
}

}  // namespace pindra::formatter
