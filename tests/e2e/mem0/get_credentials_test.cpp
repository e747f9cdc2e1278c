// `mem0-setup get-credentials` through the built binary against a loopback
// stand-in of the inner API.
#include <httplib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "memory/helpers.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra {
namespace {

using testing::ProcessOptions;
using testing::runCLI;

class GetCredentials : public ::testing::Test {
protected:
    void SetUp() override {
        svr.Post(R"(/v1/app/(.*)/stravik/memory/provision)", [this](const httplib::Request& req,
                                                                   httplib::Response& res) {
            std::lock_guard lock(mu);
            lastPath = req.path;
            lastBody = req.body;
            lastBranch = req.get_param_value("dbBranch");
            lastAuth = req.get_header_value("Authorization");
            lastBizSource = req.get_header_value("X-Harlo-BizSource");
            ++calls;
            res.status = status;
            res.set_header("X-Qv-Logid", "log-123");
            res.set_content(body, "application/json");
        });
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
        while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void TearDown() override {
        svr.stop();
        thread.join();
    }
    ProcessOptions options(const std::string& innerAPI) const {
        ProcessOptions o;
        o.env["FORCE_TOKEN_FILE_PATH"] = tmp.join("no-token-file");
        o.env["FORCE_AUTHN_ACCESS_KEY"] = "12_app-1_online";
        o.env["FORCE_AUTHN_ACCESS_SECRET"] = "secret";
        o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = innerAPI;
        return o;
    }
    testing::ProcessResult run() {
        return runCLI({"mem0-setup", "get-credentials"}, options("http://127.0.0.1:" + std::to_string(port)));
    }

    httplib::Server svr;
    std::thread thread;
    int port = 0;
    testing::TempDir tmp;
    std::mutex mu;
    int status = 200;
    std::string body;
    std::string lastPath, lastBody, lastBranch, lastAuth, lastBizSource;
    int calls = 0;
};

TEST_F(GetCredentials, PrintsTheCredentials) {
    body = R"j({"projectID":"p-1","apiKey":"sk-<&>","host":"https://mem0.example/a?b=1&c=2"})j";
    auto r = run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"host\": \"https://mem0.example/a?b=1\\u0026c=2\",\n  \"api_key\": \"sk-\\u003c\\u0026\\u003e\"\n}\n");
    EXPECT_EQ(r.err, "[logid] log-123\n");
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastPath, "/v1/app/app-1/stravik/memory/provision");
    EXPECT_EQ(lastBody, "");
    EXPECT_EQ(lastBranch, "main");
    EXPECT_EQ(lastBizSource, "pindra");
    EXPECT_EQ(lastAuth.rfind("Bearer ", 0), 0u) << lastAuth;
}

TEST_F(GetCredentials, EnvelopeShapeAndMissingHost) {
    body = R"j({"status_code":"0","error_msg":"","data":{"apiKey":"k-2"}})j";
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
        {
            std::lock_guard lock(mu);
            status = c.status;
            body = c.body;
        }
        auto r = run();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[logid] log-123\n" + c.record + "\n");
    }
}

TEST_F(GetCredentials, UnreachableInnerAPI) {
    auto r = runCLI({"mem0-setup", "get-credentials"}, options("http://127.0.0.1:" + std::to_string(memtest::closedPort())));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(R"({"code":1,"message":"请求 memory-service 失败: )", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(R"("user_facing":true,"retry":true,"max_retry":1})"), std::string::npos) << r.err;
}

TEST_F(GetCredentials, NoIdentity) {
    ProcessOptions o;
    o.env["FORCE_TOKEN_FILE_PATH"] = tmp.join("no-token-file");
    auto r = runCLI({"mem0-setup", "get-credentials"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              R"j({"code":1,"message":"未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + FORCE_AUTHN_ACCESS_SECRET","user_facing":true,"retry":true,"max_retry":1})j"
              "\n");
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace pindra
