/*
 * Carries out the parts of record reading that need no templates: the scalar and string-map
 * readers, the error text and the handling of shared texts. readTop checks the top value, runs the
 * table-driven read with a ReadContext, then calls finish. Misfits do not stop the read; the
 * context keeps the first and goes on filling fields. Shared texts are only queued on the way,
 * because whether they may be decoded over the buffer depends on the whole read having succeeded.
 */
#include "json/record.h"

#include "json/numbers.h"
#include "json/strings.h"

namespace pindra::json::detail {

void ReadContext::misfit(std::string_view what, const Where& w, std::string_view type) {
    if (error_) return;
    std::string text = "json: cannot unmarshal ";
    text += what;
    text += " into Go struct field ";
    text += w.record;
    text += '.';
    text += w.path;
    text += " of type ";
    text += type;
    error_ = Error(std::move(text));
}

// Runs through the queue even after a misfit, so the shared texts that fit are still filled. The
// queued field pointers must still be valid here.
Result<> ReadContext::finish() {
    for (const Pending& p : pending_) {
        const Token& t = p.token;
        std::string_view inner = t.inner();
        const bool inBuffer = buffer_ && inner.data() >= buffer_->data() &&
                              inner.data() + inner.size() <= buffer_->data() + buffer_->size();
        // A failed read leaves the buffer as it came: its texts are copied.
        if (error_ || !inBuffer || t.invalidUTF8) {
            *p.field = SharedText(decoded(t));
            continue;
        }
        char* at = buffer_->data() + (inner.data() - buffer_->data());
        // Escapes shrink when decoded, so the result fits over its source: the four bytes a\nb
        // become three. The token's own view no longer matches the buffer afterwards.
        const size_t size = t.plain ? inner.size() : decodeInPlace(at, inner.size());
        *p.field = SharedText(buffer_, std::string_view(at, size));
    }
    if (error_) return *error_;
    return {};
}

// The top record has an empty path, so its keys get no leading dot; below it "spec" and "name"
// give "spec.name".
std::string joinPath(const std::string& path, std::string_view key) {
    if (path.empty()) return std::string(key);
    std::string out;
    out.reserve(path.size() + 1 + key.size());
    out += path;
    out += '.';
    out += key;
    return out;
}

void readInto(ReadContext& c, Index i, std::string& out, const Where& w) {
    const Token& t = c.at(i);
    if (t.kind != Kind::String) return c.misfit(kindName(t), w, "string");
    // appendDecoded adds to out, so a default already in the field has to go first.
    out.clear();
    appendDecoded(t, out);
}

void readInto(ReadContext& c, Index i, SharedText& out, const Where& w) {
    const Token& t = c.at(i);
    if (t.kind != Kind::String) return c.misfit(kindName(t), w, "string");
    c.defer(out, t);
}

void readInto(ReadContext& c, Index i, int64_t& out, const Where& w) {
    const Token& t = c.at(i);
    if (t.kind != Kind::Number) return c.misfit(kindName(t), w, "int64");
    // Beyond int64, or written with a fraction or exponent: named as written.
    if (!t.plain || !parseInt64(t.raw, out)) c.misfit("number " + std::string(t.raw), w, "int64");
}

void readInto(ReadContext& c, Index i, bool& out, const Where& w) {
    const Token& t = c.at(i);
    if (t.kind != Kind::True && t.kind != Kind::False) return c.misfit(kindName(t), w, "bool");
    out = t.kind == Kind::True;
}

// Entries are merged into what the map already holds, and a repeated key takes its last fitting
// value. A misfit is reported under the map's own path, without the entry's key, and the remaining
// entries are still read.
void readInto(ReadContext& c, Index i, std::map<std::string, std::string>& out, const Where& w) {
    const Token& t = c.at(i);
    if (t.kind != Kind::BeginObject) return c.misfit(kindName(t), w, "map[string]string");
    c.doc.forEachMember(i, [&](const Token& key, Index v) {
        const Token& value = c.at(v);
        if (value.kind == Kind::String) {
            out[decoded(key)] = decoded(value);
        } else if (value.kind == Kind::Null) {
            out[decoded(key)].clear();  // the zero value
        } else {
            c.misfit(kindName(value), w, "string");
        }
    });
}

Result<> readTop(const Document& doc, Index at, std::string_view goType, const std::function<void(ReadContext&)>& read,
               std::shared_ptr<std::string> buffer) {
    const Token& top = doc[at].token;
    // Returns before read is called, so null counts as success.
    if (top.kind == Kind::Null) return {};  // leaves the record as it is
    if (top.kind != Kind::BeginObject) {
        return Error(std::string("json: cannot unmarshal ") + kindName(top) + " into Go value of type " +
                     std::string(goType));
    }
    ReadContext c(doc, std::move(buffer));
    read(c);
    return c.finish();
}

}  // namespace pindra::json::detail
