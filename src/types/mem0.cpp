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
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    return decodeProvisionData(*parsed, r);
}

nlohmann::ordered_json toJSON(const GetCredentialsResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["host"] = r.Host;
    j["api_key"] = r.APIKey;
    return j;
}

}  // namespace pindra::types
