#pragma once
// OpenClaw's configuration: read directly from openclaw.json, written only
// through OpenClaw's own `openclaw config set`, so OpenClaw stays the one
// writer of its file.
#include <chrono>
#include <string>
#include <utility>

#include "json/value.h"
#include "memory/credentials.h"
#include "util/error.h"

namespace pindra::memory {

// The parsed openclaw.json: a JSON object.
using OpenClawConfig = json::Value;

inline constexpr const char* kMem0PluginKey = "plugins.entries.openclaw-mem0-plugin";
inline constexpr std::chrono::seconds kOpenclawTimeout{15};

// Missing file: empty object, no error. Unreadable: "读取 openclaw.json 失败: %w".
// Not a strict JSON object (null counts as empty): "解析 openclaw.json 失败: %w".
Result<OpenClawConfig> readConfig(const std::string& path);

// plugins.entries.openclaw-mem0-plugin.config host and apiKey; empty texts
// where a level is missing or a member is not a text.
std::pair<std::string, std::string> extractMem0Credentials(const OpenClawConfig& cfg);
// plugins.entries.openclaw-mem0-plugin.enabled when it is a boolean, else false.
bool extractMem0Enabled(const OpenClawConfig& cfg);

// The whole plug-in entry, compact with sorted members:
// {"config":{"apiKey":..,"host":..,"mode":"platform","userId":"default"},"enabled":..}
std::string mem0EntryJSON(const Credentials& creds, bool enabled);

// Replace the plug-in entry by running `openclaw config set` in dir.
Result<> applyMem0Entry(const std::string& dir, const Credentials& creds, bool enabled = false);

// Logs "[openclaw] config set <key> <masked value>", then runs
// `openclaw config set <key> <value>` from PATH in dir (no shell, stdin from
// /dev/null, stdout captured, stderr passed through), killed at the limit.
Result<> openclawConfigSet(const std::string& dir, const std::string& key, const std::string& value,
                           std::chrono::milliseconds limit = kOpenclawTimeout);

// For logging: a JSON object value with its API keys masked, "***REDACTED***"
// for other values that mention an API key, anything else unchanged.
std::string redactValue(const std::string& value);
// Masks members named apiKey/api_key (any case) in place, recursing into
// objects (not arrays): long texts keep 4 bytes at each end around "****".
void redactMapKeys(json::Value& object);

// A duration as "15s", "1.5s", "500ms" (the form our messages embed).
std::string formatDuration(std::chrono::milliseconds d);

}  // namespace pindra::memory
