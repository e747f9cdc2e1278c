#include "harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

namespace pindra::e2e {

std::string entry(const std::string& host, const std::string& key, bool enabled) {
    return R"({"config":{"apiKey":")" + key + R"(","host":")" + host +
           R"(","mode":"platform","userId":"default"},"enabled":)" + (enabled ? "true" : "false") + "}";
}

std::string credentialsBody(const std::string& host, const std::string& key) {
    return nlohmann::json{{"projectID", "proj-1"}, {"apiKey", key}, {"host", host}}.dump();
}

FakePlatform::FakePlatform() {
    provision_ = {200, credentialsBody(baseURL(), kKey)};
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Recorded r{req.method, req.path, req.body, req.get_header_value("Authorization"), {}};
        for (const auto& [k, v] : req.params) r.params[k] = v;
        Answer answer{404, "no route"};
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(r);
            const std::string prefix = std::string("/v1/app/") + kAppID + "/stravik/";
            if (req.path == prefix + "memory/provision") {
                answer = provision_;
            } else if (req.path == prefix + "memory/rotateKey") {
                answer = rotate_;
            } else if (req.path == prefix + "execution/report") {
                answer = report_;
            } else if (req.path == "/v1/memories/") {
                std::string agent;
                try {
                    agent = nlohmann::json::parse(req.body).value("agent_id", "");
                } catch (...) {
                }
                if (failing_.count(agent) != 0) {
                    answer = {400, "bad request for " + agent};
                } else {
                    answer = {200, nlohmann::json{{"results", {{{"event_id", "ev-" + agent}}}}}.dump()};
                }
            }
        }
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The host in the default answers needs the port, known only now.
    provision_ = {200, credentialsBody(baseURL(), kKey)};
    rotate_ = {200, credentialsBody(baseURL(), kNewKey)};
    report_ = {200, R"({"status_code":"0"})"};
}

FakePlatform::~FakePlatform() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

void FakePlatform::setProvision(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    provision_ = std::move(a);
}
void FakePlatform::setRotate(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    rotate_ = std::move(a);
}
void FakePlatform::setReport(Answer a) {
    std::lock_guard<std::mutex> lock(mu_);
    report_ = std::move(a);
}
void FakePlatform::failAgents(std::set<std::string> ids) {
    std::lock_guard<std::mutex> lock(mu_);
    failing_ = std::move(ids);
}

std::vector<Recorded> FakePlatform::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

std::vector<Recorded> FakePlatform::requestsTo(const std::string& pathSuffix) const {
    std::vector<Recorded> out;
    for (auto& r : requests()) {
        if (r.path.size() >= pathSuffix.size() &&
            r.path.compare(r.path.size() - pathSuffix.size(), pathSuffix.size(), pathSuffix) == 0) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<nlohmann::json> FakePlatform::reports() const {
    std::vector<nlohmann::json> out;
    for (auto& r : requestsTo("/stravik/execution/report")) out.push_back(nlohmann::json::parse(r.body));
    return out;
}

std::vector<nlohmann::json> FakePlatform::uploads() const {
    std::vector<nlohmann::json> out;
    for (auto& r : requestsTo("/v1/memories/")) out.push_back(nlohmann::json::parse(r.body));
    return out;
}

World::World() {
    std::filesystem::create_directories(ws());
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(tmp.join("bin"));
    openclawFails(false);
}

void World::installPlugin() const { std::filesystem::create_directories(pluginDir()); }

void World::writeConfig(const std::string& host, const std::string& key, std::optional<bool> enabled) const {
    nlohmann::json entry = {{"config", {{"host", host}, {"apiKey", key}, {"mode", "platform"}, {"userId", "default"}}}};
    if (enabled) entry["enabled"] = *enabled;
    nlohmann::json doc = {{"plugins", {{"entries", {{"openclaw-mem0-plugin", entry}}}}}, {"agents", {{"x", 1}}}};
    writeConfigText(doc.dump(2));
}

void World::writeConfigText(const std::string& text) const { tmp.write("ws/agent/openclaw.json", text); }

void World::writeMemory(const std::string& rel, const std::string& content) const {
    tmp.write("ws/agent/" + rel, content);
}

void World::openclawFails(bool fails) const {
    const std::string calls = tmp.join("openclaw-calls");
    std::string script = "#!/bin/sh\n"
                         "{ printf 'CALL\\n'; printf '%s\\n' \"$PWD\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                         calls + "'\n";
    if (fails) {
        script += "printf 'boom'\necho 'openclaw: refusing' >&2\nexit 2\n";
    } else {
        script += "exit 0\n";
    }
    tmp.write("bin/openclaw", script, 0755);
}

std::vector<OpenclawCall> World::openclawCalls() const {
    std::vector<OpenclawCall> out;
    const std::string path = tmp.join("openclaw-calls");
    if (!std::filesystem::exists(path)) return out;
    for (const std::string& line : splitLines(testing::readFile(path))) {
        if (line == "CALL") {
            out.emplace_back();
        } else if (!out.empty() && out.back().cwd.empty()) {
            out.back().cwd = line;
        } else if (!out.empty()) {
            out.back().args.push_back(line);
        }
    }
    return out;
}

std::map<std::string, std::optional<std::string>> World::env() const {
    const char* path = std::getenv("PATH");
    return {
        {"PATH", tmp.join("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"HOME", home()},
        {"WORKSPACE_DIR", ws()},
        {"FORCE_TOKEN_FILE_PATH", tmp.join("no-token-file")},
        {"FORCE_AUTHN_ACCESS_KEY", kAccessKey},
        {"FORCE_AUTHN_ACCESS_SECRET", "test-secret"},
        {"FORCE_AUTHN_INNERAPI_DOMAIN", platform.baseURL()},
        {"DEBUG", std::nullopt},
        {"FORCE_DB_BRANCH", std::nullopt},
    };
}

testing::ProcessResult World::run(const std::vector<std::string>& args,
                                  const std::map<std::string, std::optional<std::string>>& extra) const {
    testing::ProcessOptions opts;
    opts.env = env();
    for (const auto& [k, v] : extra) opts.env[k] = v;
    opts.timeoutSeconds = 90;
    return testing::runCLI(args, opts);
}

std::string maskDurations(const std::string& text) {
    static const std::regex figure(R"((\d+)ms)");
    static const std::regex plain(R"(0|[1-9]\d*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), figure); it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(std::regex_match((*it)[1].str(), plain)) << "duration figure " << (*it)[0] << " in " << text;
    }
    return std::regex_replace(text, figure, "<N>ms");
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::vector<std::string> framedLines(const std::string& stderrText, const std::string& tag) {
    std::vector<std::string> out;
    const std::string prefix = "[" + tag + "] ";
    for (const auto& line : splitLines(stderrText)) {
        if (line.rfind(prefix, 0) == 0) out.push_back(maskDurations(line));
    }
    return out;
}

std::vector<long long> figures(const std::string& line) {
    static const std::regex figure(R"((\d+)ms)");
    std::vector<long long> out;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), figure); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stoll((*it)[1].str()));
    }
    return out;
}

nlohmann::json reportDetail(const nlohmann::json& report) {
    EXPECT_TRUE(report.contains("detail"));
    return nlohmann::json::parse(report.value("detail", std::string("{}")));
}

void expectStages(const nlohmann::json& report, const std::vector<ExpectedStage>& stages) {
    nlohmann::json detail = reportDetail(report);
    ASSERT_TRUE(detail.contains("stages")) << detail.dump();
    const auto& got = detail["stages"];
    ASSERT_EQ(got.size(), stages.size()) << got.dump();
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE("stage " + std::to_string(i) + ": " + got[i].dump());
        const auto& s = got[i];
        EXPECT_EQ(s.value("name", ""), stages[i].name);
        EXPECT_EQ(s.value("status", ""), stages[i].status);
        if (stages[i].detail) {
            EXPECT_EQ(s.value("detail", std::string("<absent>")), *stages[i].detail);
        } else {
            EXPECT_FALSE(s.contains("detail"));
        }
        ASSERT_TRUE(s.contains("duration_ms") && s["duration_ms"].is_number_integer());
        EXPECT_GE(s["duration_ms"].get<long long>(), 0);
        if (stages[i].zeroDuration) {
            EXPECT_EQ(s["duration_ms"].get<long long>(), 0);
        }
        // Only the migration stage carries a migration.
        EXPECT_EQ(s.contains("migration"), stages[i].name == "migrate_memories" && stages[i].status != "skipped");
    }
}

nlohmann::json parseSummary(const std::string& out, const std::vector<std::string>& keys) {
    std::vector<std::string> lines = splitLines(out);
    EXPECT_FALSE(out.empty());
    if (out.empty()) return nullptr;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(lines.size(), keys.size() + 2) << out;
    if (lines.size() != keys.size() + 2) return nullptr;
    EXPECT_EQ(lines.front(), "{");
    EXPECT_EQ(lines.back(), "}");
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::string start = "  \"" + keys[i] + "\": ";
        EXPECT_EQ(line.rfind(start, 0), 0u) << line;
        EXPECT_EQ(line.back() == ',', i + 1 < keys.size()) << line;
    }
    return nlohmann::json::parse(out);
}

std::string lastLine(const std::string& text) {
    auto lines = splitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

}  // namespace pindra::e2e
