#pragma once
// The threads that serve connections: one per open connection, started as
// connections come and kept for the next ones, up to a bound. A connection
// that waits for a slow client holds only its own thread, so slow or stalled
// clients cannot keep the others waiting; above the bound, new connections
// wait for a thread to come free.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace devsvc {

class ConnectionPool : public httplib::TaskQueue {
public:
    // started: threads made at once; most: the bound.
    ConnectionPool(std::size_t started, std::size_t most);

    void enqueue(std::function<void()> fn) override;
    // Serves what is queued, then ends every thread.
    void shutdown() override;

private:
    void work();

    const std::size_t most_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool ending_ = false;
};

}  // namespace devsvc
