#pragma once
// A checked JSON text with an index of its values, for readers that look
// members up by name (records, the answer envelope). Building it is one pass
// of the tokenizer: a malformed text fails as a whole, before any reading,
// as it does with the conventional decoder. Values stay spans of the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/tokenizer.h"
#include "util/error.h"

namespace pindra::json {

class Document {
public:
    using Index = uint32_t;
    static constexpr Index kNone = UINT32_MAX;

    struct Node {
        // Scalars, String (keys too), BeginObject for an object, BeginArray
        // for an array. For containers raw spans the whole value.
        Token token;
        // The node after this value and everything in it.
        Index next = 0;
    };

    static Result<Document> parse(std::string_view text);
    // The same into this document, reusing its storage (for many small texts).
    Result<> load(std::string_view text);

    std::string_view text() const { return text_; }
    const Node& operator[](Index i) const { return nodes_[i]; }
    static constexpr Index root() { return 0; }

    // Calls f(keyNode, valueIndex) for each member of the object at i, in
    // document order.
    template <class F>
    void forEachMember(Index object, F f) const {
        for (Index k = object + 1; k < nodes_[object].next; k = nodes_[k + 1].next) f(nodes_[k].token, k + 1);
    }
    // Calls f(index) for each element of the array at i.
    template <class F>
    void forEachElement(Index array, F f) const {
        for (Index e = array + 1; e < nodes_[array].next; e = nodes_[e].next) f(e);
    }

    // The value of an object's member: the member with exactly this key (the
    // last one when repeated), else among the keys equal to it without regard
    // to letter case the first in byte order. kNone when there is none.
    Index findMember(Index object, std::string_view key) const;

private:
    std::string_view text_;
    std::vector<Node> nodes_;
};

// Keys equal without regard to letter case (simple folding: ASCII, Latin-1,
// Greek, Cyrillic, and the Kelvin sign and long s that fold to ASCII).
bool equalFold(std::string_view a, std::string_view b);

// The JSON kind of a token as decoder errors name it: "object", "array",
// "string", "bool", "number" or "null".
const char* kindName(const Token& t);

}  // namespace pindra::json
