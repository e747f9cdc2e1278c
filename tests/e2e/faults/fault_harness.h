#pragma once
// Shared pieces of the fault tests: a loopback server whose answers come from
// a replaceable handler (and which records what it received), a way to hold
// an answer until the client has given up, and a memory-command workspace.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/process.h"
#include "testlib/records.h"
#include "testlib/tempdir.h"

namespace pindra::testing {

using Clock = std::chrono::steady_clock;

// One request as the server saw it.
struct Hit {
    std::string method;
    std::string path;
    std::string body;
    std::string authorization;
    Clock::time_point at;
};

class FaultServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void handle(Handler h);
    int hits();
    std::vector<Hit> requests();
    std::vector<Hit> requestsTo(const std::string& pathSuffix);

    // Blocks the calling handler until release() (or the destructor) is
    // called, at most `cap`. A stalled answer waits here until the test knows
    // that the client has given up, so a stall lasts exactly as long as the
    // client's own time limit.
    void holdUntilReleased(std::chrono::seconds cap = std::chrono::seconds(150));
    void release();

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    Handler handler_;
    std::vector<Hit> hits_;
    std::condition_variable released_;
    bool open_ = false;
};

// The last line of a text, parsed; null when it is not JSON.
nlohmann::json lastErrorLine(const std::string& err);
bool startsWith(const std::string& s, const std::string& prefix);
bool contains(const std::string& s, const std::string& part);
std::vector<std::string> lines(const std::string& text);
// Index of the first line equal to `line` at or after `from`; npos when none.
size_t findLine(const std::vector<std::string>& all, const std::string& line, size_t from = 0);

// Fails the current test when any of the secrets appears in the output.
void expectNoSecrets(const ProcessResult& r, const std::vector<std::string>& secrets);

inline constexpr const char* kAppID = "app1";
inline constexpr const char* kAccessKey = "12_app1_online";
inline constexpr const char* kAccessSecret = "fault-secret-5f1e2d3c";
inline constexpr const char* kMem0Key = "mem0-fault-key-9a8b7c6d5e4f";
// The inner API's plain success answer (what a report submission gets).
inline constexpr const char* kOKEnvelope = R"({"status_code":"0","error_msg":"","data":{}})";

// A workspace for the memory commands: WORKSPACE_DIR, HOME, openclaw.json and
// memory files, with the identity given as an access-key pair.
class MemoryWorkspace {
public:
    MemoryWorkspace();

    TempDir tmp;
    std::string ws() const { return tmp.join("ws"); }
    std::string home() const { return tmp.join("home"); }
    std::string agentRoot() const { return ws() + "/agent"; }
    std::string marker() const { return home() + "/.openclaw/.mem0-migrated"; }

    void installPlugin() const;
    // openclaw.json holding the Mem0 plug-in entry.
    void writeConfig(const std::string& host, const std::string& apiKey) const;
    // A file under the agent root (path relative to it); returns its path.
    std::string writeMemory(const std::string& rel, const std::string& content) const;

    ProcessOptions options(const std::string& innerAPI, int timeoutSeconds = 90) const;
};

// The body of a successful Mem0 answer.
std::string mem0Accepted(const std::string& eventID);
// The agent a Mem0 upload body names ("" when it is not JSON).
std::string uploadAgent(const std::string& body);
// The content of the one message of a Mem0 upload body.
std::string uploadContent(const std::string& body);

}  // namespace pindra::testing
