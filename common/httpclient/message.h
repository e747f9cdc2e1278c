#pragma once
// What travels over HTTP, below both the client and its libcurl transport:
// header names and maps, a request body, a response with its body. A new
// field of a message goes here; how a call is made goes to http_client.h,
// how bytes move to transport.cpp, who may make it to platform.h.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace pindra::httpclient {

using HeaderMap = std::map<std::string, std::string>;

// Header name in canonical form: first letter and every letter after a
// hyphen upper case, the rest lower case ("x-api-key" -> "X-Api-Key").
std::string canonicalHeaderKey(std::string_view name);

// Response headers; names are stored canonical, lookups ignore letter case.
class Header {
public:
    // First value of the header, "" when absent.
    std::string get(std::string_view name) const;
    bool has(std::string_view name) const;
    void add(std::string_view name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// One HTTP response, complete in memory when a call returns.
class Response {
public:
    int statusCode = 0;
    std::string status;  // "200 OK": code and reason phrase as sent (standard phrase when none)
    httpclient::Header header;
    int64_t contentLength = -1;  // declared length, -1 when none was declared
    // The request that produced this response.
    std::string requestMethod;
    std::string requestUrl;

    // The bytes that arrived, in the one buffer the transport wrote them to:
    // an answer decoded from it shares it instead of copying it. Never null.
    std::shared_ptr<std::string> body = std::make_shared<std::string>();
    // Why receiving the body stopped early (time limit, broken connection);
    // Body then holds what arrived before.
    std::optional<Error> bodyError;

    // The whole body, or the error that cut it short. The view is valid
    // while Body is.
    Result<std::string_view> viewBody() const {
        if (bodyError) return *bodyError;
        return std::string_view(*body);
    }
    // What arrived, also when receiving the rest failed: what a reader that
    // ignores the read error ends up with.
    std::string_view receivedBody() const { return *body; }
};

using ResponsePtr = std::shared_ptr<Response>;

// A character that may appear in a header name or a method.
bool isTokenChar(unsigned char c);

// Writes the next bytes of a streamed body into [dst, dst + room) and
// returns how many; 0 once the whole body is written.
using BodyReader = std::function<size_t(char* dst, size_t room)>;

// A request body: bytes in memory, or a body produced while it is sent.
// `buffer` marks an in-memory byte buffer (what the JSON path puts here);
// only such bodies are shown by the debug printer. Copies share the bytes
// (or the reader factory): requests are copied by the verb shortcuts, and
// upload bodies are large.
class RequestBody {
public:
    RequestBody() = default;
    RequestBody(std::string bytes, bool isBuffer = true)
        : buffer(isBuffer), bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

    // A body of exactly `size` bytes that is never held whole: every transfer
    // gets a fresh reader from `open` that starts at the first byte, so a
    // retried request sends the whole body again. Sent with its length.
    static RequestBody streamed(uint64_t size, std::function<BodyReader()> open) {
        RequestBody b;
        b.buffer = false;
        b.size_ = size;
        b.open_ = std::move(open);
        return b;
    }

    bool streamed() const { return static_cast<bool>(open_); }
    // The bytes of an in-memory body; empty for a streamed one.
    std::string_view data() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
    uint64_t size() const { return streamed() ? size_ : data().size(); }
    // A reader from the first byte of a streamed body.
    BodyReader open() const { return open_(); }

    bool buffer = true;

private:
    std::shared_ptr<const std::string> bytes_;
    uint64_t size_ = 0;
    std::function<BodyReader()> open_;
};

// Standard reason phrase of a status code ("" when unknown).
std::string statusText(int code);

}  // namespace pindra::httpclient
