#pragma once
// JSON input: parsing with clear errors and a nesting cap, and reading of
// object members into record fields with the usual lenient-but-typed rules:
// unknown members are ignored, a field matches its key exactly or, failing
// that, without regard to letter case; null leaves a field untouched; a value
// of the wrong type fails the read; integer fields reject fractions/exponents.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace pindra::json {

// Deepest nesting of arrays/objects the parser accepts.
inline constexpr int kMaxDepth = 10000;

// Parses a whole JSON text for reading into records. Numbers keep nlohmann's
// integer/float kinds; one beyond float range is kept as an infinity (only a
// numeric field it lands in fails). The raw text of numbers is not kept
// (readDocument keeps what errors need; the raw scanner keeps all). Errors
// read like "unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value".
Result<nlohmann::json> parse(std::string_view text);

// Literal texts of the numbers held as floats (written with a fraction or an
// exponent, or beyond 64 bits), by the object member holding them.
using NumberTexts = std::unordered_map<const nlohmann::json*, std::string>;

// Parses a whole text and hands the value to read (which fills records with
// ObjectReader); the readers quote a misfit number as it was written
// ("number 1e3", "number 3.0"), as the conventional decoder does.
Status readDocument(std::string_view text, const std::function<Status(const nlohmann::json&)>& read);

// Generic value as the reference decoder would hold it: every number a double.
Result<nlohmann::json> parseGeneric(std::string_view text);

// Keys equal without regard to letter case (simple folding: ASCII, Latin-1,
// Greek, Cyrillic, and the Kelvin sign and long s that fold to ASCII).
bool equalFold(std::string_view a, std::string_view b);

// The JSON kind of a value as decoder errors name it: "object", "array",
// "string", "bool", "number" or "null".
std::string kindName(const nlohmann::json& v);

// Member lookup: exact key first, else the first key equal without regard to
// ASCII/Unicode letter case. nullptr when absent.
const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key);

// Raw members of a JSON object text, in document order, each value kept as
// its exact source text (no re-encoding). Fails when text is not one object.
struct RawMember {
    std::string key;       // decoded key
    std::string_view raw;  // exact source text of the value (view into input)
};
Result<std::vector<RawMember>> rawMembers(std::string_view objectText);

// Reads members of one JSON object into fields. The first failure is kept and
// later reads become no-ops. recordName is used in error texts
// ("json: cannot unmarshal string into Go struct field <record>.<key> of type int64").
class ObjectReader {
public:
    ObjectReader(const nlohmann::json& value, std::string recordName);

    ObjectReader& str(std::string_view key, std::string& out);
    ObjectReader& str(std::string_view key, std::optional<std::string>& out);
    ObjectReader& i64(std::string_view key, int64_t& out);
    ObjectReader& i64(std::string_view key, std::optional<int64_t>& out);
    ObjectReader& boolean(std::string_view key, bool& out);
    ObjectReader& boolean(std::string_view key, std::optional<bool>& out);
    ObjectReader& strList(std::string_view key, std::optional<std::vector<std::string>>& out);
    // The member's value (nullptr when absent), for nested records.
    const nlohmann::json* member(std::string_view key) const;
    void fail(Error err);

    const Status& status() const { return status_; }

private:
    const nlohmann::json& value_;
    std::string record_;
    Status status_;
};

}  // namespace pindra::json
