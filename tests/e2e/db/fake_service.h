/*
 * An httplib server runs on its own thread, and one mutex guards the request log and the current
 * answer, which that thread shares with the test. A test sets an answer through reply or its
 * envelope helpers, points the client at url(), and afterwards reads a copy of the log. An answer
 * stays in force until it is replaced; clear empties the log but leaves the answer alone.
 */
#pragma once
// A stand-in for the data service on 127.0.0.1: records every request and
// answers with a configurable status, body and headers.
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pindra::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // path with the raw query
    std::multimap<std::string, std::string> params;
    httplib::Headers headers;
    std::string body;

    // HTTP header names ignore case, so the lookup does too. The first match wins, and an absent
    // header looks the same as an empty one.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers) {
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        }
        return "";
    }
    // Unlike header, this is case-sensitive. For a repeated key, read params itself to see every
    // value.
    std::string param(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? "" : it->second;
    }
};

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::map<std::string, std::string> headers;
};

class FakeService {
public:
    FakeService() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            CannedAnswer answer;
            {
                // Recording and copying the answer share one lock, so a concurrent reply cannot
                // fall between them. The response is then built from the copy, outside the lock.
                std::lock_guard<std::mutex> lock(mu_);
                RecordedRequest r;
                r.method = req.method;
                r.path = req.path;
                r.target = req.target;
                for (const auto& [k, v] : req.params) r.params.emplace(k, v);
                r.headers = req.headers;
                r.body = req.body;
                requests_.push_back(std::move(r));
                answer = answer_;
            }
            res.status = answer.status;
            for (const auto& [k, v] : answer.headers) res.set_header(k, v);
            res.set_content(answer.body, answer.contentType.c_str());
        };
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        // Binding before the thread starts means port_ is set by the time url() can be called.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 steps of 2 ms, about one second, for the accept loop to start.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~FakeService() {
        // Stopping comes first because join returns only once the listen loop has ended.
        server_.stop();
        thread_.join();
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void reply(CannedAnswer a) {
        std::lock_guard<std::mutex> lock(mu_);
        answer_ = std::move(a);
    }
    // A 200 answer with the envelope {"status_code", "error_msg"[, "data"]}.
    void replyEnvelope(const std::string& code, const std::string& msg, const nlohmann::json* data = nullptr) {
        // The ordered type keeps the members in the order written here; plain json would sort them
        // by key.
        nlohmann::ordered_json env = {{"status_code", code}, {"error_msg", msg}};
        if (data != nullptr) env["data"] = *data;
        reply({200, env.dump(), "application/json", {}});
    }
    void replyData(const nlohmann::json& data) { replyEnvelope("0", "", &data); }

    std::vector<RecordedRequest> requests() {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.clear();
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    CannedAnswer answer_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace pindra::testing
