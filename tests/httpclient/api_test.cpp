// The inner-API client: fixed headers, dbBranch, debug output, log lines,
// envelope decoding and the texts of every failure.
#include <gtest/gtest.h>

#include "httpclient/api.h"
#include "support.h"
#include "testlib/scoped_env.h"
#include "testlib/stderr_capture.h"
#include "testlib/tempdir.h"

namespace pindra::httpclient {
namespace {

using namespace std::chrono_literals;
using httptest::OkPlatform;
using testing::Answer;
using testing::ScopedEnv;
using testing::StderrCapture;

// Keeps the process environment from switching modes behind a test's back.
struct CleanEnv {
    // Any non-empty DEBUG, even "0", turns on debug output, and its extra lines would break the
    // tests that compare captured stderr exactly.
    ScopedEnv debug{"DEBUG", std::nullopt};
    // A value here replaces "main" in the dbBranch query parameter, so the expected targets ending
    // in "?dbBranch=main" hold only while it is unset.
    ScopedEnv branch{"FORCE_DB_BRANCH", std::nullopt};
    ScopedEnv ak{"FORCE_AUTHN_ACCESS_KEY", std::nullopt};
    ScopedEnv sk{"FORCE_AUTHN_ACCESS_SECRET", std::nullopt};
    ScopedEnv domain{"FORCE_AUTHN_INNERAPI_DOMAIN", std::nullopt};
};

// The two key texts are distinctive on purpose: DebugOutputMasksSecrets searches stderr for them,
// and a hit can only come from a leak. No timeout is set, so tests that need a short one add it
// themselves.
APIClientConfig baseConfig(const std::string& url) {
    APIClientConfig c;
    c.baseUrl = url;
    c.accessKey = "AK-VISIBLE-NOWHERE";
    c.secretKey = "SECRET-VISIBLE-NOWHERE";
    c.appId = "app_1";
    c.tenantId = 12;
    return c;
}

// An answer carrying the log and request ids the gateway adds.
Answer withIDs(Answer a, const std::string& logID, const std::string& requestID = "") {
    // The answer is taken by value, so the caller's copy stays as it was. An empty requestID
    // leaves the header out altogether instead of sending it empty.
    a.headers.emplace_back("X-Qv-Logid", logID);
    if (!requestID.empty()) a.headers.emplace_back("X-Request-Id", requestID);
    return a;
}

TEST(APIClient, FixedHeadersAuthenticationAndBranch) {
    CleanEnv env;
    OkPlatform server;
    auto c = newApiClient(baseConfig(server.url()));
    EXPECT_FALSE(c->debug());
    // Without a configured timeout the API client uses 30 s, not the 5 s that a bare HttpClient
    // falls back to.
    EXPECT_EQ(c->http->defaultTimeout(), Duration(30s));
    // The fields are positional: method, path, query parameters, body, headers, timeout. A null
    // decoder means the envelope is still parsed but its data is handed to nobody.
    auto r = c->doRequest(nullptr, APIRequestConfig{"GET", "/v1/x", {}, {}, {}, {}});
    ASSERT_TRUE(r) << r.error().text();
    auto seen = server.last();
    EXPECT_EQ(seen.target, "/v1/x?dbBranch=main");
    // exactHeader matches the name in the letter case seen on the wire, so this also pins the
    // canonical form: the debug output spells the same header X-Harlo-BizSource.
    EXPECT_EQ(seen.exactHeader("X-Harlo-Bizsource"), std::vector<std::string>{"pindra"});
    EXPECT_EQ(seen.exactHeader("X-Api-Key"), std::vector<std::string>{"AK-VISIBLE-NOWHERE"});
    // The count is asserted before the value is indexed below, and it also rules out a second
    // Authorization header.
    ASSERT_EQ(seen.exactHeader("Authorization").size(), 1u);
    // rfind with position 0 can match only at the very start, which makes it a starts-with test.
    // The rest of the token is not compared.
    EXPECT_EQ(seen.exactHeader("Authorization")[0].rfind("Bearer eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.", 0), 0u);
    // The canary header depends on canaryEnv, which baseConfig leaves empty. It must be absent
    // then, not sent with an empty value.
    EXPECT_TRUE(seen.namesLike("x-qv-env").empty());
}

TEST(APIClient, BranchCanaryAndHeaderPrecedence) {
    CleanEnv env;
    OkPlatform server;
    // Declared after env, so it sets the variable that env has just cleared, and as the later
    // local it is destroyed first.
    ScopedEnv branch("FORCE_DB_BRANCH", "feature-1");
    APIClientConfig cfg = baseConfig(server.url());
    cfg.canaryEnv = "canary-7";
    // The first entry has the name of a fixed header and must replace its value "pindra". The
    // second is new and must simply be added.
    cfg.headers = HeaderMap{{"X-Harlo-BizSource", "override"}, {"X-Extra", "e"}};
    cfg.queryParams = HeaderMap{{"tenant", "t"}};
    auto c = newApiClient(cfg);

    ASSERT_TRUE(c->doRequest(nullptr, APIRequestConfig{"POST", "/p", {}, {}, {}, {}}));
    auto seen = server.last();
    EXPECT_EQ(seen.target, "/p?dbBranch=feature-1&tenant=t");
    EXPECT_EQ(seen.exactHeader("X-Qv-Env"), std::vector<std::string>{"canary-7"});
    EXPECT_EQ(seen.exactHeader("X-Harlo-Bizsource"), std::vector<std::string>{"override"});
    EXPECT_EQ(seen.exactHeader("X-Extra"), std::vector<std::string>{"e"});

    // The request's own query and headers win; Authorization is set last.
    APIRequestConfig req{"GET", "/p", HeaderMap{{"dbBranch", "mine"}, {"format", "ddl"}}, {},
                         HeaderMap{{"x-qv-env", "req"}, {"authorization", "mine"}}, {}};
    ASSERT_TRUE(c->doRequest(nullptr, req));
    seen = server.last();
    // The request's dbBranch replaces feature-1 instead of appearing twice, while tenant from the
    // client's configuration is still merged in.
    EXPECT_EQ(seen.target, "/p?dbBranch=mine&format=ddl&tenant=t");
    // The request spells the name in lower case, yet its value replaces canary-7. Were names
    // compared by exact case, both values would go out.
    EXPECT_EQ(seen.exactHeader("X-Qv-Env"), std::vector<std::string>{"req"});
    // at(0) throws if the header is missing, so a lost Authorization fails the test instead of
    // reading past the end.
    EXPECT_NE(seen.exactHeader("Authorization").at(0), "mine");
}

TEST(APIClient, MethodsAndBodies) {
    CleanEnv env;
    OkPlatform server;
    auto c = newApiClient(baseConfig(server.url()));
    const std::string body = R"({"sql":"SELECT 1"})";

    // The lower-case method is accepted and goes out as GET. The body in the configuration is
    // dropped without an error.
    ASSERT_TRUE(c->doRequest(nullptr, APIRequestConfig{"get", "/g", {}, body, {}, {}}));
    EXPECT_EQ(server.last().method, "GET");
    EXPECT_EQ(server.last().body, "") << "GET sends no body";

    // An empty method means POST here, whereas the HttpClient underneath treats an empty method as
    // GET.
    ASSERT_TRUE(c->doRequest(nullptr, APIRequestConfig{"", "/v1/app/app_1/stravik/sql", {}, body, {}, {}}));
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/app/app_1/stravik/sql");
    EXPECT_EQ(seen.body, R"({"sql":"SELECT 1"})");
    // The request names no Content-Type; it is added because there is a body.
    EXPECT_EQ(seen.exactHeader("Content-Type"), std::vector<std::string>{"application/json"});

    // The platform is reached with GET and POST alone.
    size_t before = server.count();
    // The mixed letter case shows that the check works on the upper-cased name: "Patch" is refused
    // as "PATCH".
    for (const char* m : {"head", "OPTIONS", "put", "Patch", "DELETE"}) {
        std::string upper = m;
        // std::toupper is undefined for negative values other than EOF, and plain char may be
        // signed, hence the cast through unsigned char.
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        auto r = c->doRequest(nullptr, APIRequestConfig{m, "/h", {}, body, {}, {}});
        ASSERT_FALSE(r) << m;
        // This refusal comes without the "API 请求失败 [...]" prefix that doRequest puts before
        // authentication, transport and status errors, so both calls give the same text.
        EXPECT_EQ(r.error().text(), "unsupported HTTP method: " + upper);
        auto raw = c->doRawRequest(APIRequestConfig{m, "/h", {}, body, {}, {}});
        ASSERT_FALSE(raw) << m;
        EXPECT_EQ(raw.error().text(), "unsupported HTTP method: " + upper);
    }
    // Ten calls were made, five methods through two entry points, and the count must not have
    // moved.
    EXPECT_EQ(server.count(), before) << "nothing was sent";
}

TEST(APIClient, EnvelopeDecoding) {
    CleanEnv env;
    OkPlatform server;
    std::string nextBody;
    std::string nextType = "application/json";
    // The next request's answer: nextBody as nextType.
    auto answerNext = [&] {
        // The lambda reads nextBody and nextType when it is called, so a changed value reaches the
        // server only after another answerNext().
        Answer a = Answer::json(nextBody);
        a.contentType = nextType;
        server.otherwise(withIDs(a, "LOG1", "RID1"));
    };
    auto c = newApiClient(baseConfig(server.url()));
    APIRequestConfig req{"POST", "/e", {}, {}, {}, {}};

    int decoded = 0;
    std::string got;
    bool insideBody = false;
    // The decoder's contract: it receives the raw data together with the body that owns it, and an
    // Error it returns makes the whole doRequest fail.
    DataDecoder decoder = [&](const RawData& data) -> Result<> {
        decoded++;
        std::string_view raw = data.text();
        // Copied into a string of its own, because the view lives only as long as the body behind
        // it.
        got = std::string(raw);
        // A decoder that keeps parts of the data decodes them in the body it is handed.
        const auto& body = data.body;
        // Checks that the first byte of the view is not before the body's start and its end not
        // past the body's end. The test for a null body comes first, since the rest dereferences
        // it.
        insideBody = body && raw.data() >= body->data() && raw.data() + raw.size() <= body->data() + body->size();
        // One decoder serves all cases: only the later answer whose data is "bad" takes this
        // branch.
        if (raw.find("bad") != std::string_view::npos) return Error("json: cannot unmarshal string into int");
        return {};
    };

    // The capture stays open across all requests of this test, so the checks at the end cover the
    // failed ones too.
    StderrCapture cap;
    // The blanks around the data value are there to be dropped, those inside it to be kept: the
    // decoder must see {"a": [1, 2]} with its inner spaces.
    nextBody = R"({"status_code":"k_sv_000002","error_msg":"quota","data": {"a": [1, 2]} ,"extra":1})";
    answerNext();
    auto r = c->doRequest(decoder, req);
    // A status_code other than "0" is not a failure of doRequest. The call succeeds and the caller
    // has to look at statusCode, here k_sv_000002.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->statusCode, "k_sv_000002");
    EXPECT_EQ(r->errorMsg, "quota");
    EXPECT_EQ(r->data, R"({"a": [1, 2]})");
    EXPECT_EQ(got, R"({"a": [1, 2]})") << "data reaches the decoder exactly as received";
    EXPECT_TRUE(insideBody) << "data is a view into the body handed to the decoder";
    ASSERT_TRUE(r->body);
    EXPECT_EQ(*r->body, nextBody);

    // null data and absent data leave the destination alone.
    decoded = 0;
    nextBody = R"({"status_code":"0","data":null})";
    answerNext();
    r = c->doRequest(decoder, req);
    ASSERT_TRUE(r);
    // hasData tells a null from a missing member: it is true here and false for the next answer,
    // although the decoder is skipped both times.
    EXPECT_TRUE(r->hasData);
    EXPECT_EQ(decoded, 0);
    nextBody = R"({"status_code":"0"})";
    answerNext();
    r = c->doRequest(decoder, req);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->hasData);
    EXPECT_EQ(decoded, 0);

    // data that does not fit: the error alone.
    nextBody = R"({"status_code":"0","data":"bad"})";
    answerNext();
    r = c->doRequest(decoder, req);
    ASSERT_FALSE(r);
    // The text holds the log id, the decoder's own message and then the data as received, which is
    // why the quotes around bad appear in it.
    EXPECT_EQ(r.error().text(), "解析 data 字段失败 [logid=LOG1]: json: cannot unmarshal string into int (data: \"bad\")");
    ASSERT_TRUE(r.error().cause());

    // Bodies that are not an envelope.
    for (const std::string& body : {std::string(""), std::string(R"({"status_code":0})"), std::string("<html>"),
                                    std::string(R"([1])"), std::string(R"({"error_msg":true})")}) {
        // All five answers come with status 200, so only the body decides. JSON with a wrongly
        // typed member, such as a numeric status_code, is reported in the same words as an HTML
        // page, without the detailed decoding error.
        nextBody = body;
        nextType = "text/html";
        answerNext();
        r = c->doRequest(decoder, req);
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error().text(), "非 JSON 响应 [status=200, content-type=text/html, logid=LOG1, request-id=RID1]")
            << body;
    }
    std::string err = cap.finish();
    // Several requests print this line, so it is searched for instead of comparing the whole
    // output.
    EXPECT_NE(err.find("[logid] LOG1\n"), std::string::npos);
    EXPECT_EQ(err.find("[request-id]"), std::string::npos) << "request ids are debug output";
}

TEST(APIClient, EnvelopeMembersMatchWithoutRegardToCase) {
    // An empty err means that decoding must succeed with the given code and msg; otherwise only
    // the error text is compared.
    struct Case {
        std::string body, code, msg, err;
    };
    const std::vector<Case> cases = {
        {R"({"STATUS_CODE":"a","Error_Msg":"m"})", "a", "m", ""},
        // U+017F (long s) folds to "s".
        {"{\"\u017Ftatus_code\":\"b\"}", "b", "", ""},
        // Every member that names a field sets it: the last one stands.
        {R"({"status_code":"first","STATUS_CODE":"last"})", "last", "", ""},
        {R"({"status_code":true})", "", "", "json: cannot unmarshal bool into Go struct field APIResponse.status_code of type string"},
        {R"({"Error_Msg":1e400})", "", "", "json: cannot unmarshal number into Go struct field APIResponse.error_msg of type string"},
        {R"({"other":1e400,"status_code":"0"})", "0", "", ""},
    };
    for (const auto& c : cases) {
        // Called directly, without a server. The 1e400 cases show that a number fails only where a
        // named field wants a string; in a member that names no field it is ignored.
        auto r = decodeAPIResponse(c.body);
        if (!c.err.empty()) {
            ASSERT_FALSE(r.ok()) << c.body;
            EXPECT_EQ(r.error().text(), c.err);
            // A failed result holds no value, so the checks through r-> below must not be reached.
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
        EXPECT_EQ(r->statusCode, c.code) << c.body;
        EXPECT_EQ(r->errorMsg, c.msg) << c.body;
    }
}

TEST(APIClient, EnvelopeMembersKeepTheirSourceTextAndOtherShapesFail) {
    const std::string body = R"( { "status_code" : "0", "data" : {"n": 1.50, "s":"\u003c"} , "z": [ 1 ,2 ],
                                 "error_m\u0073g": "x", "nul": null } )";
    auto r = decodeAPIResponse(body);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->statusCode, "0");
    EXPECT_EQ(r->errorMsg, "x");  // keys compare decoded
    EXPECT_TRUE(r->hasData);
    EXPECT_EQ(r->data, R"({"n": 1.50, "s":"\u003c"})");
    // Comparing addresses, not text, proves that nothing was copied. It follows that body must
    // outlive the data view in r.
    EXPECT_EQ(r->data.data(), body.data() + body.find(R"({"n")")) << "a view into the body";

    struct Case {
        std::string body, err;
    } cases[] = {
        {"[1]", "json: cannot unmarshal array into Go value of type map[string]json.RawMessage"},
        {R"("x")", "json: cannot unmarshal string into Go value of type map[string]json.RawMessage"},
        {R"({"a": tru})", "invalid character '}' in literal true (expecting 'e')"},
        {"", "unexpected end of JSON input"},
        {R"({"data":1} x)", "invalid character 'x' after top-level value"},
    };
    // The cases cover a wrong top-level type, a broken literal, empty input and text after the
    // closing brace. In {"a": tru} the error names the brace, because it stands where the "e" was
    // expected.
    for (const auto& c : cases) {
        auto bad = decodeAPIResponse(c.body);
        ASSERT_FALSE(bad.ok()) << c.body;
        EXPECT_EQ(bad.error().text(), c.err) << c.body;
    }
    // A top-level null is accepted like an empty object: every field keeps its default and no
    // error is raised.
    for (const std::string& empty : {std::string("null"), std::string("{}")}) {
        auto e = decodeAPIResponse(empty);
        ASSERT_TRUE(e.ok()) << empty;
        EXPECT_FALSE(e->hasData) << empty;
        EXPECT_EQ(e->statusCode, "") << empty;
    }
}

TEST(APIClient, HTTPErrorsThroughBothCalls) {
    CleanEnv env;
    OkPlatform server;
    server.otherwise(withIDs(Answer::json(R"({"status_code":"x","error_msg":"boom"})", 500), "LOG500"));
    auto c = newApiClient(baseConfig(server.url()));
    APIRequestConfig req{"POST", "/v1/app/a/stravik/sql", {}, R"({"sql":"x"})", {}, {}};

    StderrCapture cap;
    // doRequest puts the method and the path before the cause but keeps the HttpError reachable
    // through find, so callers can still branch on the status. The server's "boom" is not part of
    // the text.
    auto r = c->doRequest(nullptr, req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "API 请求失败 [POST /v1/app/a/stravik/sql]: HttpError: 500 Internal Server Error (status: 500)");
    const HttpError* he = r.error().find<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->statusCode, 500);

    auto raw = c->doRawRequest(req);
    ASSERT_FALSE(raw);
    // A raw result can hold an error and a response at once; the body of a 500 answer is read
    // through the response.
    ASSERT_NE(responseOf(raw), nullptr);
    EXPECT_EQ(raw.error().text(), "HttpError: 500 Internal Server Error (status: 500)");
    EXPECT_EQ(*responseOf(raw)->viewBody(), R"({"status_code":"x","error_msg":"boom"})");
    std::string err = cap.finish();
    // Each of the two calls prints the line once. The comparison is exact, so any further output
    // would fail here.
    EXPECT_EQ(err, "[logid] LOG500\n[logid] LOG500\n") << "log ids print without debug, also for errors";
}

TEST(APIClient, TransportAndBodyFailures) {
    CleanEnv env;
    // Nothing listens on this port, so connecting is refused at once and no time limit comes into
    // play.
    int port = testing::closedPort();
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    auto c = newApiClient(baseConfig(url));
    auto r = c->doRequest(nullptr, APIRequestConfig{"POST", "/v1/p", {}, {}, {}, {}});
    ASSERT_FALSE(r);
    // The brackets show the path alone, while the inner message carries the full URL with the
    // dbBranch query. Status 0 means that no response was received.
    EXPECT_EQ(r.error().text(), "API 请求失败 [POST /v1/p]: HttpError: Post \"" + url +
                                   "/v1/p?dbBranch=main\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                   ": connect: connection refused (status: 0)");
    auto raw = c->doRawRequest(APIRequestConfig{"GET", "/v1/p", {}, {}, {}, {}});
    // Without a response head there is nothing to hand out, so callers must check for null before
    // using it.
    EXPECT_EQ(responseOf(raw), nullptr);
    ASSERT_FALSE(raw);
    ASSERT_NE(raw.error().find<HttpError>(), nullptr);

    // The time limit runs out while the body is being received.
    OkPlatform server;
    // The first half of the body, then nothing until the test ends.
    server.otherwise(Answer::stalledInBody("{\"}}"));
    APIClientConfig cfg = baseConfig(server.url());
    cfg.timeout = 150ms;
    auto slow = newApiClient(cfg);
    auto r2 = slow->doRequest(nullptr, APIRequestConfig{"GET", "/s", {}, {}, {}, {}});
    ASSERT_FALSE(r2);
    // The API client reads the whole body before it returns, so a stall there is an error of the
    // call. HttpClient alone would report success and fail only in viewBody.
    EXPECT_EQ(r2.error().text(), "API 请求失败 [GET /s]: buffer response body: context deadline exceeded");
    // Here the limit is the request's own 100 ms, not the 150 ms of the client.
    auto raw2 = slow->doRawRequest(APIRequestConfig{"GET", "/s", {}, {}, {}, 100ms});
    ASSERT_NE(responseOf(raw2), nullptr);
    ASSERT_FALSE(raw2);
    EXPECT_EQ(raw2.error().text(), "buffer response body: context deadline exceeded");
    EXPECT_EQ(responseOf(raw2)->statusCode, 200) << "the status travels with the failure";
    // Once buffering has failed the body is closed, so viewBody gives this error and no longer the
    // deadline.
    auto closed = responseOf(raw2)->viewBody();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error().text(), "http: read on closed response body");
    EXPECT_EQ(responseOf(raw2)->receivedBody(), "") << "nothing of a cut answer is passed on";
}

TEST(APIClient, AuthenticationFailuresAreWrapped) {
    CleanEnv env;
    OkPlatform server;
    testing::TempDir dir;
    APIClientConfig cfg = baseConfig(server.url());
    // The key pair from baseConfig is still set, but with a token file path the file is what
    // counts: its absence fails the request instead of falling back to the keys.
    cfg.tokenFilePath = dir.join("missing-token");
    cfg.debug = true;
    auto c = newApiClient(cfg);
    StderrCapture cap;
    // Each layer adds its own words to the cause, which is why the path appears twice.
    std::string cause = "get file token: read token file " + cfg.tokenFilePath + ": open " + cfg.tokenFilePath +
                        ": no such file or directory";
    auto r = c->doRequest(nullptr, APIRequestConfig{"", "/p", {}, {}, {}, {}});
    ASSERT_FALSE(r);
    // The empty method of the request already appears as POST in the text.
    EXPECT_EQ(r.error().text(), "API 请求失败 [POST /p]: " + cause);
    auto raw = c->doRawRequest(APIRequestConfig{"", "/p", {}, {}, {}, {}});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().text(), cause);
    EXPECT_EQ(server.count(), 0u);
    // Debug is on, so this shows the order of steps: authentication comes before the request is
    // printed.
    EXPECT_EQ(cap.finish(), "") << "a request that cannot be authenticated is not shown either";
}

TEST(APIClient, DebugOutputMasksSecrets) {
    CleanEnv env;
    OkPlatform server;
    server.on("*", "/v1/fail", withIDs(Answer::json(R"({"error_msg":"no"})", 403), "LOGD", "REQD"));
    server.otherwise(withIDs(Answer::json(R"({"status_code":"0"})"), "LOGD", "REQD"));
    testing::TempDir dir;
    // The middle part encodes a marker of its own. TOKEN-AK-HIDDEN can show up in the output only
    // if something decodes the token and prints what it finds.
    std::string token = "eyWuuKaoJkTMEjF1JxO8." +
                        base64URLEncode(R"({"access_key":"TOKEN-AK-HIDDEN"})") + ".TOKEN-SIGNATURE-HIDDEN";
    APIClientConfig cfg = baseConfig(server.url());
    cfg.debug = true;
    auto c = newApiClient(cfg);
    ASSERT_TRUE(c->debug());

    StderrCapture cap;
    const std::string body = R"({"sql":"SELECT 'x'"})";
    APIRequestConfig req{"POST", "/v1/ok", HeaderMap{{"q", "1"}}, body,
                         HeaderMap{{"X-API-KEY", "REQUEST-KEY-HIDDEN"}, {"X-Trace", "t1"}}, {}};
    ASSERT_TRUE(c->doRequest(nullptr, req));
    EXPECT_EQ(server.last().body, R"({"sql":"SELECT 'x'"})") << "the printer rewinds the body";
    EXPECT_EQ(server.last().exactHeader("X-Api-Key"), std::vector<std::string>{"AK-VISIBLE-NOWHERE"})
        << "the authentication header wins over the request's";
    auto fail = c->doRequest(nullptr, APIRequestConfig{"GET", "/v1/fail", {}, {}, {}, {}});
    ASSERT_FALSE(fail);
    std::string err = cap.finish();

    // Header names are printed as they were set and in byte order, capitals first, so X-API-KEY
    // and x-api-key both appear, the second one last. Each of them must be masked.
    std::string wantFirst = "[debug curl]\ncurl -X POST '" + server.url() +
                            "/v1/ok?dbBranch=main&q=1' \\\n"
                            "  -H 'Authorization: ***' \\\n"
                            "  -H 'Content-Type: application/json' \\\n"
                            "  -H 'X-API-KEY: ***' \\\n"
                            "  -H 'X-Harlo-BizSource: pindra' \\\n"
                            "  -H 'X-Trace: t1' \\\n"
                            "  -H 'x-api-key: ***' \\\n"
                            "  -d '{\"sql\":\"SELECT 'x'\"}'\n\n"
                            "[logid] LOGD\n"
                            "[request-id] POST /v1/ok -> REQD\n";
    // Only the beginning is compared, because the output of the second, failing request follows in
    // the same capture.
    EXPECT_EQ(err.substr(0, wantFirst.size()), wantFirst);
    // The whole output is searched, so the failing GET is covered as well.
    for (const char* secret : {"AK-VISIBLE-NOWHERE", "SECRET-VISIBLE-NOWHERE", "REQUEST-KEY-HIDDEN",
                               "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"}) {
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    }

    // Token-file mode, debug switched on by DEBUG alone (any non-empty value):
    // neither the token nor the API key from the secrets file is shown.
    std::string tokenPath = dir.write("token", token + "\n");
    std::string secretsPath = dir.write("secrets", R"({"models_providers_pindra_headers_x_api_key":"FILE-KEY-HIDDEN"})");
    ScopedEnv debugEnv("DEBUG", "0");
    APIClientConfig fileCfg = baseConfig(server.url());
    // fileCfg still carries the key pair from baseConfig; the header checks below show that the
    // values from the two files are used instead.
    fileCfg.tokenFilePath = tokenPath;
    fileCfg.secretsFilePath = secretsPath;
    auto fc = newApiClient(fileCfg);
    ASSERT_TRUE(fc->debug());
    StderrCapture cap2;
    ASSERT_TRUE(fc->doRequest(nullptr, APIRequestConfig{"POST", "/v1/ok", {}, {}, {}, {}}));
    std::string err2 = cap2.finish();
    EXPECT_EQ(server.last().exactHeader("X-Api-Key"), std::vector<std::string>{"FILE-KEY-HIDDEN"});
    // The file ends in a line break that the header must not contain. HttpClient refuses header
    // values with line breaks, so the token has to be trimmed first.
    EXPECT_EQ(server.last().exactHeader("Authorization"), std::vector<std::string>{"Bearer " + token});
    EXPECT_NE(err2.find("[debug curl]\n"), std::string::npos);
    EXPECT_NE(err2.find("  -H 'Authorization: ***'"), std::string::npos);
    // The marker inside the token is searched for in plain form and the token's first part as
    // written, so both decoded and verbatim leaks are caught.
    for (const char* secret : {"TOKEN-AK-HIDDEN", "TOKEN-SIGNATURE-HIDDEN", "FILE-KEY-HIDDEN", "eyWuuKaoJkTMEjF1JxO8"}) {
        EXPECT_EQ(err2.find(secret), std::string::npos) << secret;
    }
}


}  // namespace
}  // namespace pindra::httpclient
