// `mem0-setup get-credentials` through the built binary against a loopback
// stand-in of the inner API.
#include <gtest/gtest.h>

#include "testlib/access_key.h"
#include "testlib/fake_platform.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {
namespace {

// Starts the CLI against a fake provisioning endpoint and compares its exit code and both output
// streams with expected text. Tests script the endpoint through answer() and then call run(),
// which supplies a fixed access key; the fixture gives each test its own platform and temporary
// directory. Success prints a JSON object on standard output, while a failure leaves that stream
// empty and puts one JSON error record on standard error.
const std::string kProvisionPath = "/v1/app/app-1/stravik/memory/provision";

class GetCredentials : public ::testing::Test {
protected:
    // What the provisioning endpoint answers, always with a log id.
    void answer(int status, std::string body) {
        Answer a = Answer::json(std::move(body), status);
        a.headers = {{"X-Qv-Logid", "log-123"}};
        // ErrorRecords comes through here once per row on the same platform, so the latest answer
        // for the path has to win.
        platform.on("POST", kProvisionPath, a);
    }
    ProcessResult run(const std::string& innerAPI) const {
        // The app-1 inside the access key must agree with kProvisionPath, or the request would
        // miss the scripted answer.
        return runCLI({"mem0-setup", "get-credentials"},
                      accessKeyOptions(tmp, innerAPI, {"12_app-1_online", "secret"}, 120));
    }
    ProcessResult run() const { return run(platform.url()); }

    TempDir tmp;
    FakePlatform platform;
};

TEST_F(GetCredentials, PrintsTheCredentials) {
    answer(200, R"j({"projectID":"p-1","apiKey":"sk-<&>","host":"https://mem0.example/a?b=1&c=2"})j");
    auto r = run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"host\": \"https://mem0.example/a?b=1\\u0026c=2\",\n  \"api_key\": \"sk-\\u003c\\u0026\\u003e\"\n}\n");
    EXPECT_EQ(r.err, "[logid] log-123\n");
    ASSERT_EQ(platform.count(), 1u);
    const Request req = platform.last();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, kProvisionPath);
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.param("dbBranch"), "main");
    EXPECT_EQ(req.header("X-Harlo-BizSource"), "pindra");
    EXPECT_EQ(req.header("Authorization").rfind("Bearer ", 0), 0u) << req.header("Authorization");
}

TEST_F(GetCredentials, EnvelopeShapeAndMissingHost) {
    // The key may also sit under data, with status_code "0" meaning success. A host that is absent
    // is printed as an empty string and does not fail the run.
    answer(200, R"j({"status_code":"0","error_msg":"","data":{"apiKey":"k-2"}})j");
    auto r = run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"host\": \"\",\n  \"api_key\": \"k-2\"\n}\n");
}

TEST_F(GetCredentials, ErrorRecords) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string record;
    };
    // The HTTP status is judged before the body: the 403 row fails although its body holds an
    // apiKey. With status 200 the quota code wins over a key that is present, and an empty
    // error_msg falls back to a fixed text. The k_sv_1 row reports only the absent key, not its
    // code. The detail field carries the body of an unexpected status and is left out when that
    // body is empty, as in the 201 row.
    const std::vector<Case> cases = {
        {"403", 403, R"j({"apiKey":"leak"})j",
         R"j({"code":1,"message":"记忆服务鉴权失败，请联系管理员检查应用配置","user_facing":true,"retry":true,"max_retry":1})j"},
        {"401", 401, "", R"j({"code":1,"message":"记忆服务鉴权失败，请联系管理员检查应用配置","user_facing":true,"retry":true,"max_retry":1})j"},
        {"404", 404, "no <route>",
         R"j({"code":1,"message":"未预期的响应 (HTTP 404)","detail":"no \u003croute\u003e","user_facing":false,"retry":true,"max_retry":1})j"},
        {"201 empty", 201, "", R"j({"code":1,"message":"未预期的响应 (HTTP 201)","user_facing":false,"retry":true,"max_retry":1})j"},
        {"502", 502, "bad gateway", R"j({"code":1,"message":"记忆服务暂不可用，请稍后重试","user_facing":true,"retry":true,"max_retry":1})j"},
        {"quota with message", 200, R"j({"status_code":"k_sv_2000006","error_msg":"本月额度已用完","data":{"apiKey":"k"}})j",
         R"j({"code":1,"message":"本月额度已用完","user_facing":true,"retry":true,"max_retry":1})j"},
        {"quota without message", 200, R"j({"status_code":"k_sv_2000006","error_msg":""})j",
         R"j({"code":1,"message":"mem0 开通名额已达上限，请稍后再试","user_facing":true,"retry":true,"max_retry":1})j"},
        {"other code, empty data", 200, R"j({"status_code":"k_sv_1","error_msg":"x","data":{}})j",
         R"j({"code":1,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})j"},
        {"not JSON", 200, "<html>", R"j({"code":1,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.status, c.body);
        auto r = run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // Comparing the whole stream also proves that nothing else is printed, such as the "leak"
        // key of the 403 row.
        EXPECT_EQ(r.err, "[logid] log-123\n" + c.record + "\n");
    }
}

TEST_F(GetCredentials, UnreachableInnerAPI) {
    auto r = run("http://127.0.0.1:" + std::to_string(closedPort()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // Only the start, the cause and the end of the record are compared, because the text between
    // them depends on the port. Finding the record at position 0 also means no log id line comes
    // before it.
    EXPECT_EQ(r.err.rfind(R"({"code":1,"message":"请求 memory-service 失败: )", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(R"("user_facing":true,"retry":true,"max_retry":1})"), std::string::npos) << r.err;
}

TEST_F(GetCredentials, NoIdentity) {
    ProcessOptions o;
    // Points the token lookup at a path that does not exist, so a token file on the host machine
    // cannot supply an identity.
    o.env["FORCE_TOKEN_FILE_PATH"] = tmp.join("no-token-file");
    auto r = runCLI({"mem0-setup", "get-credentials"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              R"j({"code":1,"message":"未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + FORCE_AUTHN_ACCESS_SECRET","user_facing":true,"retry":true,"max_retry":1})j"
              "\n");
    EXPECT_EQ(platform.count(), 0u);
}

}  // namespace
}  // namespace pindra::testing
