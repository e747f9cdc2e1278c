#pragma once
// Runs the built tool against a FakeService with an access-key identity
// (tenant 12, app "app1", environment "online") and no token file.
#include <gtest/gtest.h>

#include "e2e/db/fake_service.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {

class DBCommandTest : public ::testing::Test {
protected:
    ProcessOptions options() const {
        ProcessOptions o;
        o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = service.url();
        o.env["FORCE_TOKEN_FILE_PATH"] = dir.join("no-token-file");
        o.env["FORCE_SECRETS_FILE_PATH"] = dir.join("no-secrets-file");
        o.env["FORCE_AUTHN_ACCESS_KEY"] = "12_app1_online";
        o.env["FORCE_AUTHN_ACCESS_SECRET"] = "test-secret";
        o.timeoutSeconds = 60;
        return o;
    }
    ProcessResult run(const std::vector<std::string>& args) const { return runCLI(args, options()); }
    ProcessResult runWithStdin(const std::vector<std::string>& args, const std::string& in) const {
        ProcessOptions o = options();
        o.stdinText = in;
        return runCLI(args, o);
    }

    // The only request the run sent.
    RecordedRequest onlyRequest() {
        auto reqs = service.requests();
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? RecordedRequest{} : reqs[0];
    }

    TempDir dir;
    FakeService service;
};

inline std::string sqlData(const nlohmann::json& results) { return nlohmann::json{{"results", results}}.dump(); }

inline nlohmann::json selectResult(const std::string& rows) {
    return {{"sqlType", "SELECT"}, {"data", rows}, {"recordCount", 0}};
}

// The error line the tool prints for a failed data-service call.
inline std::string sqlErrorLine(int status, const std::string& message, const std::string& detail) {
    return "{\"statusCode\":" + std::to_string(status) + ",\"message\":\"" + message + "\",\"detail\":\"" + detail +
           "\"}\n";
}

}  // namespace pindra::testing
