// The tool opens libcurl and libcrypto only when a request needs them: runs
// that never reach the network do not load them, and a library that cannot
// be loaded fails the request with a clear error instead of the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/fake_platform.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::runCLI;
using testing::TempDir;

// An inner API that answers the SQL call with one row.
class InnerAPI : public testing::FakePlatform {
public:
    InnerAPI() {
        on("POST", "/v1/app/app1/stravik/sql",
           testing::Answer::data(R"({"results":[{"sqlType":"SELECT","data":"[{\"n\":1}]","recordCount":1}]})"));
    }
};

ProcessOptions accessKeyRun(const TempDir& dir, const std::string& innerAPI) {
    ProcessOptions o;
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.join("no-token-file");
    o.env["FORCE_SECRETS_FILE_PATH"] = dir.join("no-secrets-file");
    o.env["FORCE_AUTHN_ACCESS_KEY"] = "12_app1_online";
    o.env["FORCE_AUTHN_ACCESS_SECRET"] = "lazy-secret";
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = innerAPI;
    return o;
}

// The shared objects the dynamic loader opened during a run, from its own
// trace ("file=libc.so.6 [0];  needed by ...").
std::vector<std::string> loadedFiles(const std::string& trace) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = trace.find("file=", at)) != std::string::npos) {
        at += 5;
        size_t end = trace.find_first_of(" \t\n[", at);
        out.push_back(trace.substr(at, end == std::string::npos ? std::string::npos : end - at));
    }
    return out;
}

bool mentions(const std::vector<std::string>& files, const std::string& name) {
    for (const auto& f : files) {
        if (f.find(name) != std::string::npos) return true;
    }
    return false;
}

TEST(LazyLibraries, RunsWithoutRequestsLoadNeitherLibrary) {
    TempDir dir;
    const std::vector<std::vector<std::string>> runs = {
        {"--help"},
        {"db", "--help"},
        {"db", "sql", "SELECT 1"},  // fails at once: no identity at all
    };
    for (const auto& args : runs) {
        ProcessOptions o;
        o.env["LD_DEBUG"] = "files";
        o.env["FORCE_TOKEN_FILE_PATH"] = dir.join("no-token-file");
        ProcessResult r = runCLI(args, o);
        ASSERT_EQ(r.signal, 0) << args[0];
        auto files = loadedFiles(r.err);
        ASSERT_TRUE(mentions(files, "libc.so")) << "the loader trace is there:\n" << r.err;
        EXPECT_FALSE(mentions(files, "libcurl")) << args.back();
        EXPECT_FALSE(mentions(files, "libcrypto")) << args.back();
    }
}

TEST(LazyLibraries, RequestLoadsThemAndSucceeds) {
    TempDir dir;
    InnerAPI api;
    ProcessOptions o = accessKeyRun(dir, api.url());
    o.env["LD_DEBUG"] = "files";
    ProcessResult r = runCLI({"db", "sql", "SELECT 1", "--json"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"n\": 1"), std::string::npos) << r.out;
    auto files = loadedFiles(r.err);
    EXPECT_TRUE(mentions(files, "libcurl.so.4"));
    EXPECT_TRUE(mentions(files, "libcrypto.so"));
    EXPECT_EQ(api.count(), 1u);
}

// A file of the library's name that is no shared object, found first through
// LD_LIBRARY_PATH: the process starts (nothing loads it at start), and the
// request that needs it fails with the loader's reason.
TEST(LazyLibraries, UnloadableLibraryFailsTheRequest) {
    struct Case {
        std::string file;
        std::string expected;  // in the error line
    };
    const std::vector<Case> cases = {
        {"libcurl.so.4", "cannot load libcurl.so.4: "},
        {"libcrypto.so.3", "sign token: cannot load libcrypto.so.3: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        dir.write("lib/" + c.file, "not a shared object\n");
        InnerAPI api;
        ProcessOptions o = accessKeyRun(dir, api.url());
        o.env["LD_LIBRARY_PATH"] = dir.join("lib");
        ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, o);
        EXPECT_EQ(r.signal, 0) << c.file << "\n" << r.err;
        EXPECT_EQ(r.exitCode, 1) << c.file << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind(R"({"statusCode":3,"message":"请求 SQL 执行接口失败: API 请求失败 [POST /v1/app/app1/stravik/sql]: )", 0), 0u)
            << "one error line of a failed request: " << r.err;
        EXPECT_EQ(api.count(), 0u) << c.file;
    }
}

}  // namespace
}  // namespace pindra
