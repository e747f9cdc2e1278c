#pragma once
// What the service received, for tests and people to inspect: the latest
// calls only, each with at most the first kBodyKept bytes of its body.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devsvc {

struct JournalFilter {
    std::string path;                   // part of the request path ("" = any)
    std::optional<std::int64_t> sinceMs;  // received at or after
    std::optional<std::size_t> limit;   // the newest N of what matches
};

class Journal {
public:
    static constexpr std::size_t kBodyKept = 4096;
    static constexpr std::size_t kDefaultCapacity = 1000;

    explicit Journal(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    // Adds an entry (which carries "path" and "timeMs"); returns its sequence number (from 1).
    std::size_t add(nlohmann::json entry);
    // Matching entries, oldest first.
    nlohmann::json list(const JournalFilter& filter = {}) const;
    void clear();
    // The part of a body an entry keeps.
    static std::string excerpt(const std::string& body);

private:
    mutable std::mutex mu_;
    std::size_t capacity_;
    std::size_t seq_ = 0;
    std::deque<nlohmann::json> entries_;
};

}  // namespace devsvc
