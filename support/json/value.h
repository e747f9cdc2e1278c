#pragma once
// A generic JSON value, as the conventional decoder holds one read into an
// untyped destination: numbers are doubles, objects are dictionaries (written
// back with their keys in ascending byte order; of a repeated key the last
// value stays).
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "util/error.h"

namespace pindra::json {

class Value {
public:
    using Array = std::vector<Value>;
    using Object = std::map<std::string, Value, std::less<>>;

    Value() = default;  // null
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(double d) : v_(d) {}
    Value(int i) : v_(static_cast<double>(i)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}
    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    // Takes nested containers apart one level at a time, so that how deep a
    // document nests does not decide how deep the stack goes.
    ~Value();

    bool isNull() const { return v_.index() == 0; }
    bool isBool() const { return v_.index() == 1; }
    bool isNumber() const { return v_.index() == 2; }
    bool isString() const { return v_.index() == 3; }
    bool isArray() const { return v_.index() == 4; }
    bool isObject() const { return v_.index() == 5; }

    bool asBool() const { return std::get<1>(v_); }
    double asNumber() const { return std::get<2>(v_); }
    const std::string& asString() const { return std::get<3>(v_); }
    const Array& asArray() const { return *std::get<4>(v_); }
    Array& asArray() { return own<Array>(4); }
    const Object& asObject() const { return *std::get<5>(v_); }
    Object& asObject() { return own<Object>(5); }

    // A member of an object, nullptr when absent or when this is no object.
    const Value* find(std::string_view key) const;

    // The kind as decoder errors name it: "object", "array", "string",
    // "bool", "number" or "null".
    const char* kindName() const;

private:
    // Moves the members of a container only this value holds into `out`.
    void detachChildren(std::vector<Value>& out);

    // Containers are shared between copies until one is changed.
    template <class T>
    T& own(size_t index) {
        auto& p = std::get<std::shared_ptr<T>>(v_);
        if (p.use_count() > 1) p = std::make_shared<T>(*p);
        (void)index;
        return *p;
    }

    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> v_;
};

// Reads a whole text. A number beyond the range of a double fails the read
// ("json: cannot unmarshal number 1e400 into Go value of type float64"),
// but only once the text has proven well formed.
Result<Value> parseValue(std::string_view text);

void write(Writer& w, const Value& v);
std::string write(const Value& v, bool indent = false);

}  // namespace pindra::json
