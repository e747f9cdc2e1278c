/*
 * Lays out a throwaway workspace on disk for runs of the memory commands, and builds or reads the
 * JSON bodies exchanged with Mem0. The constructor makes the directories, the write methods fill
 * them through `tmp`, and `options` points the child's environment at them. The agent directory is
 * spelled out here as "ws/agent/" and built by agentRoot() in the header, so the two must change
 * together.
 */
#include "testlib/memory_workspace.h"

#include <cstdlib>
#include <filesystem>

#include "testlib/json_value.h"

namespace pindra::testing {

MemoryWorkspace::MemoryWorkspace(AccessKey id) : id(std::move(id)) {
    std::filesystem::create_directories(agentRoot());
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp.join("bin"));
}

void MemoryWorkspace::installPlugin() const { std::filesystem::create_directories(pluginDir()); }

void MemoryWorkspace::writeConfig(const std::string& host, const std::string& key, std::optional<bool> enabled) const {
    // The entry's outer brace stays open so that "enabled" can still be appended. The first of the
    // four braces added at the end closes it; the others close entries, plugins and the root.
    std::string entry = R"({"config":{"apiKey":)" + jsonQuoted(key) + R"(,"host":)" + jsonQuoted(host) +
                        R"(,"mode":"platform","userId":"default"})";
    if (enabled) entry += std::string(R"(,"enabled":)") + (*enabled ? "true" : "false");
    writeConfigText(R"({"agents":{"x":1},"plugins":{"entries":{"openclaw-mem0-plugin":)" + entry + "}}}}");
}

void MemoryWorkspace::writeConfigText(const std::string& text) const { tmp.write("ws/agent/openclaw.json", text); }

std::string MemoryWorkspace::writeMemory(const std::string& rel, const std::string& content) const {
    return tmp.write("ws/agent/" + rel, content);
}

void MemoryWorkspace::writeOpenclaw(const std::string& script) const { tmp.write("bin/openclaw", script, 0755); }

ProcessOptions MemoryWorkspace::options(const std::string& innerAPI, int timeoutSeconds) const {
    ProcessOptions o = accessKeyOptions(tmp, innerAPI, id, timeoutSeconds);
    const char* path = std::getenv("PATH");
    o.env["PATH"] = tmp.join("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    o.env["HOME"] = home();
    o.env["WORKSPACE_DIR"] = ws();
    return o;
}

std::string mem0Accepted(const std::string& eventID) {
    return R"({"results":[{"event_id":)" + jsonQuoted(eventID) + R"(,"status":"PENDING"}]})";
}

namespace {

std::string textMember(const JsonValue& object, const char* name) {
    // A body that is no object gives "", but a member that is present and not a string throws.
    return object.isObject() ? object.value(name, std::string()) : "";
}

}  // namespace

std::string uploadAgent(const std::string& body) { return textMember(JsonValue::parseOrNull(body), "agent_id"); }

// A lookup on null gives null again, so a body without messages ends as "".
std::string uploadContent(const std::string& body) {
    return textMember(JsonValue::parseOrNull(body)["messages"][0], "content");
}

}  // namespace pindra::testing
