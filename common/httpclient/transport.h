#pragma once
// The wire side of HttpClient, on libcurl: sends one prepared request and
// receives the whole response within the time limit.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/message.h"
#include "httpclient/url.h"

namespace pindra::httpclient::transport {

struct Request {
    std::string method;
    url::URL url;
    std::vector<std::pair<std::string, std::string>> headers;  // canonical names, validated
    const RequestBody* body = nullptr;  // borrowed: the caller keeps it for the call
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<std::atomic<bool>> cancelled;
    int64_t maxResponseSize = 0;
};

struct Result {
    ResponsePtr response;             // set when a response head arrived
    std::optional<std::string> error;  // transport failure before the head
    bool sizeExceeded = false;
    int64_t declaredLength = -1;
};

Result send(const Request& req);

// Loads libcurl now (see PrepareTransport).
void prepare();

}  // namespace pindra::httpclient::transport
