#include "types/mem0.h"

#include "json/reader.h"

namespace pindra::types {

Status decodeProvisionData(const nlohmann::json& value, ProvisionData& r) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_object()) {
        return Error("json: cannot unmarshal " + json::kindName(value) + " into ProvisionData");
    }
    // A misfit member does not stop the others from being filled: the caller
    // may still find a usable key in the members that did fit.
    Status first;
    auto field = [&](const char* key, std::string& out) {
        const nlohmann::json* m = json::findMember(value, key);
        if (m == nullptr || m->is_null()) return;
        if (m->is_string()) {
            out = m->get<std::string>();
        } else if (!first) {
            first = Error("json: cannot unmarshal " + json::kindName(*m) + " into ProvisionData." + key +
                          " of type string");
        }
    };
    field("projectID", r.ProjectID);
    field("apiKey", r.APIKey);
    field("host", r.Host);
    return first;
}

Status decodeProvisionData(std::string_view text, ProvisionData& r) {
    // Members are parsed one by one, so that a value the record does not name
    // (a number beyond float range, say) cannot fail the read: the text as a
    // whole is only checked for syntax.
    auto members = json::rawMembers(text);
    if (!members) return members.error();
    nlohmann::json named = nlohmann::json::object();
    for (const auto& m : *members) {
        auto value = json::parse(m.raw);
        // Only an out-of-range number fails here; for the string fields of
        // this record it is a wrong type like any other number.
        named[m.key] = value ? std::move(*value) : nlohmann::json(0.0);
    }
    return decodeProvisionData(named, r);
}

nlohmann::ordered_json toJSON(const GetCredentialsResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["host"] = r.Host;
    j["api_key"] = r.APIKey;
    return j;
}

}  // namespace pindra::types
