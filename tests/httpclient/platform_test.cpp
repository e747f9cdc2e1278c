// Platform authentication: token-file mode and self-signed tokens, checked
// on the requests the fake platform receives.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "httpclient/http_client.h"
#include "json/value.h"
#include "support.h"
#include "testlib/scoped_env.h"
#include "testlib/tempdir.h"

namespace pindra::httpclient {
namespace {

using namespace std::chrono_literals;
using httptest::OkPlatform;
using testing::ScopedEnv;

// A token whose payload is the given JSON text (signature not checked).
std::string unsignedToken(const std::string& payloadJSON) {
    // The third part is plain filler. It is there because the key extraction wants exactly three
    // dot-separated parts: "a.b" and "a.b.c.d" both fail with "invalid JWT format" in
    // FailuresStopTheRequest.
    return base64URLEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64URLEncode(payloadJSON) + ".sig";
}

// A token's claims, read with the generic JSON reader (the writer that
// produced them is a separate piece of code).
struct TokenClaims {
    json::Value value;

    // Tells an absent claim from one that is present with a zero value, which number() and text()
    // cannot do without recording a failure.
    bool has(std::string_view name) const { return value.find(name) != nullptr; }
    // The claim as a whole number or as text; a test failure when it is
    // absent or of another kind.
    int64_t number(std::string_view name) const {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. The test therefore runs on after a failure, and the pointer is checked again
        // before it is read.
        const json::Value* v = value.find(name);
        EXPECT_TRUE(v && v->isNumber()) << name;
        const double n = v && v->isNumber() ? v->asNumber() : 0;
        // The round trip through int64_t exposes a fraction: 1.5 becomes 1 and no longer compares
        // equal, while a time in seconds is far below 2^53 and survives exactly.
        EXPECT_EQ(n, static_cast<double>(static_cast<int64_t>(n))) << name << " is no whole number";
        return static_cast<int64_t>(n);
    }
    std::string text(std::string_view name) const {
        const json::Value* v = value.find(name);
        EXPECT_TRUE(v && v->isString()) << name;
        return v && v->isString() ? v->asString() : "";
    }
};

// The raw JSON texts stay next to the parsed claims, so a test can check claim order and escaping
// byte for byte as well as look up single claims by name.
struct Decoded {
    std::string header, payload;
    TokenClaims claims;
};

// Splits a token, checks its HS256 signature with `secret`, decodes the parts.
Decoded verify(const std::string& token, const std::string& secret) {
    // For "h.p.s" d1 is 1 and d2 is 3: the signed input is "h.p", and the payload is the 3 - 1 - 1
    // = 1 character after the first dot. Equal positions mean the token has fewer than two dots.
    auto d1 = token.find('.');
    auto d2 = token.rfind('.');
    EXPECT_NE(d1, d2);
    std::string input = token.substr(0, d2);
    // The signature covers the encoded text, not the decoded JSON, so the MAC is recomputed over
    // the token's own characters before anything is decoded.
    EXPECT_EQ(base64URLEncode(httptest::hmacSHA256(secret, input)), token.substr(d2 + 1)) << "signature";
    Decoded d;
    d.header = httptest::base64URLDecode(token.substr(0, d1));
    d.payload = httptest::base64URLDecode(token.substr(d1 + 1, d2 - d1 - 1));
    auto parsed = json::parseValue(d.payload);
    EXPECT_TRUE(parsed.ok() && parsed->isObject()) << d.payload;
    if (parsed.ok()) d.claims.value = *parsed;
    return d;
}

// Returns the token without its scheme; 7 is the length of "Bearer " with the space. Exactly one
// Authorization header is expected, so a header added twice fails here too.
std::string bearer(const testing::Request& r) {
    auto v = r.exactHeader("Authorization");
    EXPECT_EQ(v.size(), 1u);
    if (v.empty()) return "";
    EXPECT_EQ(v[0].rfind("Bearer ", 0), 0u);
    return v[0].substr(7);
}

// Builds a client whose keys, token mode and possibly base URL come from the platform settings.
// The settings are taken by value, so a test can change its own copy and build another client from
// it.
std::unique_ptr<HttpClient> platformClient(const std::string& base, PlatformConfig p) {
    HttpClientConfig c;
    c.baseUrl = base;
    c.platform = std::move(p);
    return newHttpClient(std::move(c));
}

// One, two and three input bytes give two, three and four characters, with no "=" added. The bytes
// fb ff bf split into the six-bit values 62, 63, 62, 63, which shows both characters that differ
// from standard base64.
TEST(Base64URL, EncodesWithoutPadding) {
    EXPECT_EQ(base64URLEncode(""), "");
    EXPECT_EQ(base64URLEncode("f"), "Zg");
    EXPECT_EQ(base64URLEncode("fo"), "Zm8");
    EXPECT_EQ(base64URLEncode("foo"), "Zm9v");
    EXPECT_EQ(base64URLEncode("\xfb\xff\xbf"), "-_-_");
    EXPECT_EQ(base64URLEncode(R"({"alg":"HS256","typ":"JWT"})"), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
}

TEST(SignedToken, HeaderClaimsTimesAndSignature) {
    // The lifetime of 90.7 seconds is deliberately not whole: exp has to come out as iat + 90, not
    // iat + 91.
    JWTConfig cfg{"AK", "s3cret", 90700ms};
    CustomClaims claims;
    claims.accessKey = "AK";
    // Zero is a tenant that was set, so the payload must carry "tenant_id":0. An unset tenant
    // leaves the claim out, as the second token below shows.
    claims.tenantId = 0;
    claims.appId = "app<1>&";
    // The clock is read in whole seconds on both sides of the call, so iat must lie between the
    // two readings, ends included, even when a second passes in between.
    auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto token = generateJwtToken(cfg, claims);
    auto after = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token->substr(0, token->find('.')), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9");
    Decoded d = verify(*token, "s3cret");
    EXPECT_EQ(d.header, R"({"alg":"HS256","typ":"JWT"})");

    int64_t iat = d.claims.number("iat");
    EXPECT_GE(iat, before);
    EXPECT_LE(iat, after);
    EXPECT_EQ(d.claims.number("nbf"), iat);
    EXPECT_EQ(d.claims.number("exp"), iat + 90) << "fractions of a second are dropped";
    std::string jti = d.claims.text("jti");
    // The shape of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_TRUE(std::regex_match(jti, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << jti;
    std::string expectedPrefix =
        R"({"access_key":"AK","tenant_id":0,"app_id":"app\u003c1\u003e\u0026","iss":"AK","iat":)";
    EXPECT_EQ(d.payload.substr(0, expectedPrefix.size()), expectedPrefix);
    // Prefix and tail together pin the whole payload except the digits of iat, which were checked
    // against the clock above.
    std::string tail = ",\"nbf\":" + std::to_string(iat) + ",\"exp\":" + std::to_string(iat + 90) + ",\"jti\":\"" +
                       jti + "\"}";
    EXPECT_EQ(d.payload.substr(d.payload.size() - tail.size()), tail);

    // All optional claims, no tenant; iss follows the claims' access key.
    CustomClaims full;
    // Differs from the "AK" in the config below, so the expected "iss":"other" shows which of the
    // two keys wins.
    full.accessKey = "other";
    full.userId = "u";
    full.appId = "a";
    full.appEnv = "e";
    full.sandboxId = "s";
    // A lifetime of zero selects the default of 1800 seconds, checked below as exp - iat.
    auto t2 = generateJwtToken(JWTConfig{"AK", "", Duration::zero()}, full);
    ASSERT_TRUE(t2.ok());
    Decoded d2 = verify(*t2, "");
    // Cut before iat, because the times and the id that follow change from run to run.
    EXPECT_EQ(d2.payload.substr(0, d2.payload.find(",\"iat\"")),
              R"({"access_key":"other","user_id":"u","app_id":"a","app_env":"e","sandbox_id":"s","iss":"other")");
    EXPECT_EQ(d2.claims.number("exp") - d2.claims.number("iat"), 1800);

    // Two tokens never share an id.
    EXPECT_NE(verify(*generateJwtToken(cfg, claims), "s3cret").claims.text("jti"), jti);
}

TEST(SignedToken, CacheKey) {
    CustomClaims c;
    c.accessKey = "AK";
    c.tenantId = 42;
    c.appId = "A";
    // Unset fields keep their place between the colons, so the same value in different fields
    // gives different keys. A tenant that is not set leaves a gap rather than a 0.
    EXPECT_EQ(JWTTokenManager::cacheKey(c), "AK:42::A::");
    c.tenantId.reset();
    c.sandboxId = "S";
    EXPECT_EQ(JWTTokenManager::cacheKey(c), "AK:::A::S");
}

TEST(SignedToken, SetsHeadersReusesAndRenewsTokens) {
    OkPlatform server;
    ScopedEnv ak("FORCE_AUTHN_ACCESS_KEY", std::nullopt);
    ScopedEnv sk("FORCE_AUTHN_ACCESS_SECRET", "env-secret");
    PlatformConfig p;
    p.accessKey = "AK1";
    // A token lives 1500 ms and is renewed once 1000 ms or less remain, which leaves about 500 ms
    // of reuse. The first two requests must fit into that window, and the sleep below must outlast
    // it.
    p.expireTime = 1500ms;
    p.refreshBefore = 1000ms;
    p.defaultClaims = PlatformClaims{int64_t{7}, "", "app1", "", ""};
    auto c = platformClient(server.url(), p);
    ASSERT_NE(c->auth(), nullptr);
    // Signing mode has a token manager and no file provider;
    // TokenReadPerRequestAndKeyFromSecretsOrToken expects the reverse.
    ASSERT_NE(c->auth()->tokenManager(), nullptr);
    EXPECT_EQ(c->auth()->fileTokenProvider(), nullptr);

    ASSERT_TRUE(c->get("/a"));
    ASSERT_TRUE(c->get("/b"));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    std::string t1 = bearer(reqs[0]);
    EXPECT_EQ(bearer(reqs[1]), t1) << "reused within the cache window";
    EXPECT_EQ(reqs[0].exactHeader("X-Api-Key"), std::vector<std::string>{"AK1"});
    // The config names no secret key, so a signature that matches "env-secret" proves the fallback
    // to the environment.
    Decoded d = verify(t1, "env-secret");
    EXPECT_EQ(d.claims.text("access_key"), "AK1");
    EXPECT_EQ(d.claims.number("tenant_id"), 7);
    EXPECT_EQ(d.claims.text("app_id"), "app1");
    EXPECT_FALSE(d.claims.has("app_env"));


    // Once no more than RefreshBefore is left, a new token with a new jti.
    std::this_thread::sleep_for(600ms);
    // After the 600 ms sleep at most 900 ms of the 1500 remain, which is under the 1000 ms margin,
    // although the old token has not yet expired.
    ASSERT_TRUE(c->get("/d"));
    std::string t4 = bearer(server.last());
    EXPECT_NE(t4, t1);
    // The ids are compared as well, since two tokens could differ in their times alone.
    EXPECT_NE(verify(t4, "env-secret").claims.text("jti"), d.claims.text("jti"));
}

TEST(SignedToken, KeysFromEnvironmentAndEmptyKeysStillSent) {
    OkPlatform server;
    {
        ScopedEnv ak("FORCE_AUTHN_ACCESS_KEY", "ENVAK");
        ScopedEnv sk("FORCE_AUTHN_ACCESS_SECRET", std::nullopt);
        auto c = platformClient(server.url(), PlatformConfig{});
        ASSERT_TRUE(c->get("/"));
        auto r = server.last();
        EXPECT_EQ(r.exactHeader("X-Api-Key"), std::vector<std::string>{"ENVAK"});
        Decoded d = verify(bearer(r), "");
        EXPECT_EQ(d.claims.text("access_key"), "ENVAK");
        EXPECT_FALSE(d.claims.has("tenant_id"));
    }
    {
        ScopedEnv ak("FORCE_AUTHN_ACCESS_KEY", std::nullopt);
        ScopedEnv custom("MY_AK", "CUSTOM");
        PlatformConfig p;
        // Names the variable to read instead of the default one. The default is unset here, so
        // "CUSTOM" can have come from nowhere else.
        p.accessKeyEnv = "MY_AK";
        auto c = platformClient(server.url(), p);
        ASSERT_TRUE(c->get("/"));
        EXPECT_EQ(server.last().exactHeader("X-Api-Key"), std::vector<std::string>{"CUSTOM"});
    }
    {
        // An empty access key still goes out, as an empty header.
        ScopedEnv ak("FORCE_AUTHN_ACCESS_KEY", std::nullopt);
        auto c = platformClient(server.url(), PlatformConfig{});
        ASSERT_TRUE(c->get("/"));
        std::string head = server.last().head;
        // The raw request head is searched so that a header with no value is told from a missing
        // one. The line breaks on both sides tie the match to one whole line, with or without a
        // space after the colon.
        EXPECT_TRUE(head.find("\r\nX-Api-Key:\r\n") != std::string::npos ||
                    head.find("\r\nX-Api-Key: \r\n") != std::string::npos)
            << head;
        EXPECT_NE(head.find("\r\nAuthorization: Bearer eyJ"), std::string::npos) << head;
    }
}

TEST(Platform, BaseURLOnlyFillsAnEmptyOne) {
    ScopedEnv domain("FORCE_AUTHN_INNERAPI_DOMAIN", "http://from-env");
    PlatformConfig p;
    EXPECT_EQ(platformClient("http://given", p)->getBaseUrl(), "http://given");
    EXPECT_EQ(platformClient("", p)->getBaseUrl(), "http://from-env");
    p.baseUrl = "http://from-config";
    EXPECT_EQ(platformClient("", p)->getBaseUrl(), "http://from-config");
    ScopedEnv empty("FORCE_AUTHN_INNERAPI_DOMAIN", "");
    EXPECT_EQ(platformClient("", PlatformConfig{})->getBaseUrl(), "");
    // Without platform settings: no authentication, no base URL from the environment.
    auto c = newHttpClient(HttpClientConfig{});
    EXPECT_EQ(c->auth(), nullptr);
    EXPECT_EQ(c->getBaseUrl(), "");
}

TEST(TokenFile, TokenReadPerRequestAndKeyFromSecretsOrToken) {
    OkPlatform server;
    testing::TempDir dir;
    std::string tok1 = unsignedToken(R"({"access_key":"from-token-1","app_id":"a"})");
    std::string tokenPath = dir.write("token", tok1 + "\n");
    // The null neighbour must not spoil the file, whereas a number or an object beside the same
    // key does, as the list of unusable files below shows.
    std::string secretsPath = dir.write("secrets.json", R"({"models_providers_pindra_headers_x_api_key":"SECRET-KEY","other":null})");

    PlatformConfig p;
    // Both keys are set to show that a token file takes precedence: neither value may turn up in
    // the headers.
    p.accessKey = "unused";
    p.secretKey = "unused";
    p.tokenFilePath = tokenPath;
    p.secretsFilePath = secretsPath;
    auto c = platformClient(server.url(), p);
    ASSERT_NE(c->auth(), nullptr);
    EXPECT_EQ(c->auth()->tokenManager(), nullptr) << "a token file selects token-file mode";
    ASSERT_NE(c->auth()->fileTokenProvider(), nullptr);

    ASSERT_TRUE(c->get("/1"));
    auto r = server.last();
    EXPECT_EQ(r.exactHeader("Authorization"), std::vector<std::string>{"Bearer " + tok1}) << "line break trimmed";
    EXPECT_EQ(r.exactHeader("X-Api-Key"), std::vector<std::string>{"SECRET-KEY"});

    // The sandbox replaces the token: the next request uses the new one.
    std::string tok2 = unsignedToken(R"({"access_key":"from-token-2"})");
    // Blanks and line breaks are trimmed from both ends. The client is the same one as before, so
    // a token kept from the first request would fail the check below.
    dir.write("token", "  \t" + tok2 + "\r\n\n");
    ASSERT_TRUE(c->get("/2"));
    EXPECT_EQ(server.last().exactHeader("Authorization"), std::vector<std::string>{"Bearer " + tok2});

    // Secrets files that cannot be used fall back to the token's access_key.
    for (const std::string& secrets : {
             // The third and fourth entries hold a good key, "K", yet are refused whole because a
             // neighbouring value is a number or an object.
             std::string(R"({"models_providers_pindra_headers_x_api_key":""})"),
             std::string(R"({"something_else":"x"})"),
             std::string(R"({"models_providers_pindra_headers_x_api_key":"K","n":1})"),
             std::string(R"({"models_providers_pindra_headers_x_api_key":"K","o":{}})"),
             std::string("not json"),
             std::string("[]"),
         }) {
        dir.write("secrets.json", secrets);
        ASSERT_TRUE(c->get("/3")) << secrets;
        EXPECT_EQ(server.last().exactHeader("X-Api-Key"), std::vector<std::string>{"from-token-2"}) << secrets;
    }
    ::unlink(secretsPath.c_str());
    // A secrets file that has gone away is no error either; the key again comes from the token.
    ASSERT_TRUE(c->get("/4"));
    EXPECT_EQ(server.last().exactHeader("X-Api-Key"), std::vector<std::string>{"from-token-2"});
}

TEST(TokenFile, FailuresStopTheRequest) {
    OkPlatform server;
    testing::TempDir dir;
    std::string tokenPath = dir.join("token");
    PlatformConfig p;
    p.tokenFilePath = tokenPath;
    auto c = platformClient(server.url(), p);

    // No content means that the token file does not exist, which differs from a file holding just
    // white space.
    struct Case {
        std::optional<std::string> content;
        // The full error text. Its start names the step that failed: "get file token" for reading
        // the file, "get api key" for taking the key out of the token. In "abcde" the fifth
        // character cannot form a byte alone, hence the error at byte 5, the end of the input.
        std::string want;
    } cases[] = {
        {std::nullopt, "get file token: read token file " + tokenPath + ": open " + tokenPath +
                           ": no such file or directory"},
        {std::string(" \n\t"), "get file token: token file " + tokenPath + " is empty"},
        {std::string("a.b"), "get api key: extract access_key from JWT: invalid JWT format"},
        {std::string("a.b.c.d"), "get api key: extract access_key from JWT: invalid JWT format"},
        {std::string("a.!!!!.c"),
         "get api key: extract access_key from JWT: decode JWT payload: illegal base64 data at input byte 0"},
        {std::string("a.abcde.c"),
         "get api key: extract access_key from JWT: decode JWT payload: illegal base64 data at input byte 5"},
        {"a." + base64URLEncode(R"({"app_id":"x"})") + ".c",
         "get api key: extract access_key from JWT: access_key not found in JWT payload"},
        {"a." + base64URLEncode(R"({"access_key":""})") + ".c",
         "get api key: extract access_key from JWT: access_key not found in JWT payload"},
    };
    for (const auto& cs : cases) {
        ::unlink(tokenPath.c_str());
        if (cs.content) dir.write("token", *cs.content);
        auto out = c->get("/");
        ASSERT_FALSE(out) << cs.want;
        EXPECT_EQ(out.error().text(), cs.want);
        // The request failed before it was sent, so there is no response to hand back.
        EXPECT_EQ(responseOf(out), nullptr);
    }
    // Payloads that are not the expected JSON.
    for (const std::string& payload : {std::string("not json"), std::string(R"({"access_key":5})"), std::string("[1]")}) {
        dir.write("token", "a." + base64URLEncode(payload) + ".c");
        auto out = c->get("/");
        ASSERT_FALSE(out);
        // Just the start is compared, since the rest is the JSON reader's own wording. An
        // access_key of the wrong type lands here, not under "not found".
        EXPECT_EQ(out.error().text().rfind("get api key: extract access_key from JWT: unmarshal JWT payload: ", 0), 0u)
            << out.error().text();
    }
    EXPECT_EQ(server.count(), 0u) << "nothing was sent";
}

TEST(TokenFile, ExtractAccessKeyPadding) {
    // Payload lengths with remainders 2 and 3 are completed with "=".
    for (const std::string& payload : {std::string(R"({"access_key":"k"})"), std::string(R"({"access_key":"kk"})"),
                                       std::string(R"({"access_key":"kkk"})"), std::string(R"({"ACCESS_KEY":"kkk"})")}) {
        // The first three payloads are 18, 19 and 20 bytes long and encode to 24, 26 and 27
        // characters, which need none, two and one "=". The fourth shows that the claim's name is
        // matched without regard to case.
        std::string enc = base64URLEncode(payload);
        auto got = extractAccessKeyFromJwt("h." + enc + ".s");
        ASSERT_TRUE(got.ok()) << enc << ": " << got.error().text();
        EXPECT_EQ(got->substr(0, 1), "k");
    }
}

}  // namespace
}  // namespace pindra::httpclient
