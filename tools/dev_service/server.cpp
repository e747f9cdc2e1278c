#include "server.h"

#include <cctype>
#include <chrono>
#include <regex>
#include <thread>

#include "crypto.h"
#include "util/log.h"

namespace devsvc {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

const char* kAdminPrefix = "/__admin/";
const char* kMem0Prefix = "/mem0";
constexpr int kMaxJsonDepth = 256;

std::string regexEscape(const std::string& s) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The parser is not recursive, but very deep documents are still refused
// before parsing so that their clean-up cannot exhaust the stack.
bool depthWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false, escape = false;
    for (char c : text) {
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<json> parseBody(const std::string& body, std::string& err) {
    if (!depthWithin(body, kMaxJsonDepth)) {
        err = "JSON nested too deeply";
        return std::nullopt;
    }
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        err = "request body is not valid JSON";
        return std::nullopt;
    }
    return j;
}

void sendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

ojson envelope(const std::string& code, const std::string& msg, ojson data) {
    ojson e = ojson::object();
    e["status_code"] = code;
    e["error_msg"] = msg;
    e["data"] = std::move(data);
    return e;
}

void ok(httplib::Response& res, ojson data) { sendJson(res, 200, envelope("0", "", std::move(data))); }
void business(httplib::Response& res, const BusinessError& e) { sendJson(res, 200, envelope(e.code, e.message, nullptr)); }
void failure(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
    sendJson(res, status, envelope(code, msg, nullptr));
}

// Case-insensitive member lookup, exact name first.
bool equalFoldASCII(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

const json* member(const json& obj, const std::string& name) {
    if (auto it = obj.find(name); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (equalFoldASCII(it.key(), name)) return &*it;
    }
    return nullptr;
}

std::vector<std::string> splitNames(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = part.find_first_not_of(" \t");
        auto e = part.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(part.substr(b, e - b + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool loopback(const std::string& addr) {
    return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

json journalEntry(const httplib::Request& req, const httplib::Response& res) {
    json headers = json::object();
    for (auto& [k, v] : req.headers) {
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        std::string lower;
        for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = v;
        // Bearer tokens and Mem0 keys are credentials: only their scheme is kept.
        if (lower == "authorization") value = v.substr(0, v.find(' ')) + " ***";
        headers[k] = value;
    }
    json query = json::object();
    for (auto& [k, v] : req.params) query[k] = v;
    json e = json::object();
    e["method"] = req.method;
    e["path"] = req.path;
    e["query"] = query;
    e["headers"] = headers;
    if (auto claims = Authenticator::peekClaims(req.get_header_value("Authorization"))) e["tokenClaims"] = *claims;
    e["bodySize"] = req.body.size();
    constexpr std::size_t kKeep = 1 << 20;
    e["body"] = req.body.size() > kKeep ? req.body.substr(0, kKeep) : req.body;
    e["status"] = res.status;
    e["fault"] = res.has_header("X-Dev-Service-Fault");
    return e;
}

// POST handlers read the body themselves: httplib refuses a POST without
// Content-Length, which is how some clients send an empty body.
httplib::Server::HandlerWithContentReader withBody(httplib::Server::Handler h) {
    return [h = std::move(h)](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            std::string body;
            bool ok = reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
            if (!ok) {
                if (res.status < 400) res.status = 400;
                return;
            }
            // The request object belongs to the server; the body is stored so the journal sees it.
            const_cast<httplib::Request&>(req).body = std::move(body);
        }
        h(req, res);
    };
}

}  // namespace

Service::Service(const Options& opts, std::unique_ptr<SqlEngine> engine)
    : opts_(opts),
      engine_(std::move(engine)),
      auth_(opts.accessSecret, opts.acceptUnverifiedTokens, opts.extraApiKeys) {
    for (const auto& text : opts.faults) {
        // Validated by main before the service is built.
        FaultRule r;
        if (!FaultTable::parse(json::parse(text, nullptr, false), r)) faults_.add(r);
    }
    int threads = opts.threads;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    server_.set_payload_max_length(opts.maxBody);
    server_.set_read_timeout(30, 0);
    server_.set_write_timeout(30, 0);
    routes();
}

void Service::setMem0Host(const std::string& host) { memory_ = std::make_unique<MemoryStore>(host, opts_.mem0Quota); }

int Service::bind() {
    port_ = opts_.port == 0 ? server_.bind_to_any_port(opts_.host) : (server_.bind_to_port(opts_.host, opts_.port) ? opts_.port : -1);
    return port_;
}

void Service::run() { server_.listen_after_bind(); }
void Service::stop() { server_.stop(); }
std::string Service::baseUrl() const { return "http://" + opts_.host + ":" + std::to_string(port_) + opts_.basePath; }

void Service::routes() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind(kAdminPrefix, 0) == 0) {
            if (!loopback(req.remote_addr)) {
                failure(res, 403, "k_gw_000403", "admin endpoints answer loopback callers only");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        }
        auto fault = faults_.take(req.method, req.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        if (!fault->drop && !fault->status) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("X-Dev-Service-Fault", "injected");
        res.set_header("Connection", "close");
        for (auto& [k, v] : fault->headers) res.set_header(k, v);
        if (fault->drop) {
            // Headers go out, then the connection closes before the promised body.
            res.status = fault->status.value_or(200);
            res.set_content_provider(
                1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        } else {
            res.status = *fault->status;
            bool isJson = !json::parse(fault->body, nullptr, false).is_discarded();
            res.set_content(fault->body, isJson ? "application/json" : "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    // Answers of httplib itself (404, 413, 400) get an envelope too.
    server_.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty() || res.content_provider_)
            return httplib::Server::HandlerResponse::Unhandled;
        std::string msg = res.status == 404   ? "no such endpoint"
                          : res.status == 413 ? "request body too large"
                          : res.status == 400 ? "bad request"
                                              : "request failed";
        std::string code = "k_gw_000" + std::to_string(res.status);
        res.set_content(dumpJson(envelope(code, msg, nullptr)), "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    }));

    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (opts_.verbose) pindra::log::line(req.method + " " + req.path + " -> " + std::to_string(res.status));
        if (req.path.rfind(kAdminPrefix, 0) == 0) return;
        journal_.add(journalEntry(req, res));
    });

    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "internal error";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = std::string("internal error: ") + e.what();
        } catch (...) {
        }
        failure(res, 500, "k_gw_000500", what);
    });

    innerApi();
    mem0Api();
    adminApi();
}

void Service::innerApi() {
    const std::string app = regexEscape(opts_.basePath) + "/v1/app/(.+)/stravik/";
    using Handler = std::function<void(const std::string& app, const httplib::Request&, httplib::Response&)>;
    auto guarded = [this](Handler h) {
        return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
            if (opts_.sendLogId) {
                res.set_header("X-Qv-Logid", randomHex(12));
                res.set_header("X-Request-Id", uuid4());
            }
            std::string appId = req.matches[1];
            auto who = auth_.check(req.get_header_value("Authorization"), req.get_header_value("x-api-key"), appId);
            if (!who.ok()) {
                if (who.status == 401) res.set_header("WWW-Authenticate", "Bearer");
                failure(res, who.status, "k_gw_000" + std::to_string(who.status), who.message);
                return;
            }
            h(appId, req, res);
        };
    };
    auto branchOf = [](const httplib::Request& req) {
        std::string b = req.get_param_value("dbBranch");
        return b.empty() ? std::string("main") : b;
    };

    server_.Post(app + "sql", withBody(guarded([this](const std::string& appId, const httplib::Request& req, httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return failure(res, 400, "k_gw_000400", err);
        const json* sql = body->is_object() ? member(*body, "sql") : nullptr;
        if (!sql || !sql->is_string()) return failure(res, 400, "k_gw_000400", "body must be {\"sql\": string}");
        auto outcome = engine_->execute(appId, sql->get<std::string>());
        if (outcome.error) return business(res, *outcome.error);
        ojson results = ojson::array();
        for (auto& r : outcome.results) {
            ojson j = ojson::object();
            j["sqlType"] = r.sqlType;
            j["data"] = r.data;
            if (r.affectedRows) j["affectedRows"] = *r.affectedRows;
            if (r.recordCount) j["recordCount"] = *r.recordCount;
            results.push_back(std::move(j));
        }
        ok(res, ojson{{"results", std::move(results)}});
    })));

    server_.Post(app + "initDatabase", withBody(guarded([this, branchOf](const std::string& appId, const httplib::Request& req,
                                                                 httplib::Response& res) {
        auto a = engine_->init(appId, branchOf(req));
        if (a.error) return business(res, *a.error);
        ok(res, *a.value);
    })));

    server_.Get(app + "schema", guarded([this](const std::string& appId, const httplib::Request& req, httplib::Response& res) {
        std::string format = req.get_param_value("format");
        if (format.empty()) format = "schema";
        auto names = splitNames(req.get_param_value("tableNames"));
        if (format == "ddl") {
            auto a = engine_->ddl(appId, names);
            if (a.error) return business(res, *a.error);
            return ok(res, ojson{{"ddl", *a.value}});
        }
        if (format != "schema") return failure(res, 400, "k_gw_000400", "format must be \"schema\" or \"ddl\"");
        auto a = engine_->schema(appId, names);
        if (a.error) return business(res, *a.error);
        ok(res, ojson{{"schema", *a.value}});
    }));

    auto credentials = [](const Mem0Credentials& c) {
        ojson d = ojson::object();
        d["projectID"] = c.projectId;
        d["apiKey"] = c.apiKey;
        d["host"] = c.host;
        return d;
    };
    const BusinessError quota{"k_sv_2000006", "mem0 provisioning quota exhausted"};
    server_.Post(app + "memory/provision", withBody(guarded([this, credentials, quota](const std::string& appId,
                                                                             const httplib::Request&,
                                                                             httplib::Response& res) {
        auto c = memory_->provision(appId);
        if (!c) return business(res, quota);
        ok(res, credentials(*c));
    })));
    server_.Post(app + "memory/rotateKey", withBody(guarded([this, credentials, quota](const std::string& appId,
                                                                             const httplib::Request&,
                                                                             httplib::Response& res) {
        auto c = memory_->rotate(appId);
        if (!c) return business(res, quota);
        ok(res, credentials(*c));
    })));

    server_.Post(app + "execution/report", withBody(guarded([this](const std::string& appId, const httplib::Request& req,
                                                           httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return failure(res, 400, "k_gw_000400", err);
        if (!body->is_object()) return failure(res, 400, "k_gw_000400", "report must be a JSON object");
        std::size_t id = memory_->addReport(appId, *body);
        ok(res, ojson{{"reportID", id}});
    })));
}

void Service::mem0Api() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        std::string auth = req.get_header_value("Authorization");
        const std::string scheme = "Token ";
        if (auth.size() <= scheme.size() || auth.compare(0, scheme.size(), scheme) != 0) {
            json e = {{"detail", "Authentication credentials were not provided."}};
            return sendJson(res, 401, e);
        }
        auto appId = memory_->appOfKey(auth.substr(scheme.size()));
        if (!appId) return sendJson(res, 401, ojson{{"detail", "Invalid API key."}});
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return sendJson(res, 400, ojson{{"detail", err}});
        auto bad = [&](const std::string& why) { sendJson(res, 400, ojson{{"detail", why}}); };
        if (!body->is_object()) return bad("body must be a JSON object");
        auto msgs = body->find("messages");
        if (msgs == body->end() || !msgs->is_array() || msgs->empty()) return bad("messages must be a non-empty list");
        for (auto& m : *msgs) {
            if (!m.is_object() || !m.contains("content") || !m["content"].is_string() || !m.contains("role") ||
                !m["role"].is_string())
                return bad("each message needs string \"role\" and \"content\"");
        }
        for (const char* k : {"agent_id", "user_id"}) {
            if (body->contains(k) && !(*body)[k].is_string()) return bad(std::string(k) + " must be a string");
        }
        std::string id = memory_->addMemory(*appId, *body);
        ojson item = ojson::object();
        item["message"] = "Memory processing has been queued for background execution";
        item["status"] = "PENDING";
        item["event_id"] = id;
        sendJson(res, 200, ojson{{"results", ojson::array({item})}});
    };
    server_.Post(std::string(kMem0Prefix) + "/v1/memories/?", withBody(handler));
}

void Service::adminApi() {
    auto get = [this](const std::string& name, std::function<json()> f) {
        server_.Get(std::string(kAdminPrefix) + name, [f = std::move(f)](const httplib::Request&, httplib::Response& res) {
            sendJson(res, 200, f());
        });
    };
    get("health", [this] { return json{{"status", "ok"}, {"engine", engine_->name()}}; });
    get("requests", [this] { return json{{"requests", journal_.list()}}; });
    get("reports", [this] { return json{{"reports", memory_->reports()}}; });
    get("memories", [this] { return json{{"memories", memory_->memories()}}; });
    get("apps", [this] { return json{{"apps", memory_->apps()}}; });
    get("faults", [this] { return json{{"faults", faults_.list()}}; });
    server_.Delete(std::string(kAdminPrefix) + "requests", [this](const httplib::Request&, httplib::Response& res) {
        journal_.clear();
        sendJson(res, 200, json{{"status", "ok"}});
    });
    server_.Delete(std::string(kAdminPrefix) + "faults", [this](const httplib::Request&, httplib::Response& res) {
        faults_.clear();
        sendJson(res, 200, json{{"status", "ok"}});
    });
    server_.Post(std::string(kAdminPrefix) + "faults", withBody([this](const httplib::Request& req, httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return sendJson(res, 400, json{{"error", err}});
        json list = body->is_array() ? *body : json::array({*body});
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
