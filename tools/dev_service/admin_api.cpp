// The loopback admin endpoints: what the service received and stored, its
// health, and the fault switches.
#include <charconv>

#include "http_util.h"
#include "mem0_memories.h"
#include "server.h"
#include "timefmt.h"

namespace devsvc {

namespace {

using json = nlohmann::json;

// ?path=, ?since= and ?limit= of GET /__admin/requests; an error text when one is malformed.
std::optional<std::string> journalFilter(const httplib::Request& req, JournalFilter& f) {
    // An absent path leaves the filter's path empty.
    f.path = req.get_param_value("path");
    if (req.has_param("since")) {
        f.sinceMs = parseTime(req.get_param_value("since"));
        if (!f.sinceMs) return "since must be an RFC 3339 time (2025-01-31T12:00:00Z) or milliseconds since the epoch";
    }
    if (req.has_param("limit")) {
        std::string text = req.get_param_value("limit");
        std::size_t n = 0;
        // The whole text must be used up: "12x" stops at the x, "-1" does not parse as an unsigned
        // number, and a value too large for size_t sets ec.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc() || end != text.data() + text.size() || text.empty())
            return "limit must be a non-negative integer";
        f.limit = n;
    }
    return std::nullopt;
}

}  // namespace

// Registers the admin routes on server_. The handlers run later, once per request, and reach the
// service through the captured this, so it must outlive them.
void Service::adminApi() {
    const std::string prefix = kAdminPrefix;
    // For plain listings without parameters: f is called again for each request, so the answer
    // shows the state at that moment.
    auto get = [this, prefix](const std::string& name, std::function<json()> f) {
        server_.Get(prefix + name, [f = std::move(f)](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200, f());
        });
    };
    get("reports", [this] { return json{{"reports", memory_->reports()}}; });
    get("memories", [this] { return json{{"memories", memory_->memories()}}; });
    get("apps", [this] { return json{{"apps", memory_->apps()}}; });
    // The Mem0 memories: counts per tenant, user and agent, then one tenant's
    // memories (?user_id=, ?agent_id=, ?limit=, newest first).
    server_.Get(prefix + "memories/tenants", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200, nlohmann::ordered_json{{"tenants", memory_->locked(mem0::census)}});
    });
    server_.Get(prefix + "memories/tenants/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
        json filters = json::object();
        // A parameter that is not given adds no key, so the filters name only what the caller
        // asked for.
        for (const char* key : {"user_id", "agent_id"})
            if (req.has_param(key)) filters[key] = req.get_param_value(key);
        // Borrows the journal's parser for ?limit=; path and since are read too but play no part
        // in the listing. A malformed since is still answered with 400.
        JournalFilter limit;
        if (auto e = journalFilter(req, limit)) return sendJson(res, 400, json{{"error", *e}});
        SqlCondition where;
        compileFilters(filters, where);
        // The capture in the route is the tenant. Without ?limit= the page holds at most 100
        // memories, starting from offset 0.
        auto r = memory_->locked([&](sqlite3* db) {
            return mem0::list(db, req.matches[1], where, mem0::Page{0, static_cast<std::int64_t>(limit.limit.value_or(100))});
        });
        if (r.status != 200) return sendJson(res, r.status, r.body);
        sendJson(res, 200, nlohmann::ordered_json{{"count", r.body["count"]}, {"memories", r.body["results"]}});
    });
    get("faults", [this] { return json{{"faults", faults_.list()}}; });

    // The status code carries the verdict as well as the body, so a probe can go by 200 or 503
    // alone.
    server_.Get(prefix + "health", [this](const httplib::Request&, httplib::Response& res) {
        auto problem = engine_->health();
        json j = {{"status", problem ? "unavailable" : "ok"}, {"engine", engine_->name()}};
        if (problem) j["error"] = *problem;
        sendJson(res, problem ? 503 : 200, j);
    });
    server_.Get(prefix + "requests", [this](const httplib::Request& req, httplib::Response& res) {
        JournalFilter filter;
        if (auto e = journalFilter(req, filter)) return sendJson(res, 400, json{{"error", *e}});
        sendJson(res, 200, json{{"requests", journal_.list(filter)}});
    });

    // Captured by value in the handlers below, because this local is gone by the time they run.
    auto cleared = [](httplib::Response& res) { sendJson(res, 200, json{{"status", "ok"}}); };
    server_.Delete(prefix + "requests", withBody(opts_.maxBody, [this, cleared](const httplib::Request&,
                                                                               httplib::Response& res) {
        journal_.clear();
        cleared(res);
    }));
    server_.Delete(prefix + "faults", withBody(opts_.maxBody, [this, cleared](const httplib::Request&,
                                                                             httplib::Response& res) {
        faults_.clear();
        cleared(res);
    }));
    server_.Post(prefix + "faults", withBody(opts_.maxBody, [this](const httplib::Request& req, httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return sendJson(res, 400, json{{"error", err}});
        // One rule may be sent as a bare object; it is wrapped so that both forms take the same
        // loop.
        json list = body->is_array() ? *body : json::array({*body});
        // Rules are collected first and added only after all of them have parsed. If the third of
        // three is malformed, the answer is 400 and the first two are not in force either.
        std::vector<FaultRule> rules;
        for (auto& j : list) {
            FaultRule r;
            if (auto e = FaultTable::parse(j, r)) return sendJson(res, 400, json{{"error", *e}});
            rules.push_back(std::move(r));
        }
        for (auto& r : rules) faults_.add(std::move(r));
        sendJson(res, 200, json{{"faults", faults_.list()}});
    }));
}

}  // namespace devsvc
