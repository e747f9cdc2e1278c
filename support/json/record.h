#pragma once
// Records and their JSON form, declared once: a record lists its members in
// a table (key, field, whether an empty value is left out), and that table
// drives both reading and writing.
//
//   struct Item {
//       std::string Name;
//       std::optional<int64_t> Count;
//       static constexpr auto jsonTable() {
//           return json::table<Item>("Item", "types.Item", json::field("name", &Item::Name),
//                                    json::field("count", &Item::Count, json::Omit::WhenEmpty));
//       }
//   };
//
// Reading: the whole text is checked first (a malformed text fills nothing).
// Members are matched by exact key (the last one when repeated), else without
// regard to letter case; unknown members are ignored; null or absent leaves a
// field as it is. A value of the wrong type fails the read with the first
// misfit in declaration order, in the conventional decoder's words ("json:
// cannot unmarshal string into Go struct field Item.count of type int64");
// the fields that fit are filled all the same.
//
// Writing: members in table order; optional fields without value as null
// unless left out; the conventions of json/writer.h.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/document.h"
#include "json/writer.h"
#include "util/error.h"
#include "util/shared_text.h"

namespace pindra::json {

enum class Omit : uint8_t { Never, WhenEmpty };

template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
    Omit omit;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, Omit omit = Omit::Never) {
    return {key, member, omit};
}

template <class R, class... Fields>
struct Table {
    std::string_view name;    // error texts: "Go struct field <name>.<key>"
    std::string_view goType;  // error texts: "Go value of type <goType>", list elements
    std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr Table<R, Fields...> table(std::string_view name, std::string_view goType, Fields... fields) {
    return {name, goType, {fields...}};
}

template <class T>
concept Record = requires { T::jsonTable(); };

namespace detail {

using Index = Document::Index;

// Where a value sits, for error texts: the record holding it and the dotted
// keys from the top record down to it.
struct Where {
    std::string_view record;
    std::string path;
};

class ReadContext {
public:
    ReadContext(const Document& doc, std::shared_ptr<std::string> buffer) : doc(doc), buffer_(std::move(buffer)) {}

    const Document& doc;
    const Token& at(Index i) const { return doc[i].token; }

    void misfit(std::string_view what, const Where& w, std::string_view type);
    // A shared text field: decoded once the whole read has succeeded, over
    // the buffer itself when the reader was given one.
    void defer(SharedText& field, const Token& t) { pending_.push_back({&field, t}); }
    Result<> finish();

private:
    struct Pending {
        SharedText* field;
        Token token;
    };
    std::shared_ptr<std::string> buffer_;
    std::vector<Pending> pending_;
    std::optional<Error> error_;
};

std::string joinPath(const std::string& path, std::string_view key);

template <class T>
struct TypeName;
template <>
struct TypeName<std::string> {
    static std::string get() { return "string"; }
};
template <>
struct TypeName<SharedText> {
    static std::string get() { return "string"; }
};
template <>
struct TypeName<int64_t> {
    static std::string get() { return "int64"; }
};
template <>
struct TypeName<bool> {
    static std::string get() { return "bool"; }
};
template <class T>
struct TypeName<std::vector<T>> {
    static std::string get() { return "[]" + TypeName<T>::get(); }
};
template <class T>
struct TypeName<std::optional<T>> {
    static std::string get() { return TypeName<T>::get(); }
};
template <class V>
struct TypeName<std::map<std::string, V>> {
    static std::string get() { return "map[string]" + TypeName<V>::get(); }
};
template <Record R>
struct TypeName<R> {
    static std::string get() { return std::string(R::jsonTable().goType); }
};

void readInto(ReadContext& c, Index i, std::string& out, const Where& w);
void readInto(ReadContext& c, Index i, SharedText& out, const Where& w);
void readInto(ReadContext& c, Index i, int64_t& out, const Where& w);
void readInto(ReadContext& c, Index i, bool& out, const Where& w);
void readInto(ReadContext& c, Index i, std::map<std::string, std::string>& out, const Where& w);

template <Record R>
void readRecord(ReadContext& c, Index object, R& out, const std::string& path);

template <Record R>
void readInto(ReadContext& c, Index i, R& out, const Where& w) {
    if (c.at(i).kind != Kind::BeginObject) return c.misfit(kindName(c.at(i)), w, TypeName<R>::get());
    readRecord(c, i, out, w.path);
}

template <class T>
void readInto(ReadContext& c, Index i, std::vector<T>& out, const Where& w) {
    if (c.at(i).kind != Kind::BeginArray) return c.misfit(kindName(c.at(i)), w, TypeName<std::vector<T>>::get());
    size_t count = 0;
    c.doc.forEachElement(i, [&](Index) { ++count; });
    std::vector<T> list;
    list.reserve(count);  // elements stay in place: deferred fields point into them
    c.doc.forEachElement(i, [&](Index e) {
        T& item = list.emplace_back();
        if (c.at(e).kind != Kind::Null) readInto(c, e, item, w);  // null: the zero value
    });
    out = std::move(list);
}

// A value that does not fit still leaves the optional holding one, as the
// conventional decoder leaves a pointer field allocated.
template <class T>
void readInto(ReadContext& c, Index i, std::optional<T>& out, const Where& w) {
    if (!out) out.emplace();
    readInto(c, i, *out, w);
}

template <class R, class T>
void readMember(ReadContext& c, Index object, R& out, const Field<R, T>& f, std::string_view record,
                const std::string& path) {
    const Index v = c.doc.findMember(object, f.key);
    if (v == Document::kNone || c.at(v).kind == Kind::Null) return;
    readInto(c, v, out.*(f.member), Where{record, joinPath(path, f.key)});
}

template <Record R>
void readRecord(ReadContext& c, Index object, R& out, const std::string& path) {
    constexpr auto t = R::jsonTable();
    std::apply([&](const auto&... f) { (readMember(c, object, out, f, t.name, path), ...); }, t.fields);
}

Result<> readTop(const Document& doc, Index at, std::string_view goType, const std::function<void(ReadContext&)>& read,
               std::shared_ptr<std::string> buffer);

inline bool isEmpty(const std::string& v) { return v.empty(); }
inline bool isEmpty(const SharedText& v) { return v.empty(); }
inline bool isEmpty(int64_t v) { return v == 0; }
inline bool isEmpty(bool v) { return !v; }
template <Record R>
bool isEmpty(const R&) {
    return false;  // a nested record is never left out
}
template <class T>
bool isEmpty(const std::optional<T>& v) {
    return !v.has_value();
}
template <class T>
bool isEmpty(const std::vector<T>& v) {
    return v.empty();
}
template <class V>
bool isEmpty(const std::map<std::string, V>& v) {
    return v.empty();
}

inline void writeValue(Writer& w, const std::string& v) { w.string(v); }
inline void writeValue(Writer& w, const SharedText& v) { w.string(v.view()); }
inline void writeValue(Writer& w, int64_t v) { w.integer(v); }
inline void writeValue(Writer& w, bool v) { w.boolean(v); }
template <Record R>
void writeValue(Writer& w, const R& r);
template <class T>
void writeValue(Writer& w, const std::vector<T>& v);
template <class V>
void writeValue(Writer& w, const std::map<std::string, V>& m);
template <class T>
void writeValue(Writer& w, const std::optional<T>& v) {
    if (v) {
        writeValue(w, *v);
    } else {
        w.null();
    }
}
template <class T>
void writeValue(Writer& w, const std::vector<T>& v) {
    w.beginArray();
    for (const T& e : v) writeValue(w, e);
    w.endArray();
}
template <class V>
void writeValue(Writer& w, const std::map<std::string, V>& m) {
    w.beginObject();  // std::map keeps the keys in ascending byte order
    for (const auto& [k, v] : m) {
        w.key(k);
        writeValue(w, v);
    }
    w.endObject();
}

template <class R, class T>
void writeMember(Writer& w, const R& r, const Field<R, T>& f) {
    const T& v = r.*(f.member);
    if (f.omit == Omit::WhenEmpty && isEmpty(v)) return;
    w.key(f.key);
    writeValue(w, v);
}

template <Record R>
void writeValue(Writer& w, const R& r) {
    constexpr auto t = R::jsonTable();
    w.beginObject();
    std::apply([&](const auto&... f) { (writeMember(w, r, f), ...); }, t.fields);
    w.endObject();
}

}  // namespace detail

// Reads the value at `at` of a checked document into a record (see above).
// When `buffer` holds the document's text, the record may keep parts of it:
// its SharedText fields are decoded over the buffer's own bytes instead of
// being copied out. The buffer is changed only when the read succeeds.
template <Record R>
Result<> read(const Document& doc, Document::Index at, R& out, const std::shared_ptr<std::string>& buffer = nullptr) {
    return detail::readTop(
        doc, at, R::jsonTable().goType, [&](detail::ReadContext& c) { detail::readRecord(c, at, out, {}); }, buffer);
}

// Reads a whole JSON text into a record.
template <Record R>
Result<> read(std::string_view text, R& out) {
    auto doc = Document::parse(text);
    if (!doc) return doc.error();
    return read(*doc, Document::root(), out);
}

// The same for a text inside `buffer`, which the record may keep (see above).
template <Record R>
Result<> readKeeping(const std::shared_ptr<std::string>& buffer, std::string_view text, R& out) {
    auto doc = Document::parse(text);
    if (!doc) return doc.error();
    return read(*doc, Document::root(), out, buffer);
}

template <Record R>
void write(Writer& w, const R& r) {
    detail::writeValue(w, r);
}

template <Record R>
std::string write(const R& r, bool indent = false) {
    std::string out;
    Writer w(out, indent);
    detail::writeValue(w, r);
    return out;
}

}  // namespace pindra::json
