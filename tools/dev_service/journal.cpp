#include "journal.h"

namespace devsvc {

std::size_t Journal::add(nlohmann::json entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entry["seq"] = ++seq_;
    entries_.push_back(std::move(entry));
    if (entries_.size() > capacity_) entries_.pop_front();
    return seq_;
}

nlohmann::json Journal::list() const {
    std::lock_guard<std::mutex> lock(mu_);
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : entries_) out.push_back(e);
    return out;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
}

}  // namespace devsvc
