// Bodies are held once: envelopes keep the answer their data points into,
// request copies share the body bytes, and large answers arrive intact with
// and without a declared length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "httpclient/api.h"
#include "httpclient/http_client.h"
#include "testlib/fake_platform.h"

namespace pindra::httpclient {
namespace {

using testing::Answer;
using testing::FakePlatform;

// The platform answers `answer` everywhere; at /chunked without a length, in
// pieces.
void answerEverywhere(FakePlatform& server, const std::string& answer) {
    server.otherwise(Answer::json(answer));
    Answer chunked = Answer::json(answer);
    chunked.chunked = true;
    server.on("GET", "/chunked", chunked);
}

std::unique_ptr<APIClient> apiClient(const std::string& url) {
    ::unsetenv("DEBUG");
    ::unsetenv("FORCE_DB_BRANCH");
    APIClientConfig c;
    c.baseUrl = url;
    c.accessKey = "AK";
    c.secretKey = "SK";
    c.appId = "app_1";
    return newApiClient(c);
}

// About 3 MB of rows, escaped inside a JSON string as the data service sends them.
std::string bigEnvelope(std::string& data) {
    std::string rows = "[";
    for (int i = 0; i < 40000; ++i) {
        if (i > 0) rows += ',';
        rows += "{\"id\":" + std::to_string(i) + ",\"name\":\"user_" + std::to_string(i) + " <x> & y\"}";
    }
    rows += ']';
    std::string quoted;
    for (char ch : rows) {
        if (ch == '"') quoted += '\\';
        quoted += ch;
    }
    data = R"({"results":[{"sqlType":"SELECT","data":")" + quoted + R"("}]})";
    return R"({"status_code":"0","error_msg":"","data":)" + data + "}";
}

TEST(Bodies, EnvelopeKeepsTheAnswerItsDataViews) {
    std::string data;
    const std::string answer = bigEnvelope(data);
    FakePlatform server;
    answerEverywhere(server, answer);
    Result<APIResponse> kept = Error("not called");
    {
        auto client = apiClient(server.url());
        Result<APIResponse> r = client->doRequest(nullptr, APIRequestConfig{"POST", "/v1/sql", {}, {}, {}, {}});
        ASSERT_TRUE(r) << r.error().text();
        kept = r;  // a copy, then the original, the client and the response go away
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->statusCode, "0");
    EXPECT_TRUE(kept->hasData);
    ASSERT_TRUE(kept->body);
    EXPECT_EQ(*kept->body, answer);
    EXPECT_EQ(kept->data, data);
    // The view points into the kept answer, not into a copy of its own.
    EXPECT_GE(kept->data.data(), kept->body->data());
    EXPECT_LE(kept->data.data() + kept->data.size(),
              kept->body->data() + kept->body->size());
}

TEST(Bodies, LargeAnswersArriveIntact) {
    std::string data;
    const std::string answer = bigEnvelope(data);
    FakePlatform server;
    answerEverywhere(server, answer);
    for (const char* path : {"/declared", "/chunked"}) {
        auto client = newHttpClient(HttpClientConfig{});
        Outcome out = client->get(server.url() + path);
        ASSERT_TRUE(out) << path << ": " << out.error().text();
        EXPECT_EQ(responseOf(out)->contentLength, std::string(path) == "/declared" ? int64_t(answer.size()) : -1);
        auto view = responseOf(out)->viewBody();
        ASSERT_TRUE(view.ok()) << path;
        EXPECT_TRUE(*view == answer) << path << ": " << view->size() << " bytes";
    }
}

TEST(Bodies, RequestCopiesShareTheBytesAndEachAttemptSendsThemAll) {
    FakePlatform server;
    answerEverywhere(server, "{}");
    std::string payload(2 * 1024 * 1024, 'x');
    payload.front() = '"';
    payload.back() = '"';
    RequestConfig request;
    request.method = "POST";
    request.url = server.url() + "/upload";
    request.body = RequestBody{payload, true};

    RequestConfig copy = request;
    ASSERT_TRUE(copy.body);
    EXPECT_EQ(copy.body->data().data(), request.body->data().data()) << "copies share one buffer";

    auto client = newHttpClient(HttpClientConfig{});
    for (int attempt = 0; attempt < 2; ++attempt) {
        Outcome out = client->send(request);
        ASSERT_TRUE(out) << out.error().text();
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) EXPECT_TRUE(r.body == payload) << r.body.size() << " bytes";
    EXPECT_EQ(request.body->data(), payload) << "the caller's body is untouched";
}

}  // namespace
}  // namespace pindra::httpclient
