// `openclaw` hanging while a grandchild keeps its standard output open: the
// tool must stop waiting at its 15-second limit, not at the pipe's end.
// The one slow test of this suite.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fault_harness.h"

namespace pindra::testing {
namespace {

// Runs `memory auth` once with a scripted `openclaw` that sleeps past both time limits in play,
// then judges the run by its length, exit code and output. The fake platform hands out a key
// first, so the run gets as far as calling `openclaw`. Both secrets must stay out of the output on
// this path too.
constexpr const char* kHangMem0Key = "mem0-key-hang-0123456789abcdef";
constexpr const char* kHangSecret = "hang-secret-77aa";

TEST(OpenclawHang, GrandchildHoldingStdoutEndsAtTheLimit) {
    MemoryWorkspace w({"12_app-1_online", kHangSecret});
    FakePlatform server;
    server.on("POST", "/v1/app/app-1/stravik/memory/provision",
              Answer::json(std::string(R"({"apiKey":")") + kHangMem0Key + R"(","host":"http://127.0.0.1:9"})"));
    server.otherwise(Answer::json(kOKEnvelope));

    w.installPlugin();
    const std::string pidFile = w.tmp.join("grandchild.pid");
    // The background sleep inherits the script's standard output, so ending the shell alone leaves
    // the pipe open for up to 120 seconds, far past the upper bound checked below.
    w.writeOpenclaw("#!/bin/sh\n"
                    "sleep 120 &\n"
                    "echo $! > '" + pidFile + "'\n"
                    "sleep 120\n");
    const ProcessOptions o = w.options(server.url(), 60);

    auto start = std::chrono::steady_clock::now();
    ProcessResult r = runCLI({"memory", "auth"}, o);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Leave no sleeper behind.
    if (std::filesystem::exists(pidFile)) {
        int pid = std::atoi(readFile(pidFile).c_str());
        // An empty pid file makes atoi return 0, and kill(0, ...) would signal the test's own
        // process group.
        if (pid > 0) ::kill(pid, SIGKILL);
    }

    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // One second of slack under the 15-second limit; the upper bound stays well below the 60
    // passed to options() and the 120 of the sleeps.
    EXPECT_GE(secs, 14.0);
    EXPECT_LT(secs, 30.0) << "waited for the grandchild's pipe";
    EXPECT_EQ(r.out, "");
    auto last = lastErrorLine(r.err);
    ASSERT_TRUE(last.isObject()) << r.err;
    EXPECT_EQ(last.value("code", 0), 1);
    EXPECT_NE(r.err.find("15s"), std::string::npos) << r.err;
    for (const char* secret : {kHangMem0Key, kHangSecret}) {
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace pindra::testing
