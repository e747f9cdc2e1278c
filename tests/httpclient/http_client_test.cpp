// HttpClient against the fake platform on 127.0.0.1: headers on the wire,
// statuses, time limits, bodies, transport errors.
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

// Tests that do not care about headers or time limits leave them out. A base of "" gives a client
// that uses request URLs as they are.
std::unique_ptr<HttpClient> newClient(const std::string& base, std::optional<HeaderMap> headers = std::nullopt,
                                      Duration timeout = Duration::zero()) {
    HttpClientConfig c;
    c.baseUrl = base;
    c.headers = std::move(headers);
    c.timeout = timeout;
    return newHttpClient(std::move(c));
}

TEST(HttpClient, DefaultsAfterConstruction) {
    // A negative timeout counts as not set and gives the 5 s default instead of a limit that has
    // already passed.
    auto c = newClient("", std::nullopt, -3s);
    EXPECT_EQ(c->defaultTimeout(), Duration(5s));
    // Absent headers turn into an empty map, so defaultHeaders() needs no check for a missing
    // value.
    EXPECT_TRUE(c->defaultHeaders().empty());
    EXPECT_EQ(newClient("", std::nullopt, 7s)->defaultTimeout(), Duration(7s));
}

TEST(HttpClient, MergesHeadersWithoutRegardToCaseAndSendsCanonicalNames) {
    OkPlatform server;
    auto c = newClient(server.url(), HeaderMap{{"X-Foo", "1"}, {"X-Keep", "k"}, {"x-lower-default", "d"}});
    RequestConfig cfg;
    // x-foo differs from the default X-Foo only in case and must replace its value 1 with 2; the
    // other two names are new.
    cfg.headers = HeaderMap{{"x-foo", "2"}, {"x-api-key", "k1"}, {"WEIRD-case-NAME", "w"}};
    auto out = c->get("/h", &cfg);
    ASSERT_TRUE(out) << out.error().text();

    auto seen = server.last();
    // namesLike returns each matching name as it was sent. A list of exactly one rules out a
    // second copy in another letter case.
    EXPECT_EQ(seen.namesLike("x-foo"), std::vector<std::string>{"X-Foo"});
    EXPECT_EQ(seen.exactHeader("X-Foo"), std::vector<std::string>{"2"});
    EXPECT_EQ(seen.exactHeader("X-Keep"), std::vector<std::string>{"k"});
    EXPECT_EQ(seen.exactHeader("X-Lower-Default"), std::vector<std::string>{"d"});
    EXPECT_EQ(seen.exactHeader("X-Api-Key"), std::vector<std::string>{"k1"});
    // In the canonical form the first letter and each letter after a hyphen are capitals and the
    // rest are small, so WEIRD-case-NAME arrives as Weird-Case-Name.
    EXPECT_EQ(seen.exactHeader("Weird-Case-Name"), std::vector<std::string>{"w"});
}

TEST(HttpClient, EmptyHeaderValueIsSentEmpty) {
    OkPlatform server;
    auto c = newClient(server.url());
    RequestConfig cfg;
    cfg.headers = HeaderMap{{"x-api-key", ""}};
    ASSERT_TRUE(c->get("/", &cfg));
    // The raw head is searched because an empty value must stay distinguishable from a header that
    // was never sent. HTTP makes the blank after the colon optional, so both forms pass.
    std::string head = server.last().head;
    EXPECT_TRUE(head.find("\r\nX-Api-Key:\r\n") != std::string::npos ||
                head.find("\r\nX-Api-Key: \r\n") != std::string::npos)
        << head;
}

TEST(HttpClient, HeaderValueWithLineBreakIsRefused) {
    OkPlatform server;
    auto c = newClient(server.url());
    RequestConfig cfg;
    // Sent as it is, the value would end its own line and begin a second header, X-Injected.
    cfg.headers = HeaderMap{{"x-a", "v\r\nX-Injected: 1"}};
    auto out = c->get("/p", &cfg);
    ASSERT_FALSE(out);
    // The error names the header in canonical form, X-A, and does not repeat the refused value.
    EXPECT_EQ(out.error().text(), "HttpError: Get \"" + server.url() +
                                     "/p\": net/http: invalid header field value for \"X-A\" (status: 0)");
    EXPECT_EQ(server.count(), 0u);
}

TEST(HttpClient, JSONBodyAndContentType) {
    OkPlatform server;
    auto c = newClient(server.url());
    // The body arrives encoded; it is sent byte for byte.
    const std::optional<std::string> body = R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})";

    ASSERT_TRUE(c->post("/j", body));
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, R"({"sql":"SELECT '\u003ca\u003e' \u0026 1","b":2})");
    EXPECT_EQ(seen.exactHeader("Content-Type"), std::vector<std::string>{"application/json"});

    // An existing Content-Type in any letter case is kept.
    {
        RequestConfig cfg;
        cfg.headers = HeaderMap{{"content-TYPE", "text/x-custom"}};
        ASSERT_TRUE(c->post("/j", body, &cfg));
        auto s = server.last();
        EXPECT_EQ(s.method, "POST");
        // Counting the names makes sure that the default application/json was not added next to
        // the custom type.
        EXPECT_EQ(s.namesLike("content-type").size(), 1u);
        EXPECT_EQ(s.exactHeader("Content-Type"), std::vector<std::string>{"text/x-custom"});
    }

    // No body value: the Body of the passed config is sent unchanged and no
    // Content-Type is invented.
    RequestConfig raw;
    raw.body = RequestBody{"plain bytes", false};
    raw.method = "GET";  // overridden by the shortcut
    raw.url = "/ignored";
    // nullopt means that no body was passed, so the one in raw is used. Method and path still come
    // from the call: POST and /raw, not GET and /ignored.
    ASSERT_TRUE(c->post("/raw", std::nullopt, &raw));
    seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/raw");
    EXPECT_EQ(seen.body, "plain bytes");
    EXPECT_TRUE(seen.namesLike("content-type").empty());

    // POST without any body.
    ASSERT_TRUE(c->post("/none", std::nullopt));
    seen = server.last();
    EXPECT_EQ(seen.body, "");
    EXPECT_TRUE(seen.namesLike("content-type").empty());
}

TEST(HttpClient, StatusBelow400IsSuccessAndFrom400AnHttpError) {
    OkPlatform server;
    // The path picks the answer: "/404" without its slash gives status 404 and the body
    // "body-404".
    server.otherwise([](const testing::Request& req) {
        return Answer::text(std::stoi(req.path.substr(1)), "body-" + req.path.substr(1));
    });
    auto c = newClient(server.url());

    auto ok = c->get("/399");
    // 399 is the last status that counts as success, and 400 in the loop below is the first that
    // does not.
    EXPECT_TRUE(ok);
    ASSERT_NE(responseOf(ok), nullptr);
    EXPECT_EQ(responseOf(ok)->statusCode, 399);

    for (int code : {400, 404, 500}) {
        auto out = c->get("/" + std::to_string(code));
        ASSERT_FALSE(out);
        ASSERT_NE(responseOf(out), nullptr) << "the response stays with the error";
        const HttpError* he = out.error().find<HttpError>();
        ASSERT_NE(he, nullptr);
        EXPECT_EQ(he->statusCode, code);
        EXPECT_EQ(he->status, responseOf(out)->status);
        // message is filled for transport errors, where no status exists. For a refused status the
        // text is built from status and statusCode.
        EXPECT_TRUE(he->message.empty());
        // The error and the outcome point to the same response object, so the body can be read
        // through either.
        EXPECT_EQ(he->response, responseOf(out));
        EXPECT_EQ(out.error().text(), "HttpError: " + responseOf(out)->status + " (status: " + std::to_string(code) + ")");
        EXPECT_EQ(*responseOf(out)->viewBody(), "body-" + std::to_string(code));
    }
    EXPECT_EQ(c->get("/500").error().text(), "HttpError: 500 Internal Server Error (status: 500)");
    EXPECT_EQ(c->get("/429").error().text(), "HttpError: 429 Too Many Requests (status: 429)");
}

TEST(HttpClient, StatusTextAsSentElseStandardPhrase) {
    FakePlatform server;
    // Raw bytes are used to control the status line: the phrase is not the standard one for 502
    // and must come through as sent.
    server.otherwise(Answer::rawBytes("HTTP/1.1 502 Upstream Went Away\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno"));
    auto out = newClient(server.url())->get("/");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "HttpError: 502 Upstream Went Away (status: 502)");

    // This status line ends right after the code, so the phrase has to come from the client's own
    // table.
    server.otherwise(Answer::rawBytes("HTTP/1.1 503\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    out = newClient(server.url())->get("/");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "HttpError: 503 Service Unavailable (status: 503)");
}

TEST(HttpClient, ResponseHeadersIgnoreCaseOnLookup) {
    OkPlatform server;
    Answer withLogID = Answer::json("{}");
    withLogID.headers = {{"x-qv-logid", "L1"}};
    server.otherwise(withLogID);
    auto out = newClient(server.url())->get("/");
    ASSERT_NE(responseOf(out), nullptr);
    EXPECT_EQ(responseOf(out)->header.get("X-Qv-Logid"), "L1");
    EXPECT_EQ(responseOf(out)->header.get("X-QV-LOGID"), "L1");
    EXPECT_EQ(responseOf(out)->header.get("Content-Type"), "application/json");
    // A missing header reads as an empty string, so get alone cannot tell it from one that was
    // sent empty.
    EXPECT_EQ(responseOf(out)->header.get("Absent"), "");
    EXPECT_EQ(responseOf(out)->contentLength, 2);
}

TEST(HttpClient, TimeLimitWhileServerStallsBeforeHead) {
    OkPlatform server;
    server.otherwise(Answer::held());  // until the test ends
    // The client's limit is far longer than the request's 150 ms, so the elapsed time shows which
    // of the two ended the call.
    auto c = newClient(server.url(), std::nullopt, 10s);
    RequestConfig cfg;
    cfg.timeout = 150ms;
    // steady_clock cannot jump when the system time is adjusted, which would spoil the measured
    // duration.
    auto t0 = std::chrono::steady_clock::now();
    auto out = c->post("/slow", std::nullopt, &cfg);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(responseOf(out), nullptr);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(),
              "HttpError: Post \"" + server.url() + "/slow\": context deadline exceeded (status: 0)");
    const HttpError* he = out.error().find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->statusCode, 0);
    EXPECT_EQ(he->status, "");
    EXPECT_EQ(he->response, nullptr);
    // 150 ms plus 500 ms of slack for a busy machine, still far below the client's 10 s.
    EXPECT_LT(took, 650ms) << "the request limit, not the server, ended the call";

    // The client's default applies when the request sets none.
    auto c2 = newClient(server.url(), std::nullopt, 150ms);
    auto out2 = c2->get("/slow");
    ASSERT_FALSE(out2);
    EXPECT_NE(out2.error().text().find("context deadline exceeded"), std::string::npos);
}

TEST(HttpClient, TimeLimitWhileServerStallsMidBody) {
    OkPlatform server;
    // "12345" of the declared ten bytes, then nothing until the test ends.
    Answer stalled = Answer::stalledInBody("1234567890");
    stalled.contentType = "text/plain";
    server.otherwise(stalled);
    auto c = newClient(server.url());
    RequestConfig cfg;
    cfg.timeout = 200ms;
    auto out = c->get("/body", &cfg);
    ASSERT_NE(responseOf(out), nullptr) << "the head arrived in time";
    // The outcome is decided by the response head. The same time limit goes on to cover the body,
    // but its expiry shows only in viewBody, so callers have to check that result too.
    EXPECT_TRUE(out);
    EXPECT_EQ(responseOf(out)->statusCode, 200);
    auto body = responseOf(out)->viewBody();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "context deadline exceeded");
}

TEST(HttpClient, BodyCutShortReadsAsUnexpectedEOF) {
    FakePlatform server;
    // Ten bytes are declared and five are sent before the connection ends. Without comparing the
    // two, the cut body would pass as complete.
    server.otherwise(Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"));
    auto out = newClient(server.url())->get("/");
    ASSERT_NE(responseOf(out), nullptr);
    auto body = responseOf(out)->viewBody();
    ASSERT_FALSE(body.ok());
    EXPECT_EQ(body.error().text(), "unexpected EOF");
    // This holds for HttpClient only: after a failed read through APIClient, receivedBody is
    // empty.
    EXPECT_EQ(responseOf(out)->receivedBody(), "12345") << "what arrived stays readable";
}

TEST(HttpClient, DeclaredAndChunkedLengths) {
    OkPlatform server;
    server.otherwise(Answer::text(200, "xxxxxxxx"));
    Answer chunked = Answer::text(200, "0123456789abcdef");
    chunked.chunked = true;
    // The specific route wins over the general answer set above, so one server serves both kinds
    // of body.
    server.on("GET", "/chunked", chunked);
    auto c = newClient(server.url());

    auto declared = c->get("/8");
    ASSERT_TRUE(declared);
    EXPECT_EQ(responseOf(declared)->contentLength, 8);
    EXPECT_EQ(*responseOf(declared)->viewBody(), "xxxxxxxx");

    auto undeclared = c->get("/chunked");
    ASSERT_TRUE(undeclared);
    // -1 stands for a length that was not declared. It is not corrected once the body has been
    // read, so the size has to come from the view.
    EXPECT_EQ(responseOf(undeclared)->contentLength, -1);
    EXPECT_EQ(*responseOf(undeclared)->viewBody(), "0123456789abcdef");
}

TEST(HttpClient, TransportErrorsCarryTheirMessage) {
    int port = testing::closedPort();
    auto c = newClient("http://127.0.0.1:" + std::to_string(port));
    auto out = c->post("/v1/app/a/stravik/sql", R"({"sql":"x"})");
    ASSERT_FALSE(out);
    EXPECT_EQ(responseOf(out), nullptr);
    // This is the bare transport message. HttpError keeps it in message, and text() adds the
    // "HttpError: " in front and the status 0 behind.
    std::string want = "Post \"http://127.0.0.1:" + std::to_string(port) +
                       "/v1/app/a/stravik/sql\": dial tcp 127.0.0.1:" + std::to_string(port) +
                       ": connect: connection refused";
    EXPECT_EQ(out.error().text(), "HttpError: " + want + " (status: 0)");
    const HttpError* he = out.error().find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->message, want);
    EXPECT_EQ(he->statusCode, 0);
}

TEST(HttpClient, TransportErrorsHideThePasswordOfTheURL) {
    const std::string port = std::to_string(testing::closedPort());
    const std::string tail = "@127.0.0.1:" + port + "/v1/x\": dial tcp 127.0.0.1:" + port +
                             ": connect: connection refused (status: 0)";
    struct Case {
        std::string userInfo, shown;
    };
    // The colon decides: "me:" has an empty password and is still shown as "me:***", whereas "me"
    // has none and stays unchanged.
    for (const Case& c : {Case{"me:s3cret", "me:***"}, Case{"me:", "me:***"}, Case{"me", "me"}}) {
        auto out = newClient("http://" + c.userInfo + "@127.0.0.1:" + port)->get("/v1/x");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().text(), "HttpError: Get \"http://" + c.shown + tail) << c.userInfo;
    }
}

TEST(HttpClient, RequestsTheTransportCannotMake) {
    // Without a base URL the path goes to the transport as it stands, and the missing scheme is
    // reported as an empty one.
    auto noBase = newClient("");
    auto rel = noBase->get("/v1/x");
    ASSERT_FALSE(rel);
    EXPECT_EQ(rel.error().text(), "HttpError: Get \"/v1/x\": unsupported protocol scheme \"\" (status: 0)");

    RequestConfig bad;
    bad.url = "http://127.0.0.1:1/";
    // An HTTP method may not contain a blank. It is refused while the request is being built, so
    // the error starts with "create request:" and not with "HttpError:", and port 1 is never
    // contacted.
    bad.method = "BAD METHOD";
    auto m = noBase->send(bad);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "create request: net/http: invalid method \"BAD METHOD\"");

    // An empty method is a GET.
    OkPlatform server;
    RequestConfig empty;
    empty.url = server.url() + "/e";
    ASSERT_TRUE(noBase->send(empty));
    EXPECT_EQ(server.last().method, "GET");
    // Both defaults together: the empty method becomes Get in the text, and the empty URL fails
    // for lack of a scheme.
    auto none = noBase->send(RequestConfig{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "HttpError: Get \"\": unsupported protocol scheme \"\" (status: 0)");
}

TEST(HttpClient, RedirectsAreNotFollowed) {
    OkPlatform server;
    Answer redirect = Answer::text(302, "");
    redirect.headers = {{"Location", "/to"}};
    server.on("GET", "/from", redirect);
    // A client that followed the redirect would end up here with status 200 and a second request.
    server.otherwise(Answer::text(200, "target"));
    auto out = newClient(server.url())->get("/from");
    // A 302 is below 400 and so a success; a caller interested in the target has to read Location
    // itself.
    EXPECT_TRUE(out);
    ASSERT_NE(responseOf(out), nullptr);
    EXPECT_EQ(responseOf(out)->statusCode, 302);
    EXPECT_EQ(responseOf(out)->header.get("Location"), "/to");
    EXPECT_EQ(server.count(), 1u);
}

TEST(HttpClient, ConcurrentRequestsShareOneClient) {
    OkPlatform server;
    auto c = newClient(server.url());
    std::vector<std::thread> threads;
    // Atomic because the threads count failures at the same time.
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; i++) {
        // i is captured by value, since the loop changes it while threads are running. The
        // references stay valid because all threads are joined before the function ends.
        threads.emplace_back([&, i] {
            auto out = c->get("/t" + std::to_string(i));
            if (!out) failures++;
        });
    }
    // Both counts below are final only after every thread has finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.count(), 8u);
}

}  // namespace
}  // namespace pindra::httpclient
