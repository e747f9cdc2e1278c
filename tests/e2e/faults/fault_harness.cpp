#include "fault_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace pindra::testing {

FaultServer::FaultServer() {
    auto h = [this](const httplib::Request& req, httplib::Response& res) {
        Handler fn;
        {
            std::lock_guard<std::mutex> lock(mu_);
            hits_.push_back({req.method, req.path, req.body, req.get_header_value("Authorization"), Clock::now()});
            fn = handler_;
        }
        if (fn) fn(req, res);
    };
    server_.Get(".*", h);
    server_.Post(".*", h);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FaultServer::~FaultServer() {
    // Stalled handlers must return before the server can stop.
    release();
    server_.stop();
    thread_.join();
}

void FaultServer::handle(Handler h) {
    std::lock_guard<std::mutex> lock(mu_);
    handler_ = std::move(h);
}

int FaultServer::hits() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(hits_.size());
}

std::vector<Hit> FaultServer::requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return hits_;
}

std::vector<Hit> FaultServer::requestsTo(const std::string& pathSuffix) {
    std::vector<Hit> out;
    for (auto& h : requests()) {
        if (h.path.size() >= pathSuffix.size() &&
            h.path.compare(h.path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
            out.push_back(std::move(h));
        }
    }
    return out;
}

void FaultServer::holdUntilReleased(std::chrono::seconds cap) {
    std::unique_lock<std::mutex> lock(mu_);
    released_.wait_for(lock, cap, [this] { return open_; });
}

void FaultServer::release() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
    }
    released_.notify_all();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

nlohmann::json lastErrorLine(const std::string& err) {
    auto all = lines(err);
    while (!all.empty() && all.back().empty()) all.pop_back();
    if (all.empty()) return nullptr;
    return nlohmann::json::parse(all.back(), nullptr, false);
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

size_t findLine(const std::vector<std::string>& all, const std::string& line, size_t from) {
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i] == line) return i;
    }
    return std::string::npos;
}

void expectNoSecrets(const ProcessResult& r, const std::vector<std::string>& secrets) {
    for (const auto& s : secrets) {
        if (s.empty()) continue;
        EXPECT_FALSE(contains(r.out, s)) << "secret on stdout: " << s;
        EXPECT_FALSE(contains(r.err, s)) << "secret on stderr: " << s;
    }
}

MemoryWorkspace::MemoryWorkspace() {
    std::filesystem::create_directories(agentRoot());
    std::filesystem::create_directories(home());
}

void MemoryWorkspace::installPlugin() const {
    std::filesystem::create_directories(agentRoot() + "/extensions/openclaw-mem0-plugin");
}

void MemoryWorkspace::writeConfig(const std::string& host, const std::string& apiKey) const {
    nlohmann::json doc = {
        {"plugins",
         {{"entries",
           {{"openclaw-mem0-plugin",
             {{"enabled", true}, {"config", {{"host", host}, {"apiKey", apiKey}, {"userId", "default"}}}}}}}}}};
    tmp.write("ws/agent/openclaw.json", doc.dump(2));
}

std::string MemoryWorkspace::writeMemory(const std::string& rel, const std::string& content) const {
    return tmp.write("ws/agent/" + rel, content);
}

ProcessOptions MemoryWorkspace::options(const std::string& innerAPI, int timeoutSeconds) const {
    ProcessOptions o;
    o.env["HOME"] = home();
    o.env["WORKSPACE_DIR"] = ws();
    o.env["FORCE_TOKEN_FILE_PATH"] = tmp.join("no-token-file");
    o.env["FORCE_SECRETS_FILE_PATH"] = tmp.join("no-secrets-file");
    o.env["FORCE_AUTHN_ACCESS_KEY"] = kAccessKey;
    o.env["FORCE_AUTHN_ACCESS_SECRET"] = kAccessSecret;
    o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = innerAPI;
    o.timeoutSeconds = timeoutSeconds;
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
