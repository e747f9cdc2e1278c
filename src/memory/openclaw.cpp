/*
 * Reads the Mem0 plug-in's settings out of a parsed openclaw.json and changes them by running the
 * `openclaw` program. Both extract functions reach the entry through pluginEntry and fall back to
 * empty or false values instead of failing. A change runs from applyMem0Entry, which serialises
 * the entry, through openclawConfigSet to runProgram. The value is masked for the log line, while
 * the command itself gets it unmasked.
 */
#include "memory/openclaw.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

#include "json/document.h"
#include "memory/process.h"
#include "fs/fs.h"
#include "log/log.h"

namespace pindra::memory {

namespace {

// The plug-in entry object, or nullptr when a level is missing or not an object.
const json::Value* pluginEntry(const OpenClawConfig& cfg) {
    const json::Value* cur = &cfg;
    for (const char* key : {"plugins", "entries", "openclaw-mem0-plugin"}) {
        cur = cur->find(key);
        if (cur == nullptr || !cur->isObject()) return nullptr;
    }
    return cur;
}

// Whether the value, lower-cased, contains "apikey". Of the non-ASCII
// letters only the Kelvin sign lowers to one of its letters ("k").
bool mentionsAPIKey(std::string_view value) {
    constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string lower;
    lower.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Near the end substr returns fewer bytes, so a cut-off sequence compares unequal and is
        // not overrun.
        if (value.substr(i, kKelvin.size()) == kKelvin) {
            lower.push_back('k');
            // The loop's own ++i steps over the third byte.
            i += kKelvin.size() - 1;
            continue;
        }
        // The cast matters: std::tolower is undefined for negative char values, which non-ASCII
        // bytes can be.
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))));
    }
    return lower.find("apikey") != std::string::npos;
}

}  // namespace

Result<OpenClawConfig> readConfig(const std::string& path) {
    auto data = fs::readFile(path);
    if (!data) {
        // A second look at the path separates a missing file, which counts as an empty
        // configuration, from one that exists but cannot be read, which stays an error.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return OpenClawConfig(json::Value::Object{});
        return Error::wrap("读取 openclaw.json 失败: ", data.error());
    }
    auto parsed = json::parseValue(*data);
    if (!parsed) return Error::wrap("解析 openclaw.json 失败: ", parsed.error());
    if (parsed->isNull()) return OpenClawConfig(json::Value::Object{});
    if (!parsed->isObject()) {
        return Error::wrap("解析 openclaw.json 失败: ",
                           Error(std::string("json: cannot unmarshal ") + parsed->kindName() +
                                 " into Go value of type map[string]interface {}"));
    }
    return std::move(*parsed);
}

std::pair<std::string, std::string> extractMem0Credentials(const OpenClawConfig& cfg) {
    const json::Value* entry = pluginEntry(cfg);
    const json::Value* config = entry != nullptr ? entry->find("config") : nullptr;
    if (config == nullptr || !config->isObject()) return {};
    auto text = [&](const char* key) {
        const json::Value* v = config->find(key);
        return v != nullptr && v->isString() ? v->asString() : std::string();
    };
    return {text("host"), text("apiKey")};
}

bool extractMem0Enabled(const OpenClawConfig& cfg) {
    const json::Value* entry = pluginEntry(cfg);
    const json::Value* enabled = entry != nullptr ? entry->find("enabled") : nullptr;
    return enabled != nullptr && enabled->isBool() && enabled->asBool();
}

std::string mem0EntryJSON(const Credentials& creds, bool enabled) {
    json::Value::Object config{
        {"apiKey", creds.apiKey}, {"host", creds.host}, {"mode", "platform"}, {"userId", "default"}};
    return json::write(json::Value::Object{{"config", std::move(config)}, {"enabled", enabled}});
}

Result<> applyMem0Entry(const std::string& dir, const Credentials& creds, bool enabled) {
    return openclawConfigSet(dir, kMem0PluginKey, mem0EntryJSON(creds, enabled));
}

Result<> openclawConfigSet(const std::string& dir, const std::string& key, const std::string& value,
                           std::chrono::milliseconds limit) {
    log::line("[openclaw] config set " + key + " " + redactValue(value));
    RunOutput run = runProgram("openclaw", {"config", "set", key, value}, dir, limit);
    // Tested before err, because runProgram also sets err to "signal: killed" on a time-out, and
    // the message would then lose its cause.
    if (run.timedOut) return Error("openclaw config set " + key + " 超时（" + formatDuration(limit) + "）");
    if (run.err.failed()) {
        return Error::wrapping("openclaw config set " + key + " 失败: " + run.err.error().text() + " (output: " + run.out + ")",
                               run.err.error());
    }
    return {};
}

void redactMapKeys(json::Value& object) {
    if (!object.isObject()) return;
    for (auto& [k, v] : object.asObject()) {
        if (json::equalFold(k, "apiKey") || json::equalFold(k, "api_key")) {
            // At 8 bytes or fewer the two visible ends would reveal the whole text. With 9,
            // "abcdefghi" becomes "abcd****fghi".
            if (v.isString() && v.asString().size() > 8) {
                const std::string& s = v.asString();
                v = s.substr(0, 4) + "****" + s.substr(s.size() - 4);
            } else {
                // Also taken for values that are not texts: an object under such a key is replaced
                // whole, not searched.
                v = "****";
            }
        } else if (v.isObject()) {
            redactMapKeys(v);
        }
    }
}

std::string redactValue(const std::string& value) {
    // Arrays, bare texts and unparsable input go on to the plain search below, so ["apiKey"] is
    // hidden entirely. A null passes through redactMapKeys untouched.
    if (auto parsed = json::parseValue(value); parsed && (parsed->isObject() || parsed->isNull())) {
        redactMapKeys(*parsed);
        return json::write(*parsed);
    }
    return mentionsAPIKey(value) ? "***REDACTED***" : value;
}

std::string formatDuration(std::chrono::milliseconds d) {
    long long ms = d.count();
    if (ms == 0) return "0s";
    std::string sign = ms < 0 ? "-" : "";
    if (ms < 0) ms = -ms;
    if (ms < 1000) return sign + std::to_string(ms) + "ms";
    std::string out = sign;
    // 3661500 ms splits into h=1, m=1, s=1 and frac=500, giving "1h1m1.5s".
    long long h = ms / 3600000;
    long long m = (ms / 60000) % 60;
    long long s = (ms / 1000) % 60;
    long long frac = ms % 1000;
    if (h > 0) out += std::to_string(h) + "h";
    // Minutes appear after hours even when zero: 3600000 ms gives "1h0m0s".
    if (h > 0 || m > 0) out += std::to_string(m) + "m";
    out += std::to_string(s);
    if (frac > 0) {
        std::string f = std::to_string(frac);
        // Leading zeros carry the place value: 1050 ms has frac 50, padded to "050", then trimmed
        // to "05", giving "1.05s".
        f.insert(0, 3 - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out + "s";
}

}  // namespace pindra::memory
