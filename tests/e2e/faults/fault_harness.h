#pragma once
// Shared pieces of the fault tests: the identity they run with, the inner
// API's plain success answer, and checks on what the tool printed. The
// misbehaving services are the fake platform's held, stalled and raw answers.
#include <string>
#include <vector>

#include "testlib/fake_platform.h"
#include "testlib/json_value.h"
#include "testlib/memory_workspace.h"
#include "testlib/output_text.h"
#include "testlib/process.h"
#include "testlib/records.h"

namespace pindra::testing {

// The last line of a text, parsed; null when it is not JSON.
JsonValue lastErrorLine(const std::string& err);
bool startsWith(const std::string& s, const std::string& prefix);
bool contains(const std::string& s, const std::string& part);
// Whether the text is the summary memory migrate prints, with this status.
bool isMigrateSummary(const std::string& out, const std::string& status);

// Fails the current test when any of the secrets appears in the output.
void expectNoSecrets(const ProcessResult& r, const std::vector<std::string>& secrets);
// `known` and the bearer tokens the platform was sent.
std::vector<std::string> withBearerTokens(const FakePlatform& platform, std::vector<std::string> known);

inline constexpr const char* kAccessKey = "12_app1_online";
inline constexpr const char* kAccessSecret = "fault-secret-5f1e2d3c";
inline const AccessKey kIdentity{kAccessKey, kAccessSecret};
inline constexpr const char* kMem0Key = "mem0-fault-key-9a8b7c6d5e4f";
// The inner API's plain success answer (what a report submission gets).
inline constexpr const char* kOKEnvelope = R"({"status_code":"0","error_msg":"","data":{}})";
inline constexpr const char* kReportPath = "/v1/app/app1/stravik/execution/report";

// The execution reports the inner API received, parsed.
std::vector<JsonValue> reportsTo(const FakePlatform& innerAPI);
// The stages of a report, from the JSON text of its detail member.
JsonValue reportStages(const JsonValue& report);

// Where memory migrate runs: the inner API accepting every call, Mem0 (its
// answers are up to the test), and a workspace whose openclaw.json names
// that Mem0 with kMem0Key.
struct Mem0Setting {
    Mem0Setting();

    FakePlatform innerAPI;
    FakePlatform mem0;
    MemoryWorkspace w{kIdentity};

    ProcessOptions options(int timeoutSeconds = 90) const { return w.options(innerAPI.url(), timeoutSeconds); }
    // What a run must not print: the identity's secret, the Mem0 key and the
    // tokens the inner API was sent.
    std::vector<std::string> secrets() const;
};

}  // namespace pindra::testing
