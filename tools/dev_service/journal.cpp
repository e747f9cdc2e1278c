/*
 * Keeps a bounded queue of received calls in memory under one mutex. Entries are numbered and
 * appended at the back while the oldest fall off the front, and a query copies its matches out
 * before the lock is released.
 */
#include "journal.h"

namespace devsvc {

std::size_t Journal::add(nlohmann::json entry) {
    std::lock_guard<std::mutex> lock(mu_);
    entry["seq"] = ++seq_;
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
    return seq_;
}

nlohmann::json Journal::list(const JournalFilter& filter) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto matches = [&](const nlohmann::json& e) {
        if (!filter.path.empty() && e.value("path", "").find(filter.path) == std::string::npos) return false;
        return !filter.sinceMs || e.value("timeMs", std::int64_t{0}) >= *filter.sinceMs;
    };
    std::deque<const nlohmann::json*> picked;
    // Newest first, so a limit keeps the latest matches; push_front restores the oldest-first
    // order. A limit of 0 picks nothing.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (filter.limit && picked.size() >= *filter.limit) break;
        if (matches(*it)) picked.push_front(&*it);
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto* e : picked) out.push_back(*e);
    return out;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    // seq_ is left alone, so numbers keep rising after a clear.
    entries_.clear();
}

std::string Journal::excerpt(const std::string& body) {
    if (body.size() <= kBodyKept) return body;
    // Cut before a partial UTF-8 sequence, so the entry stays valid JSON text.
    std::size_t n = kBodyKept;
    while (n > 0 && (static_cast<unsigned char>(body[n]) & 0xC0) == 0x80) --n;
    return body.substr(0, n);
}

}  // namespace devsvc
