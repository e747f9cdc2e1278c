// The single-result JSON form: the service's own JSON, re-indented.
#include "formatter/formatter.h"
#include "json/escape.h"
#include "json/tokenizer.h"

namespace pindra::formatter {

// Decides what goes before each token from depth and two flags, so no lookahead is needed:
// {"a":[1]} gets a line break before the key, nothing before the array, then a line break at depth
// 2 before the 1.
void reindent(std::string_view text, Output& out) {
    json::Tokenizer tok(text);
    json::Token t;
    std::string& o = out.text();
    size_t depth = 0;
    bool opened = false;    // a container was opened and nothing is in it yet
    bool afterKey = false;  // a member's value comes next
    auto newline = [&] {
        o.push_back('\n');
        o.append(depth * 2, ' ');
    };
    while (tok.next(t) && t.kind != json::Kind::End) {
        if (t.kind == json::Kind::EndObject || t.kind == json::Kind::EndArray) {
            // Lowering depth first lines the bracket up with the line that opened its container.
            // If opened is still set, the container is empty and closes at once, as [] or {}.
            --depth;
            if (!opened) newline();
            opened = false;
            o.push_back(t.raw[0]);
            // Handing text on clears the same string that o refers to, so o stays usable.
            out.piece();
            continue;
        }
        if (afterKey) {
            afterKey = false;
        } else if (opened) {
            newline();
            opened = false;
        } else if (depth > 0) {
            o.push_back(',');
            newline();
        }
        switch (t.kind) {
            case json::Kind::BeginObject:
            case json::Kind::BeginArray:
                o.push_back(t.raw[0]);
                ++depth;
                opened = true;
                break;
            case json::Kind::String:
                o.push_back('"');
                json::appendReescaped(o, t.inner());
                o.push_back('"');
                if (t.isKey) {
                    o += ": ";
                    afterKey = true;
                }
                break;
            default:
                o.append(t.raw);  // numbers and literals as written
                break;
        }
    }
}

}  // namespace pindra::formatter
