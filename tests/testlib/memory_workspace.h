#pragma once
// A workspace for the memory commands in a temporary directory: WORKSPACE_DIR
// with its agent root, HOME, and a bin directory put first on PATH for a fake
// `openclaw`; runs identify with an access key. Also what Mem0 uploads and
// answers look like, for suites that stand in for Mem0.
#include <optional>
#include <string>

#include "testlib/access_key.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {

class MemoryWorkspace {
public:
    explicit MemoryWorkspace(AccessKey id);

    TempDir tmp;
    AccessKey id;

    std::string ws() const { return tmp.join("ws"); }
    std::string home() const { return tmp.join("home"); }
    std::string agentRoot() const { return ws() + "/agent"; }
    std::string configPath() const { return agentRoot() + "/openclaw.json"; }
    std::string pluginDir() const { return agentRoot() + "/extensions/openclaw-mem0-plugin"; }
    // The migration marker under `root` (HOME, or the workspace without HOME).
    std::string marker(const std::string& root) const { return root + "/.openclaw/.mem0-migrated"; }
    std::string marker() const { return marker(home()); }

    void installPlugin() const;
    // openclaw.json holding the Mem0 plug-in entry with these values (and an
    // unrelated member beside it); no "enabled" member when nullopt.
    void writeConfig(const std::string& host, const std::string& key, std::optional<bool> enabled = false) const;
    void writeConfigText(const std::string& text) const;
    // A file under the agent root (path relative to it); returns its path.
    std::string writeMemory(const std::string& rel, const std::string& content) const;
    // The `openclaw` program that runs find first on PATH.
    void writeOpenclaw(const std::string& script) const;

    // A run in this workspace against the inner API at `innerAPI`.
    ProcessOptions options(const std::string& innerAPI, int timeoutSeconds = 90) const;
};

// The body of Mem0 accepting an upload.
std::string mem0Accepted(const std::string& eventID);
// The agent a Mem0 upload body names ("" when it is not JSON).
std::string uploadAgent(const std::string& body);
// The content of the one message of a Mem0 upload body.
std::string uploadContent(const std::string& body);

}  // namespace pindra::testing
