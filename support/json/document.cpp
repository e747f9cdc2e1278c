/*
 * Turns JSON text into a flat array of nodes in document order and looks members up in it. Loading
 * runs the tokenizer once and leaves in each node the index just past its value, so a reader can
 * step over a nested value without visiting its contents. The nodes view the text rather than copy
 * it, so the text must outlive the document.
 */
#include "json/document.h"

#include "json/strings.h"
#include "text/utf8.h"

namespace pindra::json {

Result<Document> Document::parse(std::string_view text) {
    Document doc;
    if (Result<> st = doc.load(text); st.failed()) return st.error();
    return doc;
}

Result<> Document::load(std::string_view text) {
    Document& doc = *this;
    doc.text_ = text;
    doc.nodes_.clear();
    std::vector<Index> open;
    Tokenizer tok(text);
    Token t;
    for (;;) {
        if (!tok.next(t)) return tok.error();
        switch (t.kind) {
            case Kind::End: return {};
            case Kind::BeginObject:
            case Kind::BeginArray:
                open.push_back(static_cast<Index>(doc.nodes_.size()));
                // The 0 is a placeholder until the closing bracket. The stack holds indexes, as
                // growing the vector may move the nodes.
                doc.nodes_.push_back({t, 0});
                break;
            case Kind::EndObject:
            case Kind::EndArray: {
                Node& n = doc.nodes_[open.back()];
                open.pop_back();
                // In {"a":[1]} the object is node 0, the key 1, the array 2 and the number 3; both
                // containers end with next at 4.
                n.next = static_cast<Index>(doc.nodes_.size());
                const char* start = n.token.raw.data();
                n.token.raw = std::string_view(start, static_cast<size_t>(t.raw.data() + 1 - start));
                break;
            }
            default:
                doc.nodes_.push_back({t, static_cast<Index>(doc.nodes_.size() + 1)});
                break;
        }
    }
}

Document::Index Document::findMember(Index object, std::string_view key) const {
    Index exact = kNone;
    Index folded = kNone;
    std::string foldedKey;
    std::string scratch;
    forEachMember(object, [&](const Token& k, Index value) {
        std::string_view name = valueOf(k, scratch);
        if (name == key) {
            exact = value;
        } else if (exact == kNone && equalFold(name, key) && (folded == kNone || name <= foldedKey)) {
            // With key "id" and members "Id" and "ID", "ID" wins, being lower in byte order; for
            // equal spellings the later one wins. The name is copied because it may lie in
            // scratch, which the next key reuses.
            folded = value;
            foldedKey.assign(name);
        }
    });
    return exact != kNone ? exact : folded;
}

namespace {

// Simple case folding of the letters keys are matched with.
char32_t foldRune(char32_t r) {
    if (r >= 'A' && r <= 'Z') return r + 0x20;
    if (r < 0x80) return r;
    if (r == 0x212A) return 'k';  // Kelvin sign
    if (r == 0x017F) return 's';  // long s
    // U+00D7 is the multiplication sign, which has no case, and U+03A2 is unassigned.
    if ((r >= 0xC0 && r <= 0xDE && r != 0xD7) || (r >= 0x391 && r <= 0x3AB && r != 0x3A2) ||
        (r >= 0x410 && r <= 0x42F)) {
        return r + 0x20;
    }
    if (r == 0x3C2) return 0x3C3;  // final sigma
    if (r >= 0x400 && r <= 0x40F) return r + 0x50;
    return r;
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Each side advances by its own size: the Kelvin sign takes three bytes but matches the
        // one-byte "k".
        text::Rune ra = text::decodeRune(a, i);
        text::Rune rb = text::decodeRune(b, j);
        if (foldRune(ra.value) != foldRune(rb.value)) return false;
        i += ra.size;
        j += rb.size;
    }
    return i == a.size() && j == b.size();
}

const char* kindName(const Token& t) {
    switch (t.kind) {
        case Kind::BeginObject: return "object";
        case Kind::BeginArray: return "array";
        case Kind::String: return "string";
        case Kind::True:
        case Kind::False: return "bool";
        case Kind::Number: return "number";
        default: return "null";
    }
}

}  // namespace pindra::json
