#pragma once
// What the code under test writes to file descriptor 2 (the tool writes its
// diagnostics with write(2), so stdio-level capture would miss them).
#include <functional>
#include <string>

namespace pindra::testing {

// Redirects descriptor 2 to a temporary file for its lifetime.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Restores stderr (if still captured) and returns what was written.
    std::string finish();

private:
    int saved_ = -1;
    std::string path_;
    bool done_ = false;
    std::string text_;
};

inline std::string captureStderr(const std::function<void()>& fn) {
    StderrCapture capture;
    fn();
    return capture.finish();
}

}  // namespace pindra::testing
