#pragma once
// Mem0 credentials per app, the memories uploaded with them, and the
// execution reports of the tool's memory commands.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsvc {

struct Mem0Credentials {
    std::string projectId;
    std::string apiKey;
    std::string host;
};

class MemoryStore {
public:
    // quota: how many apps may be provisioned (none: unlimited).
    MemoryStore(std::string host, std::optional<int> quota);

    // Same credentials on every call for an app; nullopt when the quota is used up.
    std::optional<Mem0Credentials> provision(const std::string& app);
    // A new key each time; the previous one stops working. Provisions first if needed.
    std::optional<Mem0Credentials> rotate(const std::string& app);
    // App owning this key now, if any.
    std::optional<std::string> appOfKey(const std::string& key) const;

    // Stores one upload; returns its event id.
    std::string addMemory(const std::string& app, const nlohmann::json& body);
    std::size_t addReport(const std::string& app, const nlohmann::json& report);

    nlohmann::json memories() const;
    nlohmann::json reports() const;
    nlohmann::json apps() const;  // per app: project, host, key generation (never the key)

private:
    struct AppState {
        Mem0Credentials creds;
        int generation = 1;
    };
    Mem0Credentials fresh(const std::string& app) const;

    mutable std::mutex mu_;
    std::string host_;
    std::optional<int> quota_;
    std::map<std::string, AppState> apps_;
    std::map<std::string, std::string> appByKey_;
    std::vector<nlohmann::json> memories_;
    std::vector<nlohmann::json> reports_;
};

}  // namespace devsvc
