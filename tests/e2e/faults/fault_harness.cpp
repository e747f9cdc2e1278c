/*
 * Turns captured process output and recorded requests into values the fault tests can compare. The
 * secret check works on a list gathered after a run, because bearer tokens are read from the
 * requests that arrived.
 */
#include "fault_harness.h"

#include <gtest/gtest.h>

namespace pindra::testing {

JsonValue lastErrorLine(const std::string& err) {
    auto all = splitLines(err);
    while (!all.empty() && all.back().empty()) all.pop_back();
    return all.empty() ? JsonValue() : JsonValue::parseOrNull(all.back());
}

// Searching backwards from position 0 tries only index 0, so the rest of the string is not
// scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

void expectNoSecrets(const ProcessResult& r, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        // An empty string is found in any text and would fail every run.
        if (s.empty()) continue;
        EXPECT_FALSE(contains(r.out, s)) << "secret on stdout: " << s;
        EXPECT_FALSE(contains(r.err, s)) << "secret on stderr: " << s;
    }
}

bool isMigrateSummary(const std::string& out, const std::string& status) {
    // The status goes into the pattern unescaped, so pass plain words.
    return fullMatch(out, "\\{\n  \"duration_ms\": [0-9]+,\n  \"status\": \"" + status + "\"\n\\}\n");
}

std::vector<std::string> withBearerTokens(const FakePlatform& platform, std::vector<std::string> known) {
    for (const Request& r : platform.requests()) {
        const std::string auth = r.header("Authorization");
        // 7 is the length of "Bearer " with its space.
        if (startsWith(auth, "Bearer ")) known.push_back(auth.substr(7));
    }
    return known;
}

std::vector<JsonValue> reportsTo(const FakePlatform& innerAPI) {
    std::vector<JsonValue> out;
    for (const Request& r : innerAPI.requestsTo(kReportPath)) out.push_back(JsonValue::parse(r.body));
    return out;
}

// The detail member is a string holding JSON, hence the second parse.
JsonValue reportStages(const JsonValue& report) { return JsonValue::parse(report.value("detail", "{}"))["stages"]; }

Mem0Setting::Mem0Setting() {
    w.writeConfig(mem0.url(), kMem0Key);
    innerAPI.otherwise(Answer::json(kOKEnvelope));
}

std::vector<std::string> Mem0Setting::secrets() const { return withBearerTokens(innerAPI, {kAccessSecret, kMem0Key}); }

}  // namespace pindra::testing
