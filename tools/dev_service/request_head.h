#pragma once
// The head of an HTTP request (request line and header fields), checked as
// its bytes arrive and before anything else reads it: a head over the limits
// is refused without waiting for the rest of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsvc {

// An answer the service gives instead of serving the request.
struct Refusal {
    int status = 0;
    std::string message;
};

struct HeadLimits {
    // Both per line with its line end; httplib refuses longer lines with a bare 400.
    std::size_t requestLine = 8192;
    std::size_t headerLine = 8192;
    std::size_t head = 64 * 1024;  // the whole head, blank line included
};

class HeadReader {
public:
    enum class State { NeedMore, Complete, Refused };

    explicit HeadReader(const HeadLimits& limits = {}) : limits_(limits) {}

    // Looks at the bytes received so far, always the same text grown at its
    // end; only the new part is examined. Once Complete, size() is the length
    // of the head; once Refused, refusal() says why.
    State scan(std::string_view received);

    std::size_t size() const { return size_; }
    const Refusal& refusal() const { return refusal_; }
    // The method and target of the request line, as far as they arrived
    // (cut to a length fit for a log line).
    std::string method() const;
    std::string target() const;

private:
    State refuse(int status, std::string message);

    HeadLimits limits_;
    State state_ = State::NeedMore;
    std::size_t scanned_ = 0;    // bytes examined so far
    std::size_t lineStart_ = 0;  // where the current line begins
    bool firstLine_ = true;
    std::string requestLine_;    // the start of the request line
    std::size_t size_ = 0;
    Refusal refusal_;
};

// The body length the Content-Length fields of a request announce (0
// without any), or why they are refused: 400 when they are not one
// non-negative decimal number (several fields, or a list in one, must all
// agree), 413 when the body would exceed maxBody.
struct ContentLength {
    std::uint64_t value = 0;
    std::optional<Refusal> refusal;
};
ContentLength contentLength(const std::vector<std::string>& fields, std::size_t maxBody);

}  // namespace devsvc
