#pragma once
// HTTP front of the dev service: routing, envelopes, identity checks,
// fault injection, request journal and the loopback admin endpoints.
#include <memory>
#include <string>

#include <httplib.h>

#include "auth.h"
#include "faults.h"
#include "journal.h"
#include "memory_store.h"
#include "options.h"
#include "sql_engine.h"

namespace devsvc {

class Service {
public:
    Service(const Options& opts, std::unique_ptr<SqlEngine> engine);

    // Binds 127.0.0.1 (opts.port, 0 = any); returns the port or -1.
    int bind();
    // The memory store needs the final host, known once bound.
    void setMem0Host(const std::string& host);
    void run();   // blocks until stop()
    void stop();
    std::string baseUrl() const;
    FaultTable& faults() { return faults_; }

private:
    void routes();
    void innerApi();
    void mem0Api();
    void adminApi();

    const Options& opts_;
    std::unique_ptr<SqlEngine> engine_;
    Authenticator auth_;
    FaultTable faults_;
    Journal journal_;
    std::unique_ptr<MemoryStore> memory_;
    httplib::Server server_;
    int port_ = -1;
};

}  // namespace devsvc
