#pragma once
// Fault injection for tests: the next N calls of a path answer a given
// status and body, are delayed, or have their connection dropped.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsvc {

struct FaultRule {
    std::string path;     // matches a request path that equals it or ends with it
    std::string method;   // empty: any method
    int remaining = 1;    // calls still affected; -1: every call
    std::optional<int> status;
    std::string body;
    std::map<std::string, std::string> headers;
    int delayMs = 0;
    bool drop = false;    // cut the connection without a complete answer

    nlohmann::json toJson() const;
};

class FaultTable {
public:
    // Parses {"path":..., "method":..., "count":..., "status":..., "body":..., "headers":{...},
    // "delay_ms":..., "drop":...}; returns an error text on bad input.
    static std::optional<std::string> parse(const nlohmann::json& j, FaultRule& out);

    void add(FaultRule r);
    void clear();
    // Takes one use of the first rule matching the call.
    std::optional<FaultRule> take(const std::string& method, const std::string& path);
    nlohmann::json list() const;

private:
    mutable std::mutex mu_;
    std::vector<FaultRule> rules_;
};

}  // namespace devsvc
