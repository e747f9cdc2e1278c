/*
 * Checks how the memory service's HTTP answer becomes a host and key, or an error text for the
 * user. A table feeds status and body straight into parseProvisionResponse; the fixture tests then
 * send fetchCredentials and rotateApiKey to a fake server, to check the requests and that both
 * calls share that mapping. The fake's answer must be set before a call is made, and the requests
 * it has seen are read afterwards. The last test has no server at all, so the failure comes from
 * the connection and not from a status.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "memory/credentials.h"

namespace pindra::memory {
namespace {

using memtest::apiClientFor;
using testing::Answer;

// An empty wantErr marks a case that must succeed. When it is set, only the error text is
// compared, and wantHost and wantKey are ignored.
struct ProvisionCase {
    const char* name;
    int status;
    std::string body;
    std::string wantHost;  // when wantErr is empty
    std::string wantKey;
    std::string wantErr;
};

// The status is judged before the body: 401, 403 and 5xx give fixed texts even when the body holds
// a usable key, and the other statuses except 200 quote the body. With 200, the quota code comes
// first and beats a key. Any other business code is no error in itself; k_sv_1 fails only because
// no key came with it. The host may be missing, the key may not.
TEST(ParseProvisionResponse, StatusAndBodyRules) {
    const std::string flat = R"({"projectID":"p1","apiKey":"k-123","host":"https://mem0.example/"})";
    // The envelope carries the same three members inside data, and its status_code is a string,
    // not a number.
    const std::string envelope = R"({"status_code":"0","error_msg":"","data":{"projectID":"p1","apiKey":"k-123","host":"https://mem0.example/"}})";
    // The top level is read first and data is laid over it. For
    // {"host":"flat-host","data":{"apiKey":"k4"}} the host therefore comes from the top level and
    // the key from data.
    const std::vector<ProvisionCase> cases = {
        {"flat", 200, flat, "https://mem0.example/", "k-123", ""},
        {"envelope", 200, envelope, "https://mem0.example/", "k-123", ""},
        {"envelope without host", 200, R"({"status_code":"0","data":{"apiKey":"k"}})", "", "k", ""},
        {"case-insensitive keys", 200, R"({"APIKEY":"k2","Host":"h"})", "h", "k2", ""},
        {"quota, empty message", 200, R"({"status_code":"k_sv_2000006","error_msg":""})", "", "",
         "业务错误: mem0 开通名额已达上限，请稍后再试"},
        {"quota wins over a key", 200, R"({"status_code":"k_sv_2000006","error_msg":"名额用完","apiKey":"k"})", "", "",
         "业务错误: 名额用完"},
        {"quota code is case-sensitive", 200, R"({"status_code":"K_SV_2000006","apiKey":"k"})", "", "k", ""},
        {"other business code, no data", 200, R"({"status_code":"k_sv_1","error_msg":"x"})", "", "",
         R"(服务返回成功但缺少 api_key, response: {"status_code":"k_sv_1","error_msg":"x"})"},
        {"not JSON", 200, "<html>oops</html>", "", "", "服务返回成功但缺少 api_key, response: <html>oops</html>"},
        {"data null", 200, R"({"data":null})", "", "", R"(服务返回成功但缺少 api_key, response: {"data":null})"},
        // A misfit member of the flat shape does not hide the envelope's data.
        {"flat misfit then envelope", 200, R"({"host":5,"data":{"apiKey":"k3","host":"h3"}})", "h3", "k3", ""},
        // Members the flat shape filled stay when data does not supply them.
        {"flat host kept", 200, R"({"host":"flat-host","data":{"apiKey":"k4"}})", "flat-host", "k4", ""},
        // A number beyond float range only fails a member the record names.
        {"huge number, unnamed member", 200, R"({"apiKey":"k5","host":"h5","quota":1e400})", "h5", "k5", ""},
        {"huge number inside data", 200, R"({"status_code":"0","data":{"apiKey":"k6","n":[1e400]}})", "", "k6", ""},
        {"huge number as the key", 200, R"({"apiKey":1e400,"data":{"apiKey":"k7"}})", "", "k7", ""},
        {"201", 201, "created", "", "", "未预期的响应 (HTTP 201): created"},
        {"204 empty", 204, "", "", "", "未预期的响应 (HTTP 204): "},
        {"404", 404, "nope", "", "", "未预期的响应 (HTTP 404): nope"},
        {"429", 429, "slow down", "", "", "未预期的响应 (HTTP 429): slow down"},
        {"401", 401, flat, "", "", "记忆服务鉴权失败，请联系管理员检查应用配置"},
        {"403", 403, "", "", "", "记忆服务鉴权失败，请联系管理员检查应用配置"},
        {"500", 500, flat, "", "", "记忆服务暂不可用，请稍后重试"},
        {"503", 503, "", "", "", "记忆服务暂不可用，请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parseProvisionResponse(c.status, c.body);
        // The choice rests on wantErr, because a success may well have an empty host.
        if (c.wantErr.empty()) {
            ASSERT_TRUE(got.ok()) << got.error().text();
            EXPECT_EQ(got->host, c.wantHost);
            EXPECT_EQ(got->apiKey, c.wantKey);
        } else {
            ASSERT_FALSE(got.ok());
            EXPECT_EQ(got.error().text(), c.wantErr);
        }
    }
}

// Each test gets a new fixture and so a new server, which lets the tests count requests from zero.
class ProvisionServer : public ::testing::Test {
protected:
    // What the provision and rotate-key calls get, for any app.
    void answer(std::string body, int status = 200) { server.otherwise(Answer::json(std::move(body), status)); }
    testing::FakePlatform server;
};

TEST_F(ProvisionServer, FetchAndRotateSendTheirRequests) {
    // The first call is answered with the envelope and the second with the flat shape, so both
    // forms also pass through the real HTTP path.
    answer(R"({"status_code":"0","data":{"projectID":"p","apiKey":"key-1","host":"http://m"}})");
    auto client = apiClientFor(server.url());
    auto fetched = fetchCredentials(*client, "app-1");
    ASSERT_TRUE(fetched.ok()) << fetched.error().text();
    EXPECT_EQ(fetched->apiKey, "key-1");
    EXPECT_EQ(fetched->host, "http://m");

    // This replaces the answer for later calls only; the request already recorded stays, so two
    // are seen below.
    answer(R"({"apiKey":"key-2","host":"http://m2"})");
    auto rotated = rotateApiKey(*client, "app-1");
    ASSERT_TRUE(rotated.ok()) << rotated.error().text();
    EXPECT_EQ(rotated->apiKey, "key-2");

    auto seen = server.requests();
    // Must stop the test on a mismatch, since the next lines index both entries. They stand in
    // call order, provision first.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/v1/app/app-1/stravik/memory/provision");
    EXPECT_EQ(seen[1].path, "/v1/app/app-1/stravik/memory/rotateKey");
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.body, "");
        // The POST has no body, so it must not announce a content type either.
        EXPECT_TRUE(s.namesLike("content-type").empty());
        EXPECT_EQ(s.param("dbBranch"), "main");
        // Only the presence of the authorization header is checked, not its value.
        EXPECT_FALSE(s.header("authorization").empty());
    }
}

TEST_F(ProvisionServer, ErrorStatusesReachTheMapping) {
    auto client = apiClientFor(server.url());
    // One status for each kind of mapping: a fixed text for refused access, a fixed text for an
    // outage, and a text that echoes the body, here "missing".
    const std::vector<std::pair<int, std::string>> cases = {
        {403, "记忆服务鉴权失败，请联系管理员检查应用配置"},
        {503, "记忆服务暂不可用，请稍后重试"},
        {404, "未预期的响应 (HTTP 404): missing"},
    };
    for (const auto& [st, want] : cases) {
        SCOPED_TRACE(st);
        answer("missing", st);
        auto fetched = fetchCredentials(*client, "app-1");
        ASSERT_FALSE(fetched.ok());
        EXPECT_EQ(fetched.error().text(), want);
        // Rotation runs against the same answer and must give the same text, with nothing added to
        // say which call failed.
        auto rotated = rotateApiKey(*client, "app-1");
        ASSERT_FALSE(rotated.ok());
        EXPECT_EQ(rotated.error().text(), want);
    }
}

TEST_F(ProvisionServer, AppIDGoesIntoThePathUnchanged) {
    answer(R"({"apiKey":"k"})");
    auto client = apiClientFor(server.url());
    ASSERT_TRUE(fetchCredentials(*client, "team/app").ok());
    // Exactly one request is expected. The slash in the id simply adds a path segment, giving
    // /team/app/.
    ASSERT_EQ(server.count(), 1u);
    EXPECT_EQ(server.last().path, "/v1/app/team/app/stravik/memory/provision");
}

TEST(Credentials, UnreachableServiceNamesTheCall) {
    // Nothing listens on this port, so the connection is refused before there is any status to
    // map.
    auto client = apiClientFor("http://127.0.0.1:" + std::to_string(testing::closedPort()));
    auto fetched = fetchCredentials(*client, "app-1");
    ASSERT_FALSE(fetched.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
    // differs between the two calls, and the system's reason follows it.
    EXPECT_EQ(fetched.error().text().rfind("请求 memory-service 失败: ", 0), 0u) << fetched.error().text();
    EXPECT_NE(fetched.error().text().find("connection refused"), std::string::npos) << fetched.error().text();
    auto rotated = rotateApiKey(*client, "app-1");
    ASSERT_FALSE(rotated.ok());
    EXPECT_EQ(rotated.error().text().rfind("请求 rotate-key 失败: ", 0), 0u) << rotated.error().text();
}

}  // namespace
}  // namespace pindra::memory
