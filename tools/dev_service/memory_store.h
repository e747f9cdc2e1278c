#pragma once
// Mem0 credentials per app, the memories uploaded with them, and the
// execution reports of the tool's memory commands, kept in an SQLite file of
// the data directory: a restart keeps the keys that openclaw.json files hold.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "sql_engine.h"
#include "sqlite_util.h"

namespace devsvc {

struct Mem0Credentials {
    std::string projectId;
    std::string apiKey;
    std::string host;
};

class MemoryStore {
public:
    // Opens (creating) the store at path. host: the Mem0 host handed out
    // from now on; quota: how many apps may be provisioned (none: unlimited).
    // nullptr and err set on failure.
    static std::unique_ptr<MemoryStore> open(const std::string& path, std::string host, std::optional<int> quota,
                                             std::string& err);
    ~MemoryStore();
    MemoryStore(const MemoryStore&) = delete;
    MemoryStore& operator=(const MemoryStore&) = delete;

    // The Mem0 host the previous run handed out, when it differs from this run's.
    const std::optional<std::string>& previousHost() const { return previousHost_; }

    // Same credentials on every call for an app; the quota error when it is used up.
    Answer<Mem0Credentials> provision(const std::string& app);
    // A new key each time; the previous one stops working. Provisions first if needed.
    Answer<Mem0Credentials> rotate(const std::string& app);
    // App owning this key now, if any.
    std::optional<std::string> appOfKey(const std::string& key);

    // An upload is being received: background indexing holds back a while,
    // so that it does not take the processor from the uploads.
    void uploadArriving();
    // Stores one upload, and its user and assistant messages as Mem0 memories;
    // returns its event id (nullopt: the store failed).
    std::optional<std::string> addMemory(const std::string& app, nlohmann::json body);
    std::optional<std::int64_t> addReport(const std::string& app, const nlohmann::json& report);

    // Runs f(connection) with the store to itself: the Mem0 API's queries.
    template <class F>
    auto locked(F&& f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(db_.get());
    }

    nlohmann::json memories();
    nlohmann::json reports();
    nlohmann::json apps();  // per app: project, host, key generation (never the key)

private:
    MemoryStore(SqliteDb db, std::string host, std::optional<int> quota);
    std::optional<Mem0Credentials> find(const std::string& app, int* generation = nullptr);
    bool quotaReached();
    // Moves the upload log of earlier versions (table memories, each upload
    // whole) into the Mem0 tables: the texts to memories (when the upload
    // has none yet), the rest to its event.
    bool moveUploadLog();
    // Indexes long memories a slice at a time while no upload is coming in.
    void indexInBackground();
    Answer<Mem0Credentials> store(const std::string& app, const Mem0Credentials& c, int generation);

    std::mutex mu_;
    SqliteDb db_;
    SqliteDb indexDb_;  // the indexer thread's alone
    std::string host_;
    std::optional<int> quota_;
    std::optional<std::string> previousHost_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::atomic<std::int64_t> lastUploadMs_{0};
    std::thread indexer_;
};

}  // namespace devsvc
