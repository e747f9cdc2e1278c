#include "memory_store.h"

#include <chrono>

#include "crypto.h"

namespace devsvc {

namespace {
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

MemoryStore::MemoryStore(std::string host, std::optional<int> quota) : host_(std::move(host)), quota_(quota) {}

Mem0Credentials MemoryStore::fresh(const std::string&) const {
    return {"proj_" + randomHex(8), "m0-" + randomHex(20), host_};
}

std::optional<Mem0Credentials> MemoryStore::provision(const std::string& app) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = apps_.find(app);
    if (it != apps_.end()) return it->second.creds;
    if (quota_ && static_cast<int>(apps_.size()) >= *quota_) return std::nullopt;
    AppState st;
    st.creds = fresh(app);
    appByKey_[st.creds.apiKey] = app;
    auto creds = st.creds;
    apps_.emplace(app, std::move(st));
    return creds;
}

std::optional<Mem0Credentials> MemoryStore::rotate(const std::string& app) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = apps_.find(app);
    if (it == apps_.end()) {
        if (quota_ && static_cast<int>(apps_.size()) >= *quota_) return std::nullopt;
        AppState st;
        st.creds = fresh(app);
        st.generation = 0;
        it = apps_.emplace(app, std::move(st)).first;
    } else {
        appByKey_.erase(it->second.creds.apiKey);
    }
    it->second.creds.apiKey = "m0-" + randomHex(20);
    it->second.generation += 1;
    appByKey_[it->second.creds.apiKey] = app;
    return it->second.creds;
}

std::optional<std::string> MemoryStore::appOfKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = appByKey_.find(key);
    if (it == appByKey_.end()) return std::nullopt;
    return it->second;
}

std::string MemoryStore::addMemory(const std::string& app, const nlohmann::json& body) {
    std::string id = uuid4();
    nlohmann::json m = body;
    m["app_id"] = app;
    m["event_id"] = id;
    m["received_at_ms"] = nowMillis();
    std::lock_guard<std::mutex> lock(mu_);
    memories_.push_back(std::move(m));
    return id;
}

std::size_t MemoryStore::addReport(const std::string& app, const nlohmann::json& report) {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json r = nlohmann::json::object();
    r["path_app"] = app;
    r["received_at_ms"] = nowMillis();
    r["report"] = report;
    reports_.push_back(std::move(r));
    return reports_.size();
}

nlohmann::json MemoryStore::memories() const {
    std::lock_guard<std::mutex> lock(mu_);
    return memories_;
}

nlohmann::json MemoryStore::reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

nlohmann::json MemoryStore::apps() const {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::object();
    for (auto& [app, st] : apps_)
        out[app] = {{"projectID", st.creds.projectId}, {"host", st.creds.host}, {"keyGeneration", st.generation}};
    return out;
}

}  // namespace devsvc
