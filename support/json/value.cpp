/*
 * Turns JSON text into a tree of values and writes such a tree back out. parseValue pulls tokens
 * in one loop and keeps the unfinished containers on a stack of its own, and the destructor
 * empties a tree through a list, so neither needs call depth that grows with nesting; write does
 * recurse, one call per level. Copies share their containers, so a container is emptied here only
 * after a check that nobody else holds it.
 */
#include "json/value.h"

#include "json/numbers.h"
#include "json/strings.h"
#include "json/tokenizer.h"

namespace pindra::json {

Value::~Value() {
    if (!isArray() && !isObject()) return;
    std::vector<Value> pending;
    detachChildren(pending);
    while (!pending.empty()) {
        Value v = std::move(pending.back());
        pending.pop_back();
        // Once emptied, v is destroyed at the end of this pass with no children left, so its own
        // destructor stops at once instead of descending.
        v.detachChildren(pending);
    }
}

void Value::detachChildren(std::vector<Value>& out) {
    // The count is 0 in a moved-from value, whose pointer is null, and above 1 while a copy still
    // uses the container; children are taken in neither case.
    if (auto* a = std::get_if<std::shared_ptr<Array>>(&v_); a != nullptr && a->use_count() == 1) {
        for (Value& child : **a) out.push_back(std::move(child));
        (*a)->clear();
    } else if (auto* o = std::get_if<std::shared_ptr<Object>>(&v_); o != nullptr && o->use_count() == 1) {
        for (auto& [key, child] : **o) out.push_back(std::move(child));
        (*o)->clear();
    }
}

const Value* Value::find(std::string_view key) const {
    if (!isObject()) return nullptr;
    const Object& o = asObject();
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->second;
}

// The case numbers are positions in the variant v_, as in the is...() and as...() members;
// reordering its alternatives means changing them all together.
const char* Value::kindName() const {
    switch (v_.index()) {
        case 1: return "bool";
        case 2: return "number";
        case 3: return "string";
        case 4: return "array";
        case 5: return "object";
        default: return "null";
    }
}

Result<Value> parseValue(std::string_view text) {
    // The open containers, each with the key its next member goes under.
    struct Open {
        Value value;
        std::string key;
    };
    std::vector<Open> stack;
    Value done;
    // Holds the first number out of range; a syntax error found later still wins, because it
    // returns at once.
    std::optional<Error> rangeError;  // reported only when the text is well formed
    Tokenizer tok(text);
    Token t;
    std::string key;
    for (;;) {
        if (!tok.next(t)) return tok.error();
        Value v;
        switch (t.kind) {
            case Kind::End: return rangeError ? Result<Value>(*rangeError) : Result<Value>(std::move(done));
            case Kind::BeginObject:
            case Kind::BeginArray:
                stack.emplace_back();
                // Parks the key this container will be stored under, as its own members reuse
                // `key`. In {"a":{"b":1}} the inner brace parks "a", "b" is read and stored, and
                // the inner end swaps "a" back for the outer object.
                stack.back().key.swap(key);
                if (t.kind == Kind::BeginObject) {
                    stack.back().value = Value::Object{};
                } else {
                    stack.back().value = Value::Array{};
                }
                continue;
            case Kind::String:
                if (t.isKey) {
                    key = decoded(t);
                    continue;
                }
                v = decoded(t);
                break;
            case Kind::Number: {
                double d = 0;
                if (!parseDouble(t.raw, d) && !rangeError) {
                    rangeError = Error("json: cannot unmarshal number " + std::string(t.raw) +
                                       " into Go value of type float64");
                }
                v = d;
                break;
            }
            case Kind::True: v = true; break;
            case Kind::False: v = false; break;
            case Kind::Null: break;
            case Kind::EndObject:
            case Kind::EndArray:
                // The tokenizer has already matched the brackets, so an entry is there; value and
                // key must both be taken before the pop.
                v = std::move(stack.back().value);
                key.swap(stack.back().key);
                stack.pop_back();
                break;
        }
        if (stack.empty()) {
            done = std::move(v);
        } else if (stack.back().value.isObject()) {
            // A repeated key overwrites the earlier value: {"a":1,"a":2} keeps 2. In that case the
            // map leaves the key string unmoved, hence the clear below.
            stack.back().value.asObject()[std::move(key)] = std::move(v);
            key.clear();
        } else {
            stack.back().value.asArray().push_back(std::move(v));
        }
    }
}

void write(Writer& w, const Value& v) {
    if (v.isObject()) {
        w.beginObject();
        for (const auto& [k, member] : v.asObject()) {
            w.key(k);
            write(w, member);
        }
        w.endObject();
    } else if (v.isArray()) {
        w.beginArray();
        for (const Value& e : v.asArray()) write(w, e);
        w.endArray();
    } else if (v.isString()) {
        w.string(v.asString());
    } else if (v.isNumber()) {
        w.number(v.asNumber());
    } else if (v.isBool()) {
        w.boolean(v.asBool());
    } else {
        w.null();
    }
}

std::string write(const Value& v, bool indent) {
    std::string out;
    Writer w(out, indent);
    write(w, v);
    return out;
}

}  // namespace pindra::json
