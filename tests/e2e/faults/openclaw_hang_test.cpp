// `openclaw` hanging while a grandchild keeps its standard output open: the
// tool must stop waiting at its 15-second limit, not at the pipe's end.
// The one slow test of this suite.
#include <httplib.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {
namespace {

constexpr const char* kMem0Key = "mem0-key-hang-0123456789abcdef";

TEST(OpenclawHang, GrandchildHoldingStdoutEndsAtTheLimit) {
    TempDir tmp;
    httplib::Server server;
    auto answer = [](const httplib::Request& req, httplib::Response& res) {
        if (req.path.size() >= 10 && req.path.compare(req.path.size() - 10, 10, "/provision") == 0) {
            res.set_content(nlohmann::json{{"apiKey", kMem0Key}, {"host", "http://127.0.0.1:9"}}.dump(),
                            "application/json");
        } else {
            res.set_content(kOKEnvelope, "application/json");
        }
    };
    server.Post(".*", answer);
    server.Get(".*", answer);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread th([&] { server.listen_after_bind(); });
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    std::filesystem::create_directories(tmp.join("ws/agent/extensions/openclaw-mem0-plugin"));
    std::filesystem::create_directories(tmp.join("home"));
    const std::string pidFile = tmp.join("grandchild.pid");
    tmp.write("bin/openclaw",
              "#!/bin/sh\n"
              "sleep 120 &\n"
              "echo $! > '" + pidFile + "'\n"
              "sleep 120\n",
              0755);

    ProcessOptions o;
    const char* path = std::getenv("PATH");
    o.env["PATH"] = tmp.join("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    o.env["HOME"] = tmp.join("home");
    o.env["WORKSPACE_DIR"] = tmp.join("ws");
    o.env["FORCE_TOKEN_FILE_PATH"] = tmp.join("no-token-file");
    o.env["FORCE_AUTHN_ACCESS_KEY"] = "12_app-1_online";
    o.env["FORCE_AUTHN_ACCESS_SECRET"] = "hang-secret-77aa";
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = "http://127.0.0.1:" + std::to_string(port);
    o.timeoutSeconds = 60;

    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runCLI({"memory", "auth"}, o);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Leave no sleeper behind.
    if (std::filesystem::exists(pidFile)) {
        int pid = std::atoi(readFile(pidFile).c_str());
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    server.stop();
    th.join();

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_GE(secs, 14.0);
    EXPECT_LT(secs, 30.0) << "waited for the grandchild's pipe";
    EXPECT_EQ(r.out, "");
    auto nl = r.err.rfind('\n', r.err.size() - 2);
    auto last = nlohmann::json::parse(r.err.substr(nl == std::string::npos ? 0 : nl + 1), nullptr, false);
    ASSERT_TRUE(last.is_object()) << r.err;
    EXPECT_EQ(last.value("code", 0), 1);
    EXPECT_NE(r.err.find("15s"), std::string::npos) << r.err;
    for (const char* secret : {kMem0Key, "hang-secret-77aa"}) {
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace pindra::testing
