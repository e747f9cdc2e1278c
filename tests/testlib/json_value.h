#pragma once
// JSON the tool sent or printed, parsed for assertions. nlohmann/json reads
// it (an oracle independent of the tool's own engine), but only
// json_value.cpp compiles its templates; a test file sees this small type.
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "testlib/json_quote.h"

namespace pindra::testing {

class JsonValue {
public:
    JsonValue();  // null
    // Throws when the text is not JSON.
    static JsonValue parse(std::string_view text);
    // Null when the text is not JSON.
    static JsonValue parseOrNull(std::string_view text);

    bool isObject() const;
    bool isInteger() const;
    bool contains(std::string_view key) const;
    size_t size() const;
    // The member or element; null when absent or when this is no object/array.
    JsonValue operator[](std::string_view key) const;
    JsonValue operator[](size_t index) const;
    // The value as that type; throws when it is another.
    std::string str() const;
    long long integer() const;
    // The member as that type, or the fallback when absent; throws when this
    // is no object or the member has another type.
    std::string value(std::string_view key, const std::string& fallback) const;
    long long value(std::string_view key, long long fallback) const;
    std::string dump() const;

    friend bool operator==(const JsonValue& a, const JsonValue& b);
    friend bool operator==(const JsonValue& a, const std::string& text);
    friend bool operator==(const JsonValue& a, const char* text) { return a == std::string(text); }
    friend bool operator==(const JsonValue& a, long long n);
    friend bool operator==(const JsonValue& a, int n) { return a == static_cast<long long>(n); }
    friend bool operator==(const JsonValue& a, bool b);

private:
    explicit JsonValue(std::shared_ptr<const nlohmann::json> v);
    std::shared_ptr<const nlohmann::json> v_;
};

void PrintTo(const JsonValue& v, std::ostream* os);

}  // namespace pindra::testing
