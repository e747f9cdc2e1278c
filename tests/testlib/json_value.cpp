/*
 * Wraps a parsed nlohmann::json value behind a shared pointer to const, so copies of a JsonValue
 * are cheap and cannot change one another. Lookups with [] give a null value where nothing is
 * found, so a chain through missing members ends in null, while the typed getters and value() let
 * the library's exceptions through.
 */
#include "testlib/json_value.h"

#include <ostream>

#include <nlohmann/json.hpp>

namespace pindra::testing {

JsonValue::JsonValue() : v_(std::make_shared<const nlohmann::json>()) {}

JsonValue::JsonValue(std::shared_ptr<const nlohmann::json> v) : v_(std::move(v)) {}

JsonValue JsonValue::parse(std::string_view text) {
    return JsonValue(std::make_shared<const nlohmann::json>(nlohmann::json::parse(text)));
}

JsonValue JsonValue::parseOrNull(std::string_view text) {
    // With exceptions off, malformed text gives a discarded value, turned into null below; the
    // text "null" has the same result.
    auto v = nlohmann::json::parse(text, nullptr, false);
    return JsonValue(std::make_shared<const nlohmann::json>(v.is_discarded() ? nullptr : std::move(v)));
}

bool JsonValue::isObject() const { return v_->is_object(); }

bool JsonValue::isInteger() const { return v_->is_number_integer(); }

bool JsonValue::contains(std::string_view key) const { return v_->contains(key); }

size_t JsonValue::size() const { return v_->size(); }

JsonValue JsonValue::operator[](std::string_view key) const {
    if (!v_->is_object()) return JsonValue();
    auto it = v_->find(key);
    return it == v_->end() ? JsonValue() : JsonValue(std::make_shared<const nlohmann::json>(*it));
}

JsonValue JsonValue::operator[](size_t index) const {
    if (!v_->is_array() || index >= v_->size()) return JsonValue();
    return JsonValue(std::make_shared<const nlohmann::json>((*v_)[index]));
}

std::string JsonValue::str() const { return v_->get<std::string>(); }

// A fraction is cut off, 1.5 giving 1, so check isInteger() first where that matters.
long long JsonValue::integer() const { return v_->get<long long>(); }

// The fallback serves only a missing key: a member that is not a string, or a value that is not an
// object, throws.
std::string JsonValue::value(std::string_view key, const std::string& fallback) const {
    return v_->value(key, fallback);
}

long long JsonValue::value(std::string_view key, long long fallback) const { return v_->value(key, fallback); }

std::string JsonValue::dump() const { return v_->dump(); }

bool operator==(const JsonValue& a, const JsonValue& b) { return *a.v_ == *b.v_; }

bool operator==(const JsonValue& a, const std::string& text) { return *a.v_ == text; }

bool operator==(const JsonValue& a, long long n) { return *a.v_ == n; }

bool operator==(const JsonValue& a, bool b) { return *a.v_ == b; }

void PrintTo(const JsonValue& v, std::ostream* os) { *os << v.dump(); }

}  // namespace pindra::testing
