/*
 * Keeps fault rules in the order they were added, with one mutex around every access to the list.
 * parse checks JSON and fills a rule without touching the table, so the caller adds the rule once
 * parse reports no error. Each call then asks take for a matching rule, which uses up one of its
 * counts.
 */
#include "faults.h"

namespace devsvc {

// "count" is what is left, not what was first asked: a rule added with 3 and hit once shows 2.
nlohmann::json FaultRule::toJson() const {
    nlohmann::json j = {{"path", path}, {"method", method}, {"count", remaining}, {"delay_ms", delayMs},
                        {"drop", drop}, {"body", body}, {"headers", headers}};
    j["status"] = status ? nlohmann::json(*status) : nlohmann::json(nullptr);
    return j;
}

// Fields are written as they are checked, so after an error r may be partly filled. Absent fields
// keep the values r came with.
std::optional<std::string> FaultTable::parse(const nlohmann::json& j, FaultRule& r) {
    if (!j.is_object()) return "a fault rule is a JSON object";
    // False means a wrong type only; an absent or null key succeeds and leaves dst alone, which is
    // why "path" needs its own test for empty.
    auto str = [&](const char* k, std::string& dst) -> bool {
        auto it = j.find(k);
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        dst = it->get<std::string>();
        return true;
    };
    auto integer = [&](const char* k, int& dst) -> bool {
        auto it = j.find(k);
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_number_integer()) return false;
        dst = it->get<int>();
        return true;
    };
    if (!str("path", r.path) || r.path.empty()) return "\"path\" must be a non-empty string";
    if (!str("method", r.method)) return "\"method\" must be a string";
    // Zero must not get in: take counts down only values above 0, so a stored 0 would never run
    // out.
    if (!integer("count", r.remaining) || r.remaining == 0 || r.remaining < -1)
        return "\"count\" must be a positive integer or -1";
    int status = 0;
    if (j.contains("status")) {
        if (!integer("status", status) || status < 100 || status > 599) return "\"status\" must be 100..599";
        r.status = status;
    }
    if (auto it = j.find("body"); it != j.end() && !it->is_null()) {
        // A body given as JSON is sent as its text.
        r.body = it->is_string() ? it->get<std::string>() : it->dump();
    }
    if (auto it = j.find("headers"); it != j.end() && !it->is_null()) {
        if (!it->is_object()) return "\"headers\" must be an object of strings";
        for (auto& [k, v] : it->items()) {
            if (!v.is_string()) return "\"headers\" must be an object of strings";
            r.headers[k] = v.get<std::string>();
        }
    }
    if (!integer("delay_ms", r.delayMs) || r.delayMs < 0 || r.delayMs > 600000)
        return "\"delay_ms\" must be 0..600000";
    if (auto it = j.find("drop"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return "\"drop\" must be a boolean";
        r.drop = it->get<bool>();
    }
    // A body or headers alone are not enough to make a rule.
    if (!r.status && !r.drop && r.delayMs == 0) return "a fault needs \"status\", \"drop\" or \"delay_ms\"";
    return std::nullopt;
}

void FaultTable::add(FaultRule r) {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.push_back(std::move(r));
}

void FaultTable::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    rules_.clear();
}

// The earliest matching rule wins and hides later ones for the same call until it is used up.
std::optional<FaultRule> FaultTable::take(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = rules_.begin(); it != rules_.end(); ++it) {
        // For path "/v1/sql" and rule "/sql" the comparison starts at 7 - 4 = 3 and matches. The
        // size test comes first because the unsigned subtraction would wrap for a shorter path.
        bool pathOk = path == it->path ||
                      (path.size() > it->path.size() && path.compare(path.size() - it->path.size(), std::string::npos,
                                                                      it->path) == 0);
        if (!pathOk || (!it->method.empty() && it->method != method)) continue;
        // Copied before the count changes, since erase destroys the rule. A count of 1 drops to 0
        // and the rule goes; -1 skips the countdown and stays.
        FaultRule hit = *it;
        if (it->remaining > 0 && --it->remaining == 0) rules_.erase(it);
        return hit;
    }
    return std::nullopt;
}

nlohmann::json FaultTable::list() const {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::array();
    for (auto& r : rules_) out.push_back(r.toJson());
    return out;
}

}  // namespace devsvc
