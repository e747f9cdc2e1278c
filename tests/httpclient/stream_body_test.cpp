// Streamed request bodies: produced while they are sent, with their length
// declared, from the first byte again on every attempt.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "httpclient/http_client.h"
#include "memory/helpers.h"

namespace pindra::httpclient::stream_body_test {
namespace {

struct Received {
    std::string method;
    std::string body;
    std::string contentLength;
    bool chunked = false;
};

// Records what arrives at every path.
class Server {
public:
    Server() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            seen_.push_back({req.method, req.body, req.get_header_value("Content-Length"),
                             req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos});
            res.set_content("{}", "application/json");
        };
        loopback_.svr.Post(".*", handler);
        loopback_.svr.Put(".*", handler);
        loopback_.start();
    }
    std::string url() const { return loopback_.url(); }
    std::vector<Received> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::vector<Received> seen_;
    memtest::LoopbackServer loopback_;  // stopped first: its handler uses the members above
};

// A body served from `bytes` in pieces of at most `piece` bytes, counting
// the readers opened; `produce` bytes at most (less than declared: a faulty
// producer).
RequestBody countedBody(const std::string& bytes, std::atomic<int>& opens, size_t piece, size_t produce) {
    return RequestBody::Streamed(bytes.size(), [&bytes, &opens, piece, produce]() -> BodyReader {
        ++opens;
        return [&bytes, piece, produce, pos = size_t{0}](char* dst, size_t room) mutable {
            const size_t n = std::min({room, piece, produce - pos});
            std::memcpy(dst, bytes.data() + pos, n);
            pos += n;
            return n;
        };
    });
}

TEST(StreamedBody, SentWithItsLengthAndWholeOnEveryAttempt) {
    Server server;
    std::string payload;
    for (int i = 0; payload.size() < 3 * 1024 * 1024; ++i) payload += "row " + std::to_string(i) + ";";
    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        std::atomic<int> opens{0};
        RequestConfig request;
        request.Method = method;
        request.URL = server.url() + "/upload";
        request.Body = countedBody(payload, opens, 1000, payload.size());
        ASSERT_FALSE(request.Body->buffer);
        const size_t before = server.seen().size();
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A fresh client per attempt, as the uploads do.
            auto client = NewHttpClient(HttpClientConfig{});
            Outcome out = client->Do(Context{}, &request);
            ASSERT_FALSE(out.error) << out.error->text();
        }
        EXPECT_EQ(opens.load(), 2);
        auto seen = server.seen();
        ASSERT_EQ(seen.size(), before + 2);
        for (size_t i = before; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].method, method);
            EXPECT_TRUE(seen[i].body == payload) << seen[i].body.size() << " bytes";
            EXPECT_EQ(seen[i].contentLength, std::to_string(payload.size()));
            EXPECT_FALSE(seen[i].chunked);
        }
    }
}

TEST(StreamedBody, ShortBodyFailsInsteadOfWaiting) {
    Server server;
    const std::string payload(100000, 'x');
    std::atomic<int> opens{0};
    RequestConfig request;
    request.Method = "POST";
    request.URL = server.url() + "/short";
    request.Body = countedBody(payload, opens, 4096, 5000);
    request.Timeout = std::chrono::seconds(20);
    auto client = NewHttpClient(HttpClientConfig{});
    Outcome out = client->Do(Context{}, &request);
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->text().find("http: ContentLength=100000 with Body length 5000"), std::string::npos)
        << out.error->text();
    EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace pindra::httpclient::stream_body_test
