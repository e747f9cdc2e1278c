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
    c->Interceptors.Request.Use([&](RequestConfig& r) -> Result<> {
        seenByInterceptor = *r.Headers;
        return {};
    });
    RequestConfig cfg;
    cfg.Headers = HeaderMap{{"x-foo", "2"}, {"x-api-key", "k1"}, {"WEIRD-case-NAME", "w"}};
    auto out = c->Get(Context{}, "/h", &cfg);
    ASSERT_TRUE(out) << out.error().text();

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
    ASSERT_TRUE(c->Get(Context{}, "/", &cfg));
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
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "HttpError: Get \"" + server.url() +
                                     "/p\": net/http: invalid header field value for \"X-A\" (status: 0)");
    EXPECT_EQ(server.count(), 0u);
}

TEST(HttpClient, JSONBodyAndContentType) {
    OkPlatform server;
    auto c = newClient(server.url());
    // The body arrives encoded; it is sent byte for byte.
    const std::optional<std::string> body = R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})";

    ASSERT_TRUE(c->Post(Context{}, "/j", body));
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})");
    EXPECT_EQ(seen.exactHeader("Content-Type"), std::vector<std::string>{"application/json"});

    // An existing Content-Type in any letter case is kept, for each verb.
    for (const char* verb : {"POST", "PUT", "PATCH"}) {
        RequestConfig cfg;
        cfg.Headers = HeaderMap{{"content-TYPE", "text/x-custom"}};
        Outcome out = Error("no verb");
        std::string v = verb;
        if (v == "POST") out = c->Post(Context{}, "/j", body, &cfg);
        if (v == "PUT") out = c->Put(Context{}, "/j", body, &cfg);
        if (v == "PATCH") out = c->Patch(Context{}, "/j", body, &cfg);
        ASSERT_TRUE(out) << verb;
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
    ASSERT_TRUE(c->Post(Context{}, "/raw", std::nullopt, &raw));
    seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/raw");
    EXPECT_EQ(seen.body, "plain bytes");
    EXPECT_TRUE(seen.namesLike("content-type").empty());

    // POST without any body.
    ASSERT_TRUE(c->Post(Context{}, "/none", std::nullopt));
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
    EXPECT_TRUE(ok);
    ASSERT_NE(responseOf(ok), nullptr);
    EXPECT_EQ(responseOf(ok)->StatusCode, 399);

    for (int code : {400, 404, 500}) {
        auto out = c->Get(Context{}, "/" + std::to_string(code));
        ASSERT_FALSE(out);
        ASSERT_NE(responseOf(out), nullptr) << "the response stays with the error";
        const HttpError* he = out.error().find<HttpError>();
        ASSERT_NE(he, nullptr);
        EXPECT_EQ(he->StatusCode, code);
        EXPECT_EQ(he->Status, responseOf(out)->Status);
        EXPECT_TRUE(he->Message.empty());
        EXPECT_EQ(he->Response, responseOf(out));
        EXPECT_EQ(out.error().text(), "HttpError: " + responseOf(out)->Status + " (status: " + std::to_string(code) + ")");
        EXPECT_EQ(*responseOf(out)->ReadBody(), "body-" + std::to_string(code));
    }
    EXPECT_EQ(c->Get(Context{}, "/500").error().text(), "HttpError: 500 Internal Server Error (status: 500)");
    EXPECT_EQ(c->Get(Context{}, "/429").error().text(), "HttpError: 429 Too Many Requests (status: 429)");
}

TEST(HttpClient, StatusTextAsSentElseStandardPhrase) {
    FakePlatform server;
    server.otherwise(Answer::rawBytes("HTTP/1.1 502 Upstream Went Away\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno"));
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "HttpError: 502 Upstream Went Away (status: 502)");

    server.otherwise(Answer::rawBytes("HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "HttpError: 503 Service Unavailable (status: 503)");
}

TEST(HttpClient, ResponseHeadersIgnoreCaseOnLookup) {
    OkPlatform server;
    Answer withLogID = Answer::json("{}");
    withLogID.headers = {{"x-qv-logid", "L1"}};
    server.otherwise(withLogID);
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_NE(responseOf(out), nullptr);
    EXPECT_EQ(responseOf(out)->Header.Get("X-Qv-Logid"), "L1");
    EXPECT_EQ(responseOf(out)->Header.Get("X-QV-LOGID"), "L1");
    EXPECT_EQ(responseOf(out)->Header.Get("Content-Type"), "application/json");
    EXPECT_EQ(responseOf(out)->Header.Get("Absent"), "");
    EXPECT_EQ(responseOf(out)->ContentLength, 2);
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
    EXPECT_EQ(responseOf(out), nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              "HttpError: Post \"" + server.url() + "/slow\": context deadline exceeded (status: 0)");
    const HttpError* he = out.error().find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->StatusCode, 0);
    EXPECT_EQ(he->Status, "");
    EXPECT_EQ(he->Response, nullptr);
    EXPECT_LT(took, 650ms) << "the request limit, not the server, ended the call";

    // The client's default applies when the request sets none.
    auto c2 = newClient(server.url(), std::nullopt, 150ms);
    auto out2 = c2->Get(Context{}, "/slow");
    ASSERT_FALSE(out2);
    EXPECT_NE(out2.error().text().find("context deadline exceeded"), std::string::npos);

    // A caller's earlier deadline wins over the request's limit.
    Context ctx;
    ctx.Deadline = std::chrono::steady_clock::now() + 100ms;
    auto out3 = c->Get(ctx, "/slow");
    ASSERT_FALSE(out3);
    EXPECT_NE(out3.error().text().find("context deadline exceeded"), std::string::npos);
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
    ASSERT_NE(responseOf(out), nullptr) << "the head arrived in time";
    EXPECT_TRUE(out);
    EXPECT_EQ(responseOf(out)->StatusCode, 200);
    auto body = responseOf(out)->ReadBody();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "context deadline exceeded");
}

TEST(HttpClient, BodyCutShortReadsAsUnexpectedEOF) {
    FakePlatform server;
    server.otherwise(Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"));
    auto out = newClient(server.url())->Get(Context{}, "/");
    ASSERT_NE(responseOf(out), nullptr);
    auto body = responseOf(out)->ReadBody();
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
    c->Interceptors.Response.Use([&](Outcome out) {
        responseInterceptorCalls++;
        return out;
    });

    auto atLimit = c->Get(Context{}, "/8");
    EXPECT_TRUE(atLimit);
    ASSERT_NE(responseOf(atLimit), nullptr);
    EXPECT_EQ(*responseOf(atLimit)->ReadBody(), "xxxxxxxx");
    EXPECT_EQ(responseInterceptorCalls, 1);

    auto over = c->Get(Context{}, "/9");
    EXPECT_EQ(responseOf(over), nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "response size 9 bytes exceeds limit of 8 bytes");
    EXPECT_EQ(responseInterceptorCalls, 1) << "the response chain is skipped";

    auto undeclared = c->Get(Context{}, "/chunked");
    EXPECT_TRUE(undeclared);
    ASSERT_NE(responseOf(undeclared), nullptr);
    EXPECT_EQ(responseOf(undeclared)->ContentLength, -1);
    EXPECT_EQ(*responseOf(undeclared)->ReadBody(), "0123456789abcdef");
}

TEST(HttpClient, InterceptorOrderAndShortCircuit) {
    OkPlatform server;
    auto c = newClient(server.url());
    std::vector<std::string> calls;
    EXPECT_EQ(c->Interceptors.Request.Use([&](RequestConfig& r) -> Result<> {
        calls.push_back("req1");
        (*r.Headers)["X-Step"] = "1";
        return {};
    }), 0u);
    EXPECT_EQ(c->Interceptors.Request.Use([&](RequestConfig& r) -> Result<> {
        calls.push_back("req2:" + (*r.Headers)["X-Step"]);
        return {};
    }), 1u);
    c->Interceptors.Response.Use([&](Outcome) -> Outcome {
        calls.push_back("res1");
        return Error("replaced");
    });
    ResponsePtr substitute = std::make_shared<Response>();
    c->Interceptors.Response.Use([&](Outcome out) -> Outcome {
        calls.push_back("res2:" + (out ? std::string("none") : out.error().text()));
        return substitute;
    });
    auto out = c->Get(Context{}, "/");
    ASSERT_TRUE(out) << "the last response interceptor's outcome is the result";
    EXPECT_EQ(*out, substitute);
    EXPECT_EQ(calls, (std::vector<std::string>{"req1", "req2:1", "res1", "res2:replaced"}));
    EXPECT_EQ(server.last().exactHeader("X-Step"), std::vector<std::string>{"1"});

    // A failing first request interceptor stops everything.
    auto c2 = newClient(server.url());
    bool secondCalled = false, responseCalled = false;
    c2->Interceptors.Request.Use([](RequestConfig&) -> Result<> { return Error("denied"); });
    c2->Interceptors.Request.Use([&](RequestConfig&) -> Result<> {
        secondCalled = true;
        return {};
    });
    c2->Interceptors.Response.Use([&](Outcome out) {
        responseCalled = true;
        return out;
    });
    size_t before = server.count();
    auto denied = c2->Get(Context{}, "/");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().text(), "denied");
    EXPECT_EQ(denied.error().find<HttpError>(), nullptr);
    EXPECT_FALSE(secondCalled);
    EXPECT_FALSE(responseCalled);
    EXPECT_EQ(server.count(), before);
}

TEST(HttpClient, ResponseInterceptorsSeeTransportErrors) {
    int port = testing::closedPort();
    auto c = newClient("http://127.0.0.1:" + std::to_string(port));
    Outcome seen = Error("not called");
    c->Interceptors.Response.Use([&](Outcome out) {
        seen = out;
        return out;
    });
    auto out = c->Post(Context{}, "/v1/app/a/stravik/sql", R"({"sql":"x"})");
    ASSERT_FALSE(out);
    std::string want = "Post \"http://127.0.0.1:" + std::to_string(port) +
                       "/v1/app/a/stravik/sql\": dial tcp 127.0.0.1:" + std::to_string(port) +
                       ": connect: connection refused";
    EXPECT_EQ(out.error().text(), "HttpError: " + want + " (status: 0)");
    ASSERT_TRUE(seen.failed());
    const HttpError* he = seen.error().find<HttpError>();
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
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "HttpError: Get \"http://" + c.shown + tail) << c.userInfo;
    }
}

TEST(HttpClient, RequestsTheTransportCannotMake) {
    auto noBase = newClient("");
    auto rel = noBase->Get(Context{}, "/v1/x");
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error().text(), "HttpError: Get \"/v1/x\": unsupported protocol scheme \"\" (status: 0)");

    RequestConfig bad;
    bad.URL = "http://127.0.0.1:1/";
    bad.Method = "BAD METHOD";
    auto m = noBase->Do(Context{}, &bad);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "create request: net/http: invalid method \"BAD METHOD\"");

    // An empty method is a GET.
    OkPlatform server;
    RequestConfig empty;
    empty.URL = server.url() + "/e";
    ASSERT_TRUE(noBase->Do(Context{}, &empty));
    EXPECT_EQ(server.last().method, "GET");
    auto none = noBase->Do(Context{}, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "HttpError: Get \"\": unsupported protocol scheme \"\" (status: 0)");
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    OkPlatform server;
    Answer redirect = Answer::text(302, "");
    redirect.headers = {{"Location", "/to"}};
    server.on("GET", "/from", redirect);
    server.otherwise(Answer::text(200, "target"));
    auto out = newClient(server.url())->Get(Context{}, "/from");
    EXPECT_TRUE(out);
    ASSERT_NE(responseOf(out), nullptr);
    EXPECT_EQ(responseOf(out)->StatusCode, 302);
    EXPECT_EQ(responseOf(out)->Header.Get("Location"), "/to");
    EXPECT_EQ(server.count(), 1u);
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
    OkPlatform server;
    auto c = newClient(server.url());
    std::atomic<int> seen{0};
    c->Interceptors.Request.Use([&](RequestConfig&) -> Result<> {
        seen++;
        return {};
    });
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; i++) {
        threads.emplace_back([&, i] {
            auto out = c->Get(Context{}, "/t" + std::to_string(i));
            if (!out) failures++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(seen.load(), 8);
    EXPECT_EQ(server.count(), 8u);
}

}  // namespace
}  // namespace pindra::httpclient
