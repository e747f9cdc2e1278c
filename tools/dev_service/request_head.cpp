/*
 * Finds the end of an HTTP request head while its bytes are still arriving, holds it to size
 * limits, and separately settles the body length from the Content-Length values. scan() keeps its
 * cursor between calls, so the caller passes the whole text from its first byte each time; once
 * the state has left NeedMore, further calls change nothing. method() and target() read the kept
 * start of the request line, so they also work for a refused head.
 */
#include "request_head.h"

#include <charconv>

namespace devsvc {

namespace {

// How much of the request line is kept for the log.
constexpr std::size_t kKeptRequestLine = 200;

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One element of a Content-Length list: decimal digits only (no sign, no
// blanks inside), within 64 bits.
std::optional<std::uint64_t> lengthValue(std::string_view s) {
    s = trimmed(s);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // from_chars stops at the first character it cannot use, so without the comparison of end
    // "12x" would count as 12. A number beyond 64 bits shows up in ec.
    if (s.empty() || s.front() < '0' || s.front() > '9' || ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}

}  // namespace

HeadReader::State HeadReader::refuse(int status, std::string message) {
    refusal_ = {status, std::move(message)};
    return state_ = State::Refused;
}

HeadReader::State HeadReader::scan(std::string_view received) {
    for (; state_ == State::NeedMore && scanned_ < received.size(); ++scanned_) {
        char c = received[scanned_];
        if (firstLine_ && requestLine_.size() < kKeptRequestLine) requestLine_ += c;
        // Limits are checked at every byte: a line over its limit is refused before it ends.
        std::size_t line = scanned_ + 1 - lineStart_;
        if (firstLine_ && line > limits_.requestLine)
            return refuse(414, "URL too long: the request line is limited to " + std::to_string(limits_.requestLine) +
                                   " bytes");
        if ((!firstLine_ && line > limits_.headerLine) || scanned_ + 1 > limits_.head)
            return refuse(431, "request header fields too large: at most " + std::to_string(limits_.headerLine) +
                                   " bytes a line and " + std::to_string(limits_.head) + " in all");
        if (c != '\n') continue;
        // Two bytes starting with '\r' are the blank line that ends the head. For "GET /
        // HTTP/1.1\r\n\r\n" the last byte is at index 17 and lineStart_ is 16, so line is 2 and
        // size_ becomes 18. Bytes after that belong to the body and are not examined.
        if (!firstLine_ && line == 2 && received[lineStart_] == '\r') {
            size_ = scanned_ + 1;
            state_ = State::Complete;
        }
        firstLine_ = false;
        lineStart_ = scanned_ + 1;
    }
    return state_;
}

std::string HeadReader::method() const {
    return requestLine_.substr(0, requestLine_.find_first_of(" \r\n"));
}

std::string HeadReader::target() const {
    auto space = requestLine_.find(' ');
    if (space == std::string::npos) return "";
    // In "GET /a HTTP/1.1" the first space is at 3 and the next at 6, which gives "/a".
    auto end = requestLine_.find_first_of(" \r\n", space + 1);
    if (end != std::string::npos) return requestLine_.substr(space + 1, end - space - 1);
    // The line went on beyond what was kept.
    return requestLine_.substr(space + 1) + (requestLine_.size() >= kKeptRequestLine ? "..." : "");
}

ContentLength contentLength(const std::vector<std::string>& fields, std::size_t maxBody) {
    std::optional<std::uint64_t> length;
    for (const auto& field : fields) {
        std::string_view rest = field;
        while (true) {
            auto comma = rest.find(',');
            // Without a comma, substr(0, npos) takes all that is left. An empty element is refused
            // too, so "5," fails although its first value is valid.
            auto n = lengthValue(rest.substr(0, comma));
            // Agreement is checked across fields as well as inside one: "5, 5" gives 5, while "5"
            // and "6" in two fields are refused.
            if (!n || (length && *length != *n))
                return {0, Refusal{400, "invalid Content-Length: " + (n ? std::string("the values differ") : field)}};
            length = n;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (length && *length > maxBody)
        return {*length, Refusal{413, "request body too large (limit " + std::to_string(maxBody) + " bytes)"}};
    return {length.value_or(0), std::nullopt};
}

}  // namespace devsvc
