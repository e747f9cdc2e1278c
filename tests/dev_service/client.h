/*
 * Sends requests to a running DevService and turns the answers into Reply values that tests can
 * compare. AppClient builds each app's paths and credentials once and adds them to its calls,
 * while the free functions reach the admin endpoints and unpack SQL rows. A transport error shows
 * as status -1 or null, not as an exception.
 */
#pragma once
// A caller of the dev service's inner API that identifies itself as one app.
#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "dev_service/dev_service.h"

namespace pindra::testing {

struct Reply {
    int status = -1;  // -1: no answer (transport error)
    std::string body;
    // A body that is not JSON gives a discarded value instead of throwing.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

inline Reply toReply(const httplib::Result& r) {
    if (!r) return {};
    return {r->status, r->body};
}

class AppClient {
public:
    // Keeps a reference to svc, which must outlive the client. The name is moved into app_, so the
    // body reads app_ and not app.
    AppClient(const DevService& svc, std::string app, std::string basePath = "")
        : svc_(svc), app_(std::move(app)), base_(std::move(basePath)), http_(svc.root()) {
        http_.set_read_timeout(20, 0);
        headers_ = {{"Authorization", "Bearer " + svc.tokenFor(app_)},
                    {"x-api-key", DevService::accessKeyFor(app_)}};
    }
    // For app "keep" and endpoint "sql": /v1/app/keep/stravik/sql?dbBranch=main.
    std::string path(const std::string& endpoint) const {
        return base_ + "/v1/app/" + app_ + "/stravik/" + endpoint + "?dbBranch=main";
    }
    Reply post(const std::string& endpoint, const std::string& body = "") {
        return toReply(http_.Post(path(endpoint).c_str(), headers_, body, "application/json"));
    }
    // Adds no dbBranch; the caller writes the query.
    Reply get(const std::string& endpointWithQuery) {
        return toReply(http_.Get((base_ + "/v1/app/" + app_ + "/stravik/" + endpointWithQuery).c_str(), headers_));
    }
    Reply sql(const std::string& text) { return post("sql", nlohmann::json{{"sql", text}}.dump()); }
    Reply init() { return post("initDatabase"); }
    const std::string& app() const { return app_; }

private:
    const DevService& svc_;
    std::string app_, base_;
    httplib::Client http_;
    httplib::Headers headers_;
};

inline nlohmann::json adminGet(const DevService& svc, const std::string& what) {
    httplib::Client c(svc.root());
    auto r = c.Get(("/__admin/" + what).c_str());
    if (!r || r->status != 200) return nullptr;
    return nlohmann::json::parse(r->body, nullptr, false);
}

inline int addFault(const DevService& svc, const nlohmann::json& rule) {
    httplib::Client c(svc.root());
    auto r = c.Post("/__admin/faults", rule.dump(), "application/json");
    return r ? r->status : -1;
}

// Rows of the n-th result of a successful SQL answer, parsed from the "data" text.
inline nlohmann::ordered_json rowsOf(const Reply& r, std::size_t n = 0) {
    auto env = r.json();
    // The rows are JSON text inside the JSON answer, hence the second parse; the ordered type
    // keeps the column order.
    return nlohmann::ordered_json::parse(env["data"]["results"][n]["data"].get<std::string>());
}

// The process id separates parallel runs, the counter calls within one.
inline std::string uniqueApp(const std::string& stem) {
    static int counter = 0;
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace pindra::testing
