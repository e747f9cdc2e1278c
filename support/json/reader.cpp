/*
 * Turns JSON text into nlohmann values or raw member views, and fills record fields from a parsed
 * object. The text entry points set up ParseOptions for detail::parseText and pass its error on
 * when it fails. ObjectReader looks a key up through findMember, checks the value's kind, then
 * stores it or keeps an error; once one is kept, later reads in the chain do nothing, so one look
 * at status() at the end is enough. readDocument also publishes number literals through a
 * thread-local pointer, which numberText consults when an integer field refuses a number.
 */
#include "json/reader.h"

#include <cmath>
#include <utility>

#include "json/parser.h"
#include "json/writer.h"
#include "text/utf8.h"

namespace pindra::json {

using nlohmann::json;

Result<json> parse(std::string_view text) {
    json out;
    detail::ParseOptions opts;
    opts.out = &out;
    // A Status tests true when it holds an error, so a failed parse drops whatever was built in
    // out.
    if (Status st = detail::parseText(text, opts)) return *st;
    return out;
}

namespace {

// The numbers of the document being read on this thread (readDocument).
thread_local const NumberTexts* tDocumentNumbers = nullptr;

}  // namespace

// The literals are keyed by the address of the json node, so value must stay where it is while
// read runs, and a reader working on a copy of a node would not find its literal.
Status readDocument(std::string_view text, const std::function<Status(const json&)>& read) {
    json value;
    NumberTexts numbers;
    detail::ParseOptions opts;
    opts.out = &value;
    opts.numberTexts = &numbers;
    if (Status st = detail::parseText(text, opts)) return st;
    // Puts the outer pointer back on every way out, an exception from read included, so that a
    // readDocument called inside another's read leaves the outer literals in force. Declared after
    // numbers, it is destroyed first, and the thread never points at a dead map.
    struct Restore {
        const NumberTexts* outer;
        ~Restore() { tDocumentNumbers = outer; }
    } restore{std::exchange(tDocumentNumbers, &numbers)};
    return read(value);
}

Result<json> parseGeneric(std::string_view text) {
    json out;
    detail::ParseOptions opts;
    opts.out = &out;
    opts.numbersAsDouble = true;
    if (Status st = detail::parseText(text, opts)) return *st;
    return out;
}

// Leaves opts.out null, since only the member list is wanted. The raw views point into objectText,
// which must outlive the result.
Result<std::vector<RawMember>> rawMembers(std::string_view objectText) {
    std::vector<RawMember> members;
    detail::ParseOptions opts;
    opts.members = &members;
    if (Status st = detail::parseText(objectText, opts)) return *st;
    return members;
}

namespace {

// Simple case folding: ASCII, Latin-1, basic Greek and Cyrillic, and the two
// non-ASCII letters that fold to ASCII (KELVIN SIGN, LATIN SMALL LETTER LONG S).
char32_t foldRune(char32_t r) {
    if (r >= 'A' && r <= 'Z') return r + 0x20;
    if (r < 0x80) return r;
    if (r == 0x212A) return 'k';
    if (r == 0x017F) return 's';
    // In these ranges the small letter lies 0x20 above the capital: U+00C0 gives U+00E0, U+0410
    // gives U+0430. U+00D7 is the multiplication sign and U+03A2 is unassigned, so both stay as
    // they are.
    if ((r >= 0xC0 && r <= 0xDE && r != 0xD7) || (r >= 0x391 && r <= 0x3AB && r != 0x3A2) ||
        (r >= 0x410 && r <= 0x42F)) {
        return r + 0x20;
    }
    if (r == 0x3C2) return 0x3C3;  // final sigma
    // This Cyrillic row has its small letters 0x50 further on: U+0401 gives U+0451.
    if (r >= 0x400 && r <= 0x40F) return r + 0x50;
    return r;
}

}  // namespace

// Each side advances by its own rune size, because equal keys may differ in byte length: the
// Kelvin sign takes three bytes and matches the one-byte "k". Comparing sizes up front would
// therefore be wrong; instead both texts must be used up at the end.
bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        text::Rune ra = text::decodeRune(a, i);
        text::Rune rb = text::decodeRune(b, j);
        if (foldRune(ra.value) != foldRune(rb.value)) return false;
        i += ra.size;
        j += rb.size;
    }
    return i == a.size() && j == b.size();
}

std::string kindName(const json& v) {
    switch (v.type()) {
        case json::value_t::object: return "object";
        case json::value_t::array: return "array";
        case json::value_t::string: return "string";
        case json::value_t::boolean: return "bool";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "number";
        default: return "null";
    }
}

namespace {

// "number 1e3": how a number that does not fit a numeric field is named, as
// written when the document's literals are known.
std::string numberText(const json& v) {
    // Outside readDocument, or for a number without a kept literal, the text is formatted again
    // from the value and may differ from what was written.
    if (tDocumentNumbers != nullptr) {
        if (auto it = tDocumentNumbers->find(&v); it != tDocumentNumbers->end()) return "number " + it->second;
    }
    switch (v.type()) {
        case json::value_t::number_integer: return "number " + std::to_string(v.get<int64_t>());
        case json::value_t::number_unsigned: return "number " + std::to_string(v.get<uint64_t>());
        default: return "number " + formatNumber(v.get<double>());
    }
}

}  // namespace

const json* findMember(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it != object.end()) return &*it;
    // nlohmann::json holds members sorted by key, so "first" here means key order and not document
    // order: with "Name" and "NAME" present, a lookup of "name" finds "NAME".
    for (auto m = object.begin(); m != object.end(); ++m) {
        if (equalFold(m.key(), key)) return &m.value();
    }
    return nullptr;
}

// A null value is accepted and then behaves like an object without members, since findMember
// returns nullptr for it. The value is held by reference and must outlive the reader.
ObjectReader::ObjectReader(const json& value, std::string recordName)
    : value_(value), record_(std::move(recordName)) {
    if (!value_.is_object() && !value_.is_null()) {
        status_ = Error("json: cannot unmarshal " + kindName(value_) + " into Go value of type " + record_);
    }
}

const json* ObjectReader::member(std::string_view key) const { return findMember(value_, key); }

void ObjectReader::fail(Error err) {
    if (!status_) status_ = std::move(err);
}

namespace {

Error fieldError(const std::string& what, const std::string& record, std::string_view key, std::string_view type) {
    return Error("json: cannot unmarshal " + what + " into Go struct field " + record + "." + std::string(key) +
                 " of type " + std::string(type));
}

}  // namespace

ObjectReader& ObjectReader::str(std::string_view key, std::string& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    if (!m->is_string()) {
        fail(fieldError(kindName(*m), record_, key, "string"));
        return *this;
    }
    out = m->get<std::string>();
    return *this;
}

// Looks the member up before delegating, because the plain overload succeeds without a value on an
// absent or null member, and out would then be set to an empty string. On a misfit out keeps what
// it had.
ObjectReader& ObjectReader::str(std::string_view key, std::optional<std::string>& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    std::string v;
    str(key, v);
    if (!status_) out = std::move(v);
    return *this;
}

ObjectReader& ObjectReader::i64(std::string_view key, int64_t& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    // Only number_integer is taken, so the parser has to use that kind for whatever fits int64. A
    // tree from nlohmann's own parser holds 5 as number_unsigned and would be refused here.
    switch (m->type()) {
        case json::value_t::number_integer: out = m->get<int64_t>(); return *this;
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // Beyond int64, or written with a fraction or exponent.
            fail(fieldError(numberText(*m), record_, key, "int64"));
            return *this;
        default: fail(fieldError(kindName(*m), record_, key, "int64")); return *this;
    }
}

ObjectReader& ObjectReader::i64(std::string_view key, std::optional<int64_t>& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    int64_t v = 0;
    i64(key, v);
    if (!status_) out = v;
    return *this;
}

ObjectReader& ObjectReader::boolean(std::string_view key, bool& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    if (!m->is_boolean()) {
        fail(fieldError(kindName(*m), record_, key, "bool"));
        return *this;
    }
    out = m->get<bool>();
    return *this;
}

ObjectReader& ObjectReader::boolean(std::string_view key, std::optional<bool>& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    // The initial value is never what gets stored: absent and null members have already returned,
    // and a misfit sets status_.
    bool v = false;
    boolean(key, v);
    if (!status_) out = v;
    return *this;
}

// Collects into a local list, so a bad element leaves out untouched even when earlier ones fitted.
// An empty array gives an empty list, which stays distinct from an absent member.
ObjectReader& ObjectReader::strList(std::string_view key, std::optional<std::vector<std::string>>& out) {
    if (status_) return *this;
    const json* m = member(key);
    if (m == nullptr || m->is_null()) return *this;
    if (!m->is_array()) {
        fail(fieldError(kindName(*m), record_, key, "[]string"));
        return *this;
    }
    std::vector<std::string> list;
    list.reserve(m->size());
    for (const json& e : *m) {
        if (e.is_null()) {
            list.emplace_back();  // null element: zero value
        } else if (!e.is_string()) {
            // The error names the element type, "string", where a member that is no array at all
            // is reported against "[]string".
            fail(fieldError(kindName(e), record_, key, "string"));
            return *this;
        } else {
            list.push_back(e.get<std::string>());
        }
    }
    out = std::move(list);
    return *this;
}

}  // namespace pindra::json
