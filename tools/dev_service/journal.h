#pragma once
// What the service received, for tests to inspect.
#include <cstddef>
#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace devsvc {

class Journal {
public:
    explicit Journal(std::size_t capacity = 10000) : capacity_(capacity) {}
    // Adds an entry and returns its sequence number (from 1).
    std::size_t add(nlohmann::json entry);
    nlohmann::json list() const;
    void clear();

private:
    mutable std::mutex mu_;
    std::size_t capacity_;
    std::size_t seq_ = 0;
    std::deque<nlohmann::json> entries_;
};

}  // namespace devsvc
