#pragma once
// Runs the built tool against the fake platform standing in for the data
// service, with an access-key identity (tenant 12, app "app1", environment
// "online") and no token file.
#include <gtest/gtest.h>

#include "testlib/access_key.h"
#include "testlib/fake_platform.h"
#include "testlib/json_value.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {

class DBCommandTest : public ::testing::Test {
protected:
    ProcessOptions options() const {
        return accessKeyOptions(dir, service.url(), {"12_app1_online", "test-secret"}, 60);
    }
    ProcessResult run(const std::vector<std::string>& args) const { return runCLI(args, options()); }
    ProcessResult runWithStdin(const std::vector<std::string>& args, const std::string& in) const {
        ProcessOptions o = options();
        o.stdinText = in;
        return runCLI(args, o);
    }

    // The only request the run sent.
    Request onlyRequest() {
        auto reqs = service.requests();
        EXPECT_EQ(reqs.size(), 1u);
        return reqs.empty() ? Request{} : reqs[0];
    }

    TempDir dir;
    FakePlatform service;
};

// A SELECT result of the data service: the rows are JSON text inside a string.
inline std::string selectResult(const std::string& rows) {
    return R"({"data":)" + jsonQuoted(rows) + R"(,"recordCount":0,"sqlType":"SELECT"})";
}

// The data service's answer carrying these results (JSON objects, comma-separated).
inline Answer sqlResults(const std::string& results) { return Answer::data(R"({"results":[)" + results + "]}"); }

// The error line the tool prints for a failed data-service call.
inline std::string sqlErrorLine(int status, const std::string& message, const std::string& detail) {
    return "{\"statusCode\":" + std::to_string(status) + ",\"message\":\"" + message + "\",\"detail\":\"" + detail +
           "\"}\n";
}

}  // namespace pindra::testing
