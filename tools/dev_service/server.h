#pragma once
// HTTP front of the dev service: routing, envelopes, identity checks,
// fault injection, access log, request journal and the loopback admin
// endpoints.
#include <atomic>
#include <memory>
#include <string>

#include "auth.h"
#include "faults.h"
#include "http_server.h"
#include "journal.h"
#include "memory_store.h"
#include "options.h"
#include "sql_engine.h"

namespace devsvc {

// Admin endpoints live below this prefix, outside the base path.
inline constexpr const char* kAdminPrefix = "/__admin/";

class Service {
public:
    explicit Service(const Options& opts);

    // Binds opts.host:opts.port (0 = any) without sharing the port with
    // another listener; returns the port, or -1 with err naming the reason.
    int bind(std::string& err);
    // The database and the Mem0 store; both are needed before run().
    void attach(std::unique_ptr<SqlEngine> engine, std::unique_ptr<MemoryStore> memory);
    void run();   // blocks until stop()
    // Safe from any thread, also before run() has started listening.
    void stop();
    // After run(): closes the database and the state store, so that nothing
    // of them is left to recover at the next start.
    void close();
    std::string root() const;     // http://127.0.0.1:PORT
    std::string baseUrl() const;  // root() + base path

private:
    void routes();
    void innerApi();
    void mem0Api();
    void adminApi();
    void logCall(const httplib::Request& req, const httplib::Response& res);
    // A request whose body must not be read: invalid or too large
    // Content-Length, or a body where the method has none. Answers it.
    bool refuseBody(const httplib::Request& req, httplib::Response& res);

    const Options& opts_;
    std::unique_ptr<SqlEngine> engine_;
    std::unique_ptr<MemoryStore> memory_;
    Authenticator auth_;
    FaultTable faults_;
    Journal journal_;
    HttpServer server_;
    int port_ = -1;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace devsvc
