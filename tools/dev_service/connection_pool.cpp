#include "connection_pool.h"

#include <algorithm>

namespace devsvc {

ConnectionPool::ConnectionPool(std::size_t started, std::size_t most) : most_(std::max<std::size_t>(most, 1)) {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < std::min(started, most_); ++i) threads_.emplace_back([this] { work(); });
}

void ConnectionPool::enqueue(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    // More jobs waiting than idle threads to take them: one more thread.
    if (jobs_.size() > idle_ && threads_.size() < most_) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
}

void ConnectionPool::shutdown() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        ending_ = true;
    }
    wake_.notify_all();
    // No thread is added once ending_ is set, and only this thread reads the list now.
    for (auto& t : threads_) t.join();
}

void ConnectionPool::work() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
        ++idle_;
        wake_.wait(lock, [this] { return !jobs_.empty() || ending_; });
        --idle_;
        if (jobs_.empty()) return;
        auto fn = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
    }
}

}  // namespace devsvc
