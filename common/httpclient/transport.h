#pragma once
// The wire side of HttpClient, on libcurl: sends one prepared request, whose
// headers (the authentication ones included) are final, and receives the
// whole response within the time limit. How bytes move (proxies, uploads,
// error texts of failed transfers) is decided here; which headers a request
// carries is not.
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
};

struct Result {
    ResponsePtr response;             // set when a response head arrived
    std::optional<std::string> error;  // transport failure before the head
};

Result send(const Request& req);

// Loads libcurl now (see PrepareTransport).
void prepare();

}  // namespace pindra::httpclient::transport
