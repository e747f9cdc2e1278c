// Joining of base URL and path, and query merging.
#include <gtest/gtest.h>

#include "httpclient/http_client.h"
#include "support.h"

namespace pindra::httpclient {
namespace {

// Checks how a request URL is put together, first by calling buildURL directly and then through
// get, where a URL that cannot be parsed comes back as an error and a good one reaches a local
// fake server. Every test makes its client here with only the base URL set, so the rest of the
// configuration stays at its defaults. The tables compare whole URLs; the last test compares the
// request target the server recorded.
std::unique_ptr<HttpClient> clientWithBase(const std::string& base) {
    HttpClientConfig c;
    c.baseUrl = base;
    return newHttpClient(std::move(c));
}

TEST(BuildURL, JoinsBaseAndPath) {
    struct Case {
        std::string base, path, want;
    } cases[] = {
        {"http://h/api/", "/b/c", "http://h/api/b/c"},
        {"http://h/api", "b/c", "http://h/api/b/c"},
        {"http://h/api///", "///b/c", "http://h/api/b/c"},
        {"http://h/api", "", "http://h/api/"},
        {"http://h/api", "/", "http://h/api/"},
        {"http://h/api", "HTTPS://other/x", "http://h/api/HTTPS://other/x"},
        {"http://h/api", "https://other/x", "https://other/x"},
        {"http://h/api", "http://other/x", "http://other/x"},
        {"", "/v1/x", "/v1/x"},
        {"", "relative", "relative"},
        {"HTTP://H/api", "x", "http://H/api/x"},
        {"http://h/api", "/x?b=2&a=1", "http://h/api/x?b=2&a=1"},
        {"http://h/api", "/a b", "http://h/api/a%20b"},
    };
    for (const auto& c : cases) {
        auto client = clientWithBase(c.base);
        // Without parameters the query keeps its own order, so b=2 stays ahead of a=1.
        auto got = client->buildURL(c.path, std::nullopt);
        ASSERT_TRUE(got.ok()) << c.base << " + " << c.path << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.base << " + " << c.path;
    }
}

// Only a non-empty map makes the query be parsed, merged and encoded again in key order; nullopt
// and an empty map leave its text alone. A parameter replaces all values its key had, so a=1&a=2
// with a=3 gives a=3. A pair with a broken escape, k=%zz, is dropped in the merge.
TEST(BuildURL, MergesParametersIntoSortedFormEncodedQuery) {
    auto client = clientWithBase("http://h");
    struct Case {
        std::string path;
        std::optional<HeaderMap> params;
        std::string want;
    } cases[] = {
        {"/x?b=2&a=1", HeaderMap{{"c", "3"}}, "http://h/x?a=1&b=2&c=3"},
        {"/x?b=2&a=1", HeaderMap{{"a", "9"}}, "http://h/x?a=9&b=2"},
        {"/x?b=2&a=1", std::nullopt, "http://h/x?b=2&a=1"},
        {"/x?b=2&a=1", HeaderMap{}, "http://h/x?b=2&a=1"},
        {"/x?a=1&a=2", HeaderMap{{"a", "3"}}, "http://h/x?a=3"},
        {"/x?k=%zz&j=1", HeaderMap{{"i", "0"}}, "http://h/x?i=0&j=1"},
        {"/x", HeaderMap{{"q", "a b&c=d/é"}, {"tableNames", "t1,t2"}},
         "http://h/x?q=a+b%26c%3Dd%2F%C3%A9&tableNames=t1%2Ct2"},
        {"/x", HeaderMap{{"dbBranch", "main"}}, "http://h/x?dbBranch=main"},
    };
    for (const auto& c : cases) {
        auto got = client->buildURL(c.path, c.params);
        ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.path;
    }
}

TEST(BuildURL, ParseErrorsSurfaceFromDo) {
    // The empty base leaves each URL as written, so the parser meets exactly the text in the
    // table.
    auto client = clientWithBase("");
    struct Case {
        std::string url, want;
    } cases[] = {
        {"http://a b/x", "build URL: parse \"http://a b/x\": invalid character \" \" in host name"},
        {":nope", "build URL: parse \":nope\": missing protocol scheme"},
        {"http://h:port/x", "build URL: parse \"http://h:port/x\": invalid port \":port\" after host"},
        {"http://h/%zz", "build URL: parse \"http://h/%zz\": invalid URL escape \"%zz\""},
        {"http://[::1/x", "build URL: parse \"http://[::1/x\": missing ']' in host"},
    };
    for (const auto& c : cases) {
        auto out = client->get(c.url);
        // The URL fails before any exchange takes place, so no response accompanies the error.
        EXPECT_EQ(responseOf(out), nullptr);
        ASSERT_FALSE(out) << c.url;
        EXPECT_EQ(out.error().text(), c.want);
    }
}

TEST(BuildURL, ServerReceivesJoinedPathAndQuery) {
    httptest::OkPlatform server;
    auto client = clientWithBase(server.url() + "/api/");
    RequestConfig cfg;
    cfg.params = HeaderMap{{"c", "3 4"}};
    auto out = client->get("//v1/x?b=2&a=1", &cfg);
    ASSERT_TRUE(out) << out.error().text();
    auto seen = server.last();
    // One slash is left of the three at the seam, and the space in "3 4" travels as +.
    EXPECT_EQ(seen.target, "/api/v1/x?a=1&b=2&c=3+4");
    EXPECT_EQ(seen.method, "GET");
}

}  // namespace
}  // namespace pindra::httpclient
