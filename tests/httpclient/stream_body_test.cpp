// Streamed request bodies: produced while they are sent, with their length
// declared, from the first byte again on every attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "httpclient/http_client.h"
#include "support.h"

namespace pindra::httpclient::stream_body_test {
namespace {

// A body served from `bytes` in pieces of at most `piece` bytes, counting
// the readers opened; `produce` bytes at most (less than declared: a faulty
// producer).
RequestBody countedBody(const std::string& bytes, std::atomic<int>& opens, size_t piece, size_t produce) {
    return RequestBody::streamed(bytes.size(), [&bytes, &opens, piece, produce]() -> BodyReader {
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
    httptest::OkPlatform server;
    std::string payload;
    for (int i = 0; payload.size() < 3 * 1024 * 1024; ++i) payload += "row " + std::to_string(i) + ";";
    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        std::atomic<int> opens{0};
        RequestConfig request;
        request.method = method;
        request.url = server.url() + "/upload";
        request.body = countedBody(payload, opens, 1000, payload.size());
        ASSERT_FALSE(request.body->buffer);
        const size_t before = server.count();
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A fresh client per attempt, as the uploads do.
            auto client = newHttpClient(HttpClientConfig{});
            Outcome out = client->send(request);
            ASSERT_TRUE(out) << out.error().text();
        }
        EXPECT_EQ(opens.load(), 2);
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), before + 2);
        for (size_t i = before; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].method, method);
            EXPECT_TRUE(seen[i].body == payload) << seen[i].body.size() << " bytes";
            EXPECT_EQ(seen[i].header("Content-Length"), std::to_string(payload.size()));
            EXPECT_EQ(seen[i].header("Transfer-Encoding").find("chunked"), std::string::npos);
        }
    }
}

TEST(StreamedBody, ShortBodyFailsInsteadOfWaiting) {
    httptest::OkPlatform server;
    const std::string payload(100000, 'x');
    std::atomic<int> opens{0};
    RequestConfig request;
    request.method = "POST";
    request.url = server.url() + "/short";
    request.body = countedBody(payload, opens, 4096, 5000);
    request.timeout = std::chrono::seconds(20);
    auto client = newHttpClient(HttpClientConfig{});
    Outcome out = client->send(request);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text().find("http: ContentLength=100000 with Body length 5000"), std::string::npos)
        << out.error().text();
    EXPECT_EQ(server.count(), 0u);
}

}  // namespace
}  // namespace pindra::httpclient::stream_body_test
