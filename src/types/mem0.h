#pragma once
// Mem0 provisioning records exchanged with the data service.
#include <string>

#include "json/record.h"

namespace pindra::types {

// Mem0 provisioning result: flat in the answer body or under the envelope's
// "data". A member of the wrong type does not keep the others from being
// filled, so a record filled from one place keeps what another cannot supply.
struct ProvisionData {
    std::string projectId;
    std::string apiKey;
    std::string host;

    static constexpr auto jsonTable() {
        return json::table<ProvisionData>("ProvisionData", "types.ProvisionData",
                                          json::field("projectID", &ProvisionData::projectId),
                                          json::field("apiKey", &ProvisionData::apiKey),
                                          json::field("host", &ProvisionData::host));
    }
};

// What `mem0-setup get-credentials` prints.
struct GetCredentialsResult {
    std::string host;
    std::string apiKey;

    static constexpr auto jsonTable() {
        return json::table<GetCredentialsResult>("GetCredentialsResult", "types.GetCredentialsResult",
                                                 json::field("host", &GetCredentialsResult::host),
                                                 json::field("api_key", &GetCredentialsResult::apiKey));
    }
};

}  // namespace pindra::types
