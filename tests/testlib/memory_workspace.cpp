#include "testlib/memory_workspace.h"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace pindra::testing {

MemoryWorkspace::MemoryWorkspace(AccessKey id) : id(std::move(id)) {
    std::filesystem::create_directories(agentRoot());
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp.join("bin"));
}

void MemoryWorkspace::installPlugin() const { std::filesystem::create_directories(pluginDir()); }

void MemoryWorkspace::writeConfig(const std::string& host, const std::string& key, std::optional<bool> enabled) const {
    nlohmann::json entry = {{"config", {{"host", host}, {"apiKey", key}, {"mode", "platform"}, {"userId", "default"}}}};
    if (enabled) entry["enabled"] = *enabled;
    nlohmann::json doc = {{"plugins", {{"entries", {{"openclaw-mem0-plugin", entry}}}}}, {"agents", {{"x", 1}}}};
    writeConfigText(doc.dump(2));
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
    return nlohmann::json{{"results", {{{"event_id", eventID}, {"status", "PENDING"}}}}}.dump();
}

std::string uploadAgent(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    return j.is_object() ? j.value("agent_id", "") : "";
}

std::string uploadContent(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object() || !j.contains("messages") || !j["messages"].is_array() || j["messages"].empty()) return "";
    return j["messages"][0].value("content", "");
}

}  // namespace pindra::testing
