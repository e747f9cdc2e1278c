// The tool opens libcurl and libcrypto only when a request needs them: runs
// that never reach the network do not load them, and a library that cannot
// be loaded fails the request with a clear error instead of the process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::runCLI;
using testing::TempDir;

// An inner API that answers every SQL call with one row and counts calls.
class InnerAPI {
public:
    InnerAPI() {
        server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++calls;
            res.set_content(
                R"({"status_code":"0","error_msg":"","data":{"results":[{"sqlType":"SELECT","data":"[{\"n\":1}]","recordCount":1}]}})",
                "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~InnerAPI() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::atomic<int> calls{0};

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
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
    EXPECT_EQ(api.calls.load(), 1);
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
        EXPECT_EQ(api.calls.load(), 0) << c.file;
    }
}

}  // namespace
}  // namespace pindra
