#pragma once
// Mem0 provisioning records exchanged with the data service.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/error.h"

namespace pindra::types {

// Mem0 provisioning result: flat in the answer body or under the envelope's
// "data".
struct ProvisionData {
    std::string ProjectID;  // "projectID"
    std::string APIKey;     // "apiKey"
    std::string Host;       // "host"
};

// Decodes a JSON value into r, member by member: keys matched exactly or else
// without regard to case, unknown keys ignored, null or absent members leave
// the field as it was. A non-object value or a member of the wrong type makes
// the result an error; the members that did fit are filled all the same, so a
// record already filled elsewhere keeps what this value does not supply.
Status decodeProvisionData(const nlohmann::json& value, ProvisionData& r);
// The same from JSON text; text that is not JSON fills nothing.
Status decodeProvisionData(std::string_view text, ProvisionData& r);

// What `mem0-setup get-credentials` prints.
struct GetCredentialsResult {
    std::string Host;    // "host"
    std::string APIKey;  // "api_key"
};

nlohmann::ordered_json toJSON(const GetCredentialsResult& r);

}  // namespace pindra::types
