#pragma once
// End-to-end harness for the memory commands: a loopback server standing in
// for the inner API and Mem0 (recording every request), a workspace in a
// temporary directory, and a fake `openclaw` program first on PATH.
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/process.h"
#include "testlib/records.h"
#include "testlib/tempdir.h"

namespace pindra::e2e {

using testing::userErrorRecord;

struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    std::string authorization;
    std::map<std::string, std::string> params;
};

struct Answer {
    int status = 200;
    std::string body;
};

class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers of the inner API (defaults: flat credentials with kKey / kNewKey).
    void setProvision(Answer a);
    void setRotate(Answer a);
    void setReport(Answer a);
    // Mem0 answers 400 to uploads of these agents.
    void failAgents(std::set<std::string> ids);

    std::vector<Recorded> requests() const;
    std::vector<Recorded> requestsTo(const std::string& pathSuffix) const;
    // Bodies of the execution reports received, parsed.
    std::vector<nlohmann::json> reports() const;
    // Bodies of the Mem0 uploads received, parsed.
    std::vector<nlohmann::json> uploads() const;

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<Recorded> requests_;
    Answer provision_, rotate_, report_;
    std::set<std::string> failing_;
};

inline constexpr const char* kAppID = "app-1";
inline constexpr const char* kAccessKey = "12_app-1_online";
inline constexpr const char* kKey = "mem0-key-0123456789abcdef";
inline constexpr const char* kKeyMasked = "mem0****cdef";
inline constexpr const char* kNewKey = "mem0-key-rotated-99998888";
inline constexpr const char* kNewKeyMasked = "mem0****8888";

// Flat provision/rotate answer body.
std::string credentialsBody(const std::string& host, const std::string& key);
// The plug-in entry as the tool writes it with `openclaw config set`.
std::string entry(const std::string& host, const std::string& key, bool enabled);

struct OpenclawCall {
    std::string cwd;
    std::vector<std::string> args;
};

// One test's world: workspace, home, bin with the fake openclaw, server.
class World {
public:
    World();

    FakePlatform platform;
    testing::TempDir tmp;

    std::string ws() const { return tmp.join("ws"); }
    std::string home() const { return tmp.join("home"); }
    std::string agentRoot() const { return ws() + "/agent"; }
    std::string configPath() const { return agentRoot() + "/openclaw.json"; }
    std::string pluginDir() const { return agentRoot() + "/extensions/openclaw-mem0-plugin"; }
    std::string marker(const std::string& root) const { return root + "/.openclaw/.mem0-migrated"; }

    void installPlugin() const;
    // openclaw.json holding the plug-in entry with these values.
    void writeConfig(const std::string& host, const std::string& key, std::optional<bool> enabled = false) const;
    void writeConfigText(const std::string& text) const;
    // A memory file under the agent root (path relative to it).
    void writeMemory(const std::string& rel, const std::string& content) const;

    // The fake openclaw: records its working directory and arguments; in
    // failing mode prints "boom" on stdout and exits with status 2.
    void openclawFails(bool fails) const;
    std::vector<OpenclawCall> openclawCalls() const;

    // Environment of a run; entries of extra override (nullopt unsets).
    std::map<std::string, std::optional<std::string>> env() const;
    testing::ProcessResult run(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& extra = {}) const;
};

// Durations masked: every "<digits>ms" becomes "<N>ms". Fails the current
// test when a figure is not a plain non-negative integer.
std::string maskDurations(const std::string& text);
std::vector<std::string> splitLines(const std::string& text);
// Lines starting with prefix, masked.
std::vector<std::string> framedLines(const std::string& stderrText, const std::string& tag);
// Figures of the "(<n>ms)" pattern in one line, in order.
std::vector<long long> figures(const std::string& line);

struct ExpectedStage {
    std::string name;
    std::string status;
    std::optional<std::string> detail;  // nullopt: no detail member
    bool zeroDuration = false;
};
// The report's detail JSON and stage list against the expectation.
void expectStages(const nlohmann::json& report, const std::vector<ExpectedStage>& stages);
nlohmann::json reportDetail(const nlohmann::json& report);

// The summary printed on stdout, checked for its exact form (sorted keys,
// two-space indent, trailing line feed) and returned parsed.
nlohmann::json parseSummary(const std::string& out, const std::vector<std::string>& keys);

std::string lastLine(const std::string& text);

}  // namespace pindra::e2e
