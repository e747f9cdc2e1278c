// HttpClient against the fake platform on 127.0.0.1: headers on the wire,
// statuses, time limits, size limit, interceptor chains, transport errors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "httpclient/http_client.h"
#include "support.h"

namespace pindra::httpclient {
namespace {

using namespace std::chrono_literals;
using httptest::OkPlatform;
using testing::Answer;
using testing::FakePlatform;

std::unique_ptr<HttpClient> newClient(const std::string& base, std::optional<HeaderMap> headers = std::nullopt,
                                      Duration timeout = Duration::zero()) {
    HttpClientConfig c;
    c.BaseURL = base;
    c.Headers = std::move(headers);
    c.Timeout = timeout;
    return NewHttpClient(std::move(c));
}

TEST(HttpClient, DefaultsAfterConstruction) {
    auto c = newClient("", std::nullopt, -3s);
    EXPECT_EQ(c->defaultTimeout(), Duration(5s));
    EXPECT_TRUE(c->defaultHeaders().empty());
    EXPECT_EQ(newClient("", std::nullopt, 7s)->defaultTimeout(), Duration(7s));
}

TEST(HttpClient, MergesHeadersWithoutRegardToCaseAndSendsCanonicalNames) {
    OkPlatform server;
    auto c = newClient(server.url(), HeaderMap{{"X-Foo", "1"}, {"X-Keep", "k"}, {"x-lower-default", "d"}});
    HeaderMap seenByInterceptor;
    c->Interceptors.Request.Use([&](RequestConfig& r) -> Status {
        seenByInterceptor = *r.Headers;
        return std::nullopt;
    });
    RequestConfig cfg;
    cfg.Headers = HeaderMap{{"x-foo", "2"}, {"x-api-key", "k1"}, {"WEIRD-case-NAME", "w"}};
    auto out = c->Get(Context{}, "/h", &cfg);
    ASSERT_FALSE(out.error) << out.error->text();

    EXPECT_EQ(seenByInterceptor.count("x-foo"), 1u);
    EXPECT_EQ(seenByInterceptor.count("X-Foo"), 0u);
    EXPECT_EQ(seenByInterceptor["x-foo"], "2");

    auto seen = server.last();
    EXPECT_EQ(seen.namesLike("x-foo"), std::vector<std::string>{"X-Foo"});
    EXPECT_EQ(seen.exactHeader("X-Foo"), std::vector<std::string>{"2"});
    EXPECT_EQ(seen.exactHeader("X-Keep"), std::vector<std::string>{"k"});
    EXPECT_EQ(seen.exactHeader("X-Lower-Default"), std::vector<std::string>{"d"});
    EXPECT_EQ(seen.exactHeader("X-Api-Key"), std::vector<std::string>{"k1"});
    EXPECT_EQ(seen.exactHeader("Weird-Case-Name"), std::vector<std::string>{"w"});
}

TEST(HttpClient, EmptyHeaderValueIsSentEmpty) {
    OkPlatform server;
    auto c = newClient(server.url());
    RequestConfig cfg;
    cfg.Headers = HeaderMap{{"x-api-key", ""}};
    ASSERT_FALSE(c->Get(Context{}, "/", &cfg).error);
    std::string head = server.last().head;
    EXPECT_TRUE(head.find("\r\nX-Api-Key:\r\n") != std::string::npos ||
                head.find("\r\nX-Api-Key: \r\n") != std::string::npos)
        << head;
}

TEST(HttpClient, HeaderValueWithLineBreakIsRefused) {
    OkPlatform server;
    auto c = newClient(server.url());
    RequestConfig cfg;
    cfg.Headers = HeaderMap{{"x-a", "v\r\nX-Injected: 1"}};
    auto out = c->Get(Context{}, "/p", &cfg);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), "HttpError: Get \"" + server.url() +
                                     "/p\": net/http: invalid header field value for \"X-A\" (status: 0)");
    EXPECT_EQ(server.count(), 0u);
}

TEST(HttpClient, JSONBodyAndContentType) {
    OkPlatform server;
    auto c = newClient(server.url());
    // The body arrives encoded; it is sent byte for byte.
    const std::optional<std::string> body = R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})";

    ASSERT_FALSE(c->Post(Context{}, "/j", body).error);
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})");
    EXPECT_EQ(seen.exactHeader("Content-Type"), std::vector<std::string>{"application/json"});

    // An existing Content-Type in any letter case is kept, for each verb.
    for (const char* verb : {"POST", "PUT", "PATCH"}) {
        RequestConfig cfg;
        cfg.Headers = HeaderMap{{"content-TYPE", "text/x-custom"}};
        Outcome out;
        std::string v = verb;
        if (v == "POST") out = c->Post(Context{}, "/j", body, &cfg);
        if (v == "PUT") out = c->Put(Context{}, "/j", body, &cfg);
        if (v == "PATCH") out = c->Patch(Context{}, "/j", body, &cfg);
        ASSERT_FALSE(out.error) << verb;
        auto s = server.last();
        EXPECT_EQ(s.method, v);
        EXPECT_EQ(s.namesLike("content-type").size(), 1u) << verb;
        EXPECT_EQ(s.exactHeader("Content-Type"), std::vector<std::string>{"text/x-custom"}) << verb;
    }

    // No body value: the Body of the passed config is sent unchanged and no
    // Content-Type is invented.
    RequestConfig raw;
    raw.Body = RequestBody{"plain bytes", false};
    raw.Method = "DELETE";  // overridden by the verb
    raw.URL = "/ignored";
    ASSERT_FALSE(c->Post(Context{}, "/raw", std::nullopt, &raw).error);
    seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/raw");
    EXPECT_EQ(seen.body, "plain bytes");
    EXPECT_TRUE(seen.namesLike("content-type").empty());

    // POST without any body.
    ASSERT_FALSE(c->Post(Context{}, "/none", std::nullopt).error);
    seen = server.last();
    EXPECT_EQ(seen.body, "");
    EXPECT_TRUE(seen.namesLike("content-type").empty());
}

TEST(HttpClient, StatusBelow400IsSuccessAndFrom400AnHttpError) {
    OkPlatform server;
    server.otherwise([](const testing::Request& req) {
        return Answer::text(std::stoi(req.path.substr(1)), "body-" + req.path.substr(1));
    });
    auto c = newClient(server.url());

    auto ok = c->Get(Context{}, "/399");
    EXPECT_FALSE(ok.error);
    ASSERT_TRUE(ok.response);
    EXPECT_EQ(ok.response->StatusCode, 399);

    for (int code : {400, 404, 500}) {
        auto out = c->Get(Context{}, "/" + std::to_string(code));
        ASSERT_TRUE(out.error);
        ASSERT_TRUE(out.response) << "the response stays with the error";
        const HttpError* he = out.error->find<HttpError>();
        ASSERT_NE(he, nullptr);
        EXPECT_EQ(he->StatusCode, code);
        EXPECT_EQ(he->Status, out.response->Status);
        EXPECT_TRUE(he->Message.empty());
        EXPECT_EQ(he->Response, out.response);
        EXPECT_EQ(out.error->text(), "HttpError: " + out.response->Status + " (status: " + std::to_string(code) + ")");
        EXPECT_EQ(*out.response->ReadBody(), "body-" + std::to_string(code));
    }
    EXPECT_EQ(c->Get(Context{}, "/500").error->text(), "HttpError: 500 Internal Server Error (status: 500)");
    EXPECT_EQ(c->Get(Context{}, "/429").error->text(), "HttpError: 429 Too Many Requests (status: 429)");
}

TEST(HttpClient, StatusTextAsSentElseStandardPhrase) {
    FakePlatform server;
    server.otherwise(Answer::rawBytes("HTTP/1.1 502 Upstream Went Away\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno"));
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), "HttpError: 502 Upstream Went Away (status: 502)");

    server.otherwise(Answer::rawBytes("HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(), "HttpError: 503 Service Unavailable (status: 503)");
}

TEST(HttpClient, ResponseHeadersIgnoreCaseOnLookup) {
    OkPlatform server;
    Answer withLogID = Answer::json("{}");
    withLogID.headers = {{"x-qv-logid", "L1"}};
    server.otherwise(withLogID);
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->Header.Get("X-Qv-Logid"), "L1");
    EXPECT_EQ(out.response->Header.Get("X-QV-LOGID"), "L1");
    EXPECT_EQ(out.response->Header.Get("Content-Type"), "application/json");
    EXPECT_EQ(out.response->Header.Get("Absent"), "");
    EXPECT_EQ(out.response->ContentLength, 2);
}

TEST(HttpClient, TimeLimitWhileServerStallsBeforeHead) {
    OkPlatform server;
    server.otherwise(Answer::held());  // until the test ends
    auto c = newClient(server.url(), std::nullopt, 10s);
    RequestConfig cfg;
    cfg.Timeout = 150ms;
    auto t0 = std::chrono::steady_clock::now();
    auto out = c->Post(Context{}, "/slow", std::nullopt, &cfg);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(out.response, nullptr);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->text(),
              "HttpError: Post \"" + server.url() + "/slow\": context deadline exceeded (status: 0)");
    const HttpError* he = out.error->find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->StatusCode, 0);
    EXPECT_EQ(he->Status, "");
    EXPECT_EQ(he->Response, nullptr);
    EXPECT_LT(took, 650ms) << "the request limit, not the server, ended the call";

    // The client's default applies when the request sets none.
    auto c2 = newClient(server.url(), std::nullopt, 150ms);
    auto out2 = c2->Get(Context{}, "/slow");
    ASSERT_TRUE(out2.error);
    EXPECT_NE(out2.error->text().find("context deadline exceeded"), std::string::npos);

    // A caller's earlier deadline wins over the request's limit.
    Context ctx;
    ctx.Deadline = std::chrono::steady_clock::now() + 100ms;
    auto out3 = c->Get(ctx, "/slow");
    ASSERT_TRUE(out3.error);
    EXPECT_NE(out3.error->text().find("context deadline exceeded"), std::string::npos);
}

TEST(HttpClient, TimeLimitWhileServerStallsMidBody) {
    OkPlatform server;
    // "12345" of the declared ten bytes, then nothing until the test ends.
    Answer stalled = Answer::stalledInBody("1234567890");
    stalled.contentType = "text/plain";
    server.otherwise(stalled);
    auto c = newClient(server.url());
    RequestConfig cfg;
    cfg.Timeout = 200ms;
    auto out = c->Get(Context{}, "/body", &cfg);
    ASSERT_TRUE(out.response) << "the head arrived in time";
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.response->StatusCode, 200);
    auto body = out.response->ReadBody();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "context deadline exceeded");
}

TEST(HttpClient, BodyCutShortReadsAsUnexpectedEOF) {
    FakePlatform server;
    server.otherwise(Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"));
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_TRUE(out.response);
    auto body = out.response->ReadBody();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "unexpected EOF");
}

TEST(HttpClient, SizeLimitOnDeclaredLength) {
    OkPlatform server;
    server.otherwise([](const testing::Request& req) {
        return Answer::text(200, std::string(std::stoul(req.path.substr(1)), 'x'));
    });
    Answer chunked = Answer::text(200, "0123456789abcdef");
    chunked.chunked = true;
    server.on("GET", "/chunked", chunked);
    HttpClientConfig cfg;
    cfg.BaseURL = server.url();
    SecurityConfig sec;
    sec.MaxResponseSize = 8;
    cfg.Security = sec;
    auto c = NewHttpClient(cfg);
    int responseInterceptorCalls = 0;
    c->Interceptors.Response.Use([&](ResponsePtr r, Status e) {
        responseInterceptorCalls++;
        return Outcome{r, e};
    });

    auto atLimit = c->Get(Context{}, "/8");
    EXPECT_FALSE(atLimit.error);
    ASSERT_TRUE(atLimit.response);
    EXPECT_EQ(*atLimit.response->ReadBody(), "xxxxxxxx");
    EXPECT_EQ(responseInterceptorCalls, 1);

    auto over = c->Get(Context{}, "/9");
    EXPECT_EQ(over.response, nullptr);
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->text(), "response size 9 bytes exceeds limit of 8 bytes");
    EXPECT_EQ(responseInterceptorCalls, 1) << "the response chain is skipped";

    auto undeclared = c->Get(Context{}, "/chunked");
    EXPECT_FALSE(undeclared.error);
    ASSERT_TRUE(undeclared.response);
    EXPECT_EQ(undeclared.response->ContentLength, -1);
    EXPECT_EQ(*undeclared.response->ReadBody(), "0123456789abcdef");
}

TEST(HttpClient, InterceptorOrderAndShortCircuit) {
    OkPlatform server;
    auto c = newClient(server.url());
    std::vector<std::string> calls;
    EXPECT_EQ(c->Interceptors.Request.Use([&](RequestConfig& r) -> Status {
        calls.push_back("req1");
        (*r.Headers)["X-Step"] = "1";
        return std::nullopt;
    }), 0u);
    EXPECT_EQ(c->Interceptors.Request.Use([&](RequestConfig& r) -> Status {
        calls.push_back("req2:" + (*r.Headers)["X-Step"]);
        return std::nullopt;
    }), 1u);
    c->Interceptors.Response.Use([&](ResponsePtr r, Status) {
        calls.push_back("res1");
        return Outcome{r, Error("replaced")};
    });
    c->Interceptors.Response.Use([&](ResponsePtr r, Status e) {
        calls.push_back("res2:" + (e ? e->text() : std::string("none")));
        return Outcome{r, std::nullopt};
    });
    auto out = c->Get(Context{}, "/");
    EXPECT_FALSE(out.error) << "the last response interceptor's pair is the result";
    EXPECT_EQ(calls, (std::vector<std::string>{"req1", "req2:1", "res1", "res2:replaced"}));
    EXPECT_EQ(server.last().exactHeader("X-Step"), std::vector<std::string>{"1"});

    // A failing first request interceptor stops everything.
    auto c2 = newClient(server.url());
    bool secondCalled = false, responseCalled = false;
    c2->Interceptors.Request.Use([](RequestConfig&) -> Status { return Error("denied"); });
    c2->Interceptors.Request.Use([&](RequestConfig&) -> Status {
        secondCalled = true;
        return std::nullopt;
    });
    c2->Interceptors.Response.Use([&](ResponsePtr r, Status e) {
        responseCalled = true;
        return Outcome{r, e};
    });
    size_t before = server.count();
    auto denied = c2->Get(Context{}, "/");
    ASSERT_TRUE(denied.error);
    EXPECT_EQ(denied.error->text(), "denied");
    EXPECT_EQ(denied.error->find<HttpError>(), nullptr);
    EXPECT_FALSE(secondCalled);
    EXPECT_FALSE(responseCalled);
    EXPECT_EQ(server.count(), before);
}

TEST(HttpClient, ResponseInterceptorsSeeTransportErrors) {
    int port = testing::closedPort();
    auto c = newClient("http://127.0.0.1:" + std::to_string(port));
    Status seen;
    c->Interceptors.Response.Use([&](ResponsePtr r, Status e) {
        seen = e;
        return Outcome{r, e};
    });
    auto out = c->Post(Context{}, "/v1/app/a/stravik/sql", R"({"sql":"x"})");
    ASSERT_TRUE(out.error);
    std::string want = "Post \"http://127.0.0.1:" + std::to_string(port) +
                       "/v1/app/a/stravik/sql\": dial tcp 127.0.0.1:" + std::to_string(port) +
                       ": connect: connection refused";
    EXPECT_EQ(out.error->text(), "HttpError: " + want + " (status: 0)");
    ASSERT_TRUE(seen);
    const HttpError* he = seen->find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->Message, want);
    EXPECT_EQ(he->StatusCode, 0);
}

TEST(HttpClient, TransportErrorsHideThePasswordOfTheURL) {
    const std::string port = std::to_string(testing::closedPort());
    const std::string tail = "@127.0.0.1:" + port + "/v1/x\": dial tcp 127.0.0.1:" + port +
                             ": connect: connection refused (status: 0)";
    struct Case {
        std::string userInfo, shown;
    };
    for (const Case& c : {Case{"me:s3cret", "me:***"}, Case{"me:", "me:***"}, Case{"me", "me"}}) {
        auto out = newClient("http://" + c.userInfo + "@127.0.0.1:" + port)->Get(Context{}, "/v1/x");
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->text(), "HttpError: Get \"http://" + c.shown + tail) << c.userInfo;
    }
}

TEST(HttpClient, RequestsTheTransportCannotMake) {
    auto noBase = newClient("");
    auto rel = noBase->Get(Context{}, "/v1/x");
    ASSERT_TRUE(rel.error);
    EXPECT_EQ(rel.error->text(), "HttpError: Get \"/v1/x\": unsupported protocol scheme \"\" (status: 0)");

    RequestConfig bad;
    bad.URL = "http://127.0.0.1:1/";
    bad.Method = "BAD METHOD";
    auto m = noBase->Do(Context{}, &bad);
    ASSERT_TRUE(m.error);
    EXPECT_EQ(m.error->text(), "create request: net/http: invalid method \"BAD METHOD\"");

    // An empty method is a GET.
    OkPlatform server;
    RequestConfig empty;
    empty.URL = server.url() + "/e";
    ASSERT_FALSE(noBase->Do(Context{}, &empty).error);
    EXPECT_EQ(server.last().method, "GET");
    auto none = noBase->Do(Context{}, nullptr);
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->text(), "HttpError: Get \"\": unsupported protocol scheme \"\" (status: 0)");
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    OkPlatform server;
    Answer redirect = Answer::text(302, "");
    redirect.headers = {{"Location", "/to"}};
    server.on("GET", "/from", redirect);
    server.otherwise(Answer::text(200, "target"));
    auto out = newClient(server.url())->Get(Context{}, "/from");
    EXPECT_FALSE(out.error);
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->StatusCode, 302);
    EXPECT_EQ(out.response->Header.Get("Location"), "/to");
    EXPECT_EQ(server.count(), 1u);
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
    OkPlatform server;
    auto c = newClient(server.url());
    std::atomic<int> seen{0};
    c->Interceptors.Request.Use([&](RequestConfig&) -> Status {
        seen++;
        return std::nullopt;
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&, i] {
            auto out = c->Get(Context{}, "/t" + std::to_string(i));
            if (out.error) failures++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(seen.load(), 8);
    EXPECT_EQ(server.count(), 8u);
}

}  // namespace
}  // namespace pindra::httpclient
