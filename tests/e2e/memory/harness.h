#pragma once
// End-to-end harness for the memory commands: the fake platform standing in
// for the inner API and Mem0 with routes for the calls these commands make,
// a workspace in a temporary directory, and a fake `openclaw` that records
// its calls.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testlib/fake_platform.h"
#include "testlib/json_value.h"
#include "testlib/memory_workspace.h"
#include "testlib/output_text.h"
#include "testlib/process.h"
#include "testlib/records.h"

namespace pindra::e2e {

using testing::Answer;
using testing::figures;
using testing::JsonValue;
using testing::lastLine;
using testing::maskDurations;
using testing::splitLines;
using testing::userErrorRecord;

inline constexpr const char* kAppID = "app-1";
inline constexpr const char* kAccessKey = "12_app-1_online";
inline constexpr const char* kKey = "mem0-key-0123456789abcdef";
inline constexpr const char* kKeyMasked = "mem0****cdef";
inline constexpr const char* kNewKey = "mem0-key-rotated-99998888";
inline constexpr const char* kNewKeyMasked = "mem0****8888";

inline const std::string kProvisionPath = std::string("/v1/app/") + kAppID + "/stravik/memory/provision";
inline const std::string kRotatePath = std::string("/v1/app/") + kAppID + "/stravik/memory/rotateKey";
inline const std::string kReportPath = std::string("/v1/app/") + kAppID + "/stravik/execution/report";
inline const std::string kUploadPath = "/v1/memories/";

// Flat provision/rotate answer body.
std::string credentialsBody(const std::string& host, const std::string& key);
// The plug-in entry as the tool writes it with `openclaw config set`.
std::string entry(const std::string& host, const std::string& key, bool enabled);

struct OpenclawCall {
    std::string cwd;
    std::vector<std::string> args;
};

// One test's world: the workspace and the platform. The platform provisions
// kKey and rotates to kNewKey (both with its own URL as host), accepts every
// report, and accepts every upload with event id "ev-<agent>".
class World : public testing::MemoryWorkspace {
public:
    World();

    testing::FakePlatform platform;

    // Mem0 answers 400 to uploads of these agents.
    void failAgents(std::set<std::string> ids);
    // Bodies of the execution reports received, parsed.
    std::vector<JsonValue> reports() const;

    // The fake openclaw: records its working directory and arguments; in
    // failing mode prints "boom" on stdout and exits with status 2.
    void openclawFails(bool fails) const;
    std::vector<OpenclawCall> openclawCalls() const;

    // A run of the tool; entries of extra override the environment (nullopt unsets).
    testing::ProcessResult run(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& extra = {}) const;
};

// Lines starting with "[tag] ", durations masked.
std::vector<std::string> framedLines(const std::string& stderrText, const std::string& tag);

struct ExpectedStage {
    std::string name;
    std::string status;
    std::optional<std::string> detail;  // nullopt: no detail member
    bool zeroDuration = false;
};
// The report's detail JSON and stage list against the expectation.
void expectStages(const JsonValue& report, const std::vector<ExpectedStage>& stages);
JsonValue reportDetail(const JsonValue& report);

// The summary printed on stdout, checked for its exact form (sorted keys,
// two-space indent, trailing line feed) and returned parsed.
JsonValue parseSummary(const std::string& out, const std::vector<std::string>& keys);

}  // namespace pindra::e2e
