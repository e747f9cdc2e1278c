/*
 * Answers the service's HTTP calls by screening each request, passing it to the SQL engine or the
 * memory store and wrapping the outcome in an envelope. The constructor sets limits and registers
 * the routes; bind() and attach() must both come before run(), because the handlers use the engine
 * and the store without checking for null. A call passes the pre-routing handler (body check,
 * admin check, faults), then its route, then the post-routing handler that logs it. Start time and
 * database notices reach the log through thread-local variables, so a call has to stay on one
 * thread.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

#include "access_log.h"
#include "crypto.h"
#include "http_util.h"
#include "mem0_api.h"
#include "sql_answer.h"
#include "timefmt.h"
#include "log/log.h"

namespace devsvc {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

const char* kMem0Prefix = "/mem0";

// When the call being served on this worker thread began (set before
// routing, read by the logger once the answer is written).
thread_local std::optional<std::chrono::steady_clock::time_point> callStart;
// What the database said while serving that call, for its log line.
thread_local std::vector<std::string> callNotices;

// Makes a configured text match literally inside a route pattern: "/api.v1" becomes "/api\.v1", so
// the dot no longer matches any character.
std::string regexEscape(const std::string& s) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : s) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

json journalEntry(const httplib::Request& req, const httplib::Response& res) {
    json headers = json::object();
    for (auto& [k, v] : req.headers) {
        // httplib adds these four entries to the header map itself; the client did not send them.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
        std::string lower;
        for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = v;
        // Bearer tokens and Mem0 keys are credentials: only their scheme is kept.
        if (lower == "authorization") value = v.substr(0, v.find(' ')) + " ***";
        headers[k] = value;
    }
    json query = json::object();
    // A parameter given twice keeps its last value here: "?a=1&a=2" is recorded as "2".
    for (auto& [k, v] : req.params) query[k] = v;
    // The clock is read once so that both time fields describe the same instant.
    std::int64_t now = nowMillis();
    json e = json::object();
    e["time"] = formatTime(now);
    e["timeMs"] = now;
    e["method"] = req.method;
    e["path"] = req.path;
    e["query"] = query;
    e["headers"] = headers;
    if (auto claims = Authenticator::peekClaims(req.get_header_value("Authorization"))) e["tokenClaims"] = *claims;
    // The size is that of the whole body, while the next field may hold only its beginning;
    // bodyTruncated tells the two cases apart.
    e["bodySize"] = req.body.size();
    e["body"] = Journal::excerpt(req.body);
    e["bodyTruncated"] = req.body.size() > Journal::kBodyKept;
    e["status"] = res.status;
    // The pre-routing handler sets this header on answers it makes up. A fault that only delays
    // the call does not set it and is recorded as false.
    e["fault"] = res.has_header("X-Dev-Service-Fault");
    return e;
}

// Why binding failed, asked of the system with a plain socket of our own
// (httplib keeps the error to itself): "address already in use".
std::string bindFailure(const std::string& host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int yes = 1;
    // The probe uses the same option as the listening socket; without it, connections lingering in
    // TIME_WAIT could give a reason that did not apply to the real attempt.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // This text remains when the probe itself can bind, for instance because the port was released
    // in the meantime.
    std::string reason = "cannot bind";
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        reason = "not an IPv4 address";
    } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is read before close(), which may overwrite it.
        reason = std::strerror(errno);
    }
    close(fd);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

bool chunked(const httplib::Request& req) {
    return req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}

}  // namespace

// opts_ is a reference, so the caller's Options object must live as long as the service.
Service::Service(const Options& opts)
    : opts_(opts), auth_(opts.accessSecret, opts.acceptUnverifiedTokens, opts.extraApiKeys) {
    for (const auto& text : opts.faults) {
        // Validated by main before the service is built.
        FaultRule r;
        // parse() returns something that tests true when it fails, hence the negation. The false
        // passed to json::parse turns off exceptions and yields a discarded value for malformed
        // text.
        if (!FaultTable::parse(json::parse(text, nullptr, false), r)) faults_.add(r);
    }
    ConnectionLimits limits;
    limits.headTimeout = std::chrono::seconds(opts.headerTimeout);
    limits.bodyTimeout = std::chrono::seconds(opts.bodyTimeout);
    limits.threads = static_cast<std::size_t>(opts.threads);
    limits.connections = static_cast<std::size_t>(opts.maxConnections);
    server_.configure(limits);
    // The same limit is applied in refuseBody() to the announced length and is handed to
    // withBody() for the routes that take a body.
    server_.set_payload_max_length(opts.maxBody);
    server_.set_write_timeout(30, 0);
    // httplib's default sets SO_REUSEPORT, with which a second service binds
    // the same port and takes a share of the calls. SO_REUSEADDR alone still
    // allows a quick restart while old connections linger in TIME_WAIT.
    // httplib writes an answer's headers and body separately: with Nagle's
    // algorithm the body then waits for the client's delayed acknowledgement
    // (40 ms) on every call after the first of a kept-alive connection.
    server_.set_tcp_nodelay(true);
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The handlers capture this and look up engine_ and memory_ when a call arrives, so the routes
    // can be registered before attach() has filled them.
    routes();
}

void Service::attach(std::unique_ptr<SqlEngine> engine, std::unique_ptr<MemoryStore> memory) {
    engine_ = std::move(engine);
    memory_ = std::move(memory);
}

int Service::bind(std::string& err) {
    // With port 0 the system picks a free port, and the number it chose is kept for root(). In the
    // other case bind_to_port() only says whether it worked, so failure is mapped to -1 to match.
    port_ = opts_.port == 0 ? server_.bind_to_any_port(opts_.host)
                            : (server_.bind_to_port(opts_.host, opts_.port) ? opts_.port : -1);
    if (port_ < 0) {
        err = "cannot listen on " + opts_.host + ":" + std::to_string(opts_.port) + ": " +
              bindFailure(opts_.host, opts_.port);
        return port_;
    }
    server_.widenBacklog();
    return port_;
}

void Service::run() {
    if (!stopRequested_) server_.listen_after_bind();
    // Set even when listening was skipped, since stop() may be waiting for either this flag or a
    // running server.
    finished_ = true;
}

void Service::stop() {
    // The flag is raised before the wait. If run() has yet to test it, listening is skipped and
    // finished_ ends the wait; if run() is already past the test, the server soon reports that it
    // is running and can be stopped. The wait therefore relies on run() being called at some
    // point.
    stopRequested_ = true;
    server_.halt();
    // httplib's stop() does nothing until the server listens.
    while (!finished_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server_.stop();
}

// The handlers dereference both pointers without a check, so no call may still be in progress when
// they are reset.
void Service::close() {
    memory_.reset();
    engine_.reset();
}

// The port is known only once bind() has succeeded; until then port_ is -1.
std::string Service::root() const { return "http://" + opts_.host + ":" + std::to_string(port_); }
std::string Service::baseUrl() const { return root() + opts_.basePath; }

// Runs once the answer is ready and uses up what the call left on its thread. Latency stays empty
// if no start time was recorded.
void Service::logCall(const httplib::Request& req, const httplib::Response& res) {
    std::optional<double> latency;
    if (callStart) latency = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - *callStart).count();
    // Worker threads serve many calls, so the start time is cleared, and the notices are swapped
    // out below, to keep them from showing up in the next call's log line.
    callStart.reset();
    std::vector<std::string> notices;
    notices.swap(callNotices);
    if (!opts_.quiet) pindra::log::line(accessLogLine(req, res, latency, opts_.verbose, notices));
    // rfind() with position 0 is a prefix test. Admin calls appear in the access log but not in
    // the journal, so reading the journal does not add to it.
    if (req.path.rfind(kAdminPrefix, 0) != 0) journal_.add(journalEntry(req, res));
}

void Service::routes() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        callStart = std::chrono::steady_clock::now();
        // Comes before the admin and fault branches, so a call with an unacceptable body is
        // refused on any path, whatever fault rules exist.
        if (refuseBody(req, res)) return httplib::Server::HandlerResponse::Handled;
        if (req.path.rfind(kAdminPrefix, 0) == 0) {
            if (!loopback(req.remote_addr)) {
                answerAndClose(res, 403, "k_gw_000403", "admin endpoints answer loopback callers only");
                return httplib::Server::HandlerResponse::Handled;
            }
            // Admin calls leave here, before faults_ is asked, so a fault rule cannot cut off the
            // endpoints below the admin prefix.
            return httplib::Server::HandlerResponse::Unhandled;
        }
        auto fault = faults_.take(req.method, req.path);
        if (!fault) return httplib::Server::HandlerResponse::Unhandled;
        // The delay is spent on the worker thread, which serves nothing else meanwhile.
        if (fault->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
        // A rule with neither drop nor a status only slows the call down; routing then goes on as
        // usual.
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
            // The type follows from the text: {"a":1} and a bare 503 both parse as JSON, while
            // "try later" without quotes goes out as text/plain, as does an empty body.
            bool isJson = !json::parse(fault->body, nullptr, false).is_discarded();
            res.set_content(fault->body, isJson ? "application/json" : "text/plain");
        }
        return httplib::Server::HandlerResponse::Handled;
    });

    // A client that announces a body with Expect: 100-continue hears at once
    // that it must not send it.
    server_.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Returning 100 makes httplib ask the client for the body; another value becomes the final
        // status, and the body is not requested.
        if (!refuseBody(req, res)) return 100;
        // httplib writes this answer as it is, without counting its body.
        res.set_header("Content-Length", std::to_string(res.body.size()));
        return res.status;
    });

    // Answers of httplib itself (404, 413, 400, a body that stopped
    // arriving) get an envelope too.
    std::string tooLarge = "request body too large (limit " + std::to_string(opts_.maxBody) + " bytes)";
    // The handler below captures both messages by value, since these locals are gone by the time
    // it runs.
    std::string stalled =
        "request body not received in time: nothing arrived for " + std::to_string(opts_.bodyTimeout) + " s";
    // The explicit wrapper selects the overload whose return value tells httplib whether the
    // answer was handled.
    server_.set_error_handler(
        httplib::Server::HandlerWithResponse([this, tooLarge, stalled](const httplib::Request& req, httplib::Response& res) {
            // Answers that already have content are left alone, including the content provider of
            // a dropped fault, whose body is empty. An error that is only a status gets an
            // envelope.
            if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
            std::string msg = res.status == 413 ? tooLarge : res.status == 400 ? "bad request" : "request failed";
            if (res.status != 404) {
                // The request was not read to its end (or not understood):
                // what follows it on the connection cannot be trusted.
                res.set_header("Connection", "close");
            }
            // Tested before the 404 branch, so a stalled body is reported as 408 whatever status
            // httplib had chosen.
            if (requestReadTimedOut()) {
                res.status = 408;
                msg = stalled;
            } else if (res.status == 404) {
                // A path that exists for other methods becomes 405: if it is registered for POST
                // alone, a GET gets "Allow: POST". An empty list leaves the 404.
                auto allowed = server_.allowedMethods(req.path);
                msg = "no such endpoint";
                if (!allowed.empty()) {
                    std::string list;
                    for (auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
                    res.status = 405;
                    res.set_header("Allow", list);
                    msg = "method " + req.method + " not allowed here (allowed: " + list + ")";
                }
            }
            // Built last, because the branches above may have changed the status; a 404 that
            // turned into 405 carries k_gw_000405.
            std::string code = "k_gw_000" + std::to_string(res.status);
            res.set_content(dumpJson(envelope(code, msg, nullptr)), "application/json; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server_.setRefusalHandler([](const httplib::Request&, httplib::Response& res, const Refusal& why) {
        failure(res, why.status, "k_gw_000" + std::to_string(why.status), why.message);
    });

    // Logged once the answer is ready, before it goes out: a caller that has
    // its answer finds its call in the journal and the log, in order.
    server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) { logCall(req, res); });

    server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        std::string what = "internal error";
        try {
            // Rethrowing is the way to reach the text behind an exception_ptr. Something thrown
            // that is not a std::exception keeps the general message.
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

    // Last: any other call with a body is read through the size limit before it answers 404.
    auto notFound = withBody(opts_.maxBody, [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Registered through the base class, so httplib's own methods are used even where HttpServer
    // declares the same names. The error handler depends on allowedMethods() leaving these
    // patterns out: they match every path, and counting them would turn each 404 into a 405.
    httplib::Server& all = server_;
    all.Post(".*", notFound);
    all.Put(".*", notFound);
    all.Patch(".*", notFound);
    all.Delete(".*", notFound);
}

// Judges the request by its header fields alone, so it can run before routing and before a client
// waiting for 100-continue sends anything. When it returns true the answer is already filled in,
// and the caller must not go on to serve the request.
bool Service::refuseBody(const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> lengths;
    // Repeated Content-Length fields are all collected, so that contentLength() can refuse values
    // that disagree.
    for (std::size_t i = 0; i < req.get_header_value_count("Content-Length"); ++i)
        lengths.push_back(req.get_header_value("Content-Length", i));
    // The length is 0 both without the field and for "Content-Length: 0", so a GET with either
    // passes, while a GET announcing 5 bytes is refused with 400.
    auto [length, why] = contentLength(lengths, opts_.maxBody);
    // Bodies are read (and held to --max-body) by the handlers of these
    // methods only; httplib would read any other chunked body whole, and
    // leave any other body unread, to be taken for the next request.
    if (!why && (chunked(req) || length > 0) && req.method != "POST" && req.method != "PUT" &&
        req.method != "PATCH" && req.method != "DELETE")
        why = Refusal{400, "a " + req.method + " request carries no body"};
    if (!why) return false;
    answerAndClose(res, why->status, "k_gw_000" + std::to_string(why->status), why->message);
    return true;
}

// Registers the calls made on behalf of an app. The app's id is the first capture group of the
// path, so with base path "/x" a call to /x/v1/app/demo/stravik/sql acts for "demo". Each route is
// wrapped in guarded(), and the POST routes also in withBody() around it.
void Service::innerApi() {
    const std::string app = regexEscape(opts_.basePath) + "/v1/app/(.+)/stravik/";
    using Handler = std::function<void(const std::string& app, const httplib::Request&, httplib::Response&)>;
    // Adds the identity check to a handler: h runs only if the credentials are accepted for the
    // app named in the path. The returned lambda owns h, since this function's own variables end
    // with innerApi().
    auto guarded = [this](Handler h) {
        return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
            if (opts_.sendLogId) {
                res.set_header("X-Qv-Logid", randomHex(12));
                res.set_header("X-Request-Id", uuid4());
            }
            std::string appId = req.matches[1];
            auto who = auth_.check(req.get_header_value("Authorization"), req.get_header_value("x-api-key"), appId);
            if (!who.ok()) {
                // HTTP requires a 401 answer to name the scheme to log in with; other refusals
                // carry no such header.
                if (who.status == 401) res.set_header("WWW-Authenticate", "Bearer");
                failure(res, who.status, "k_gw_000" + std::to_string(who.status), who.message);
                return;
            }
            h(appId, req, res);
        };
    };
    // A missing dbBranch and an empty one look the same here, and both select "main".
    auto branchOf = [](const httplib::Request& req) {
        std::string b = req.get_param_value("dbBranch");
        return b.empty() ? std::string("main") : b;
    };

    server_.Post(app + "sql", withBody(opts_.maxBody, guarded([this](const std::string& appId, const httplib::Request& req, httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return failure(res, 400, "k_gw_000400", err);
        // A body that is valid JSON but not an object leads to a null pointer, and so to the same
        // 400 as a missing "sql".
        const json* sql = body->is_object() ? member(*body, "sql") : nullptr;
        if (!sql || !sql->is_string()) return failure(res, 400, "k_gw_000400", "body must be {\"sql\": string}");
        auto outcome = engine_->execute(appId, sql->get<std::string>());
        // Stored before the error is examined, so the notices of a failed statement reach the log
        // line too.
        callNotices = std::move(outcome.notices);
        if (outcome.error) return business(res, *outcome.error);
        // The results are handed over for good, because the answer is written from them after this
        // handler has returned.
        sendSqlAnswer(res, std::move(outcome.results));
    })));

    server_.Post(app + "initDatabase", withBody(opts_.maxBody, guarded([this, branchOf](const std::string& appId, const httplib::Request& req,
                                                                 httplib::Response& res) {
        auto a = engine_->init(appId, branchOf(req));
        if (a.error) return business(res, *a.error);
        ok(res, *a.value);
    })));

    // No withBody() is needed: refuseBody() has already turned away a GET that carries a body.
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
        // ordered_json keeps the order of insertion; plain json would sort the keys and put apiKey
        // first.
        ojson d = ojson::object();
        d["projectID"] = c.projectId;
        d["apiKey"] = c.apiKey;
        d["host"] = c.host;
        return d;
    };
    // credentials is captured by value because it is a local of innerApi() and the route outlives
    // it.
    server_.Post(app + "memory/provision",
                 withBody(opts_.maxBody, guarded([this, credentials](const std::string& appId, const httplib::Request&,
                                                                     httplib::Response& res) {
                     auto c = memory_->provision(appId);
                     if (c.error) return business(res, *c.error);
                     ok(res, credentials(*c.value));
                 })));
    server_.Post(app + "memory/rotateKey",
                 withBody(opts_.maxBody, guarded([this, credentials](const std::string& appId, const httplib::Request&,
                                                                     httplib::Response& res) {
                     auto c = memory_->rotate(appId);
                     if (c.error) return business(res, *c.error);
                     ok(res, credentials(*c.value));
                 })));

    server_.Post(app + "execution/report", withBody(opts_.maxBody, guarded([this](const std::string& appId, const httplib::Request& req,
                                                           httplib::Response& res) {
        std::string err;
        auto body = parseBody(req.body, err);
        if (!body) return failure(res, 400, "k_gw_000400", err);
        // Checked here because parseBody() succeeding does not settle that the value is an object;
        // an array gets this 400.
        if (!body->is_object()) return failure(res, 400, "k_gw_000400", "report must be a JSON object");
        auto id = memory_->addReport(appId, *body);
        // An empty id means the report was not stored, which is reported as a fault of the service
        // and not of the caller.
        if (!id) return failure(res, 500, "k_gw_000500", "cannot store the report");
        ok(res, ojson{{"reportID", *id}});
    })));
}

// memory_ is still empty at this point, so the unique_ptr itself is passed and not the raw pointer
// it holds; a null copied now would never see the store that attach() brings.
void Service::mem0Api() { registerMem0Api(server_, memory_, kMem0Prefix, opts_.maxBody); }

}  // namespace devsvc
