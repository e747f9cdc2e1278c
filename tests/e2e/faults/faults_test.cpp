// Faults injected around the real binary: a loopback server that misbehaves
// in the ways a gateway or a proxy can, and identity files that cannot be
// read. Every failure must end with the documented error line, status 1,
// nothing on standard output, and no secret in any output.
#include "fault_harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace pindra::testing {
namespace {

constexpr const char* kSecret = kAccessSecret;

class Faults : public ::testing::Test {
protected:
    ProcessOptions options() const { return accessKeyOptions(dir, server.url(), kIdentity); }

    // A db sql run that must fail with the client-error record.
    void expectClientError(const ProcessResult& r, const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(r.signal, 0) << "killed by a signal";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        JsonValue line = lastErrorLine(r.err);
        ASSERT_TRUE(line.isObject()) << r.err.substr(0, 2000);
        EXPECT_EQ(line.value("statusCode", 0), 3);
        EXPECT_TRUE(startsWith(line.value("message", ""), "请求 SQL 执行接口失败: ")) << line.dump();
        expectNoSecret(r);
    }
    static void expectNoSecret(const ProcessResult& r) {
        EXPECT_EQ(r.out.find(kSecret), std::string::npos);
        EXPECT_EQ(r.err.find(kSecret), std::string::npos);
    }

    TempDir dir;
    FakePlatform server;
};

TEST_F(Faults, ConnectionClosedInTheMiddleOfTheBody) {
    // 100000 bytes announced, the first piece sent, then the connection dropped.
    server.otherwise(Answer::rawBytes("HTTP/1.1 200 OK\r\n"
                                      "Content-Type: application/json\r\n"
                                      "Content-Length: 100000\r\n\r\n"
                                      R"({"status_code":"0","error_msg":"","data":{"results":[)"));
    ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, options());
    expectClientError(r, "closed mid-body");
    EXPECT_GE(server.count(), 1u);
}

TEST_F(Faults, HugeBodiesFailWithoutFloodingStandardError) {
    // 48 MB that is not an envelope, and 48 MB of an envelope that never ends.
    const std::string junk(48u << 20, 'x');
    std::string unterminated = R"({"status_code":"0","data":{"results":[{"sqlType":"SELECT","data":")" +
                               std::string(48u << 20, 'a');
    for (const std::string* body : std::vector<const std::string*>{&junk, &unterminated}) {
        server.otherwise(Answer::json(*body));
        ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, options());
        expectClientError(r, body == &junk ? "junk" : "unterminated");
        // The error line names the fault; it does not echo the whole body.
        EXPECT_LT(r.err.size(), 64u * 1024) << "standard error carries the body";
    }
}

TEST_F(Faults, DeeplyNestedJSONIsRefusedWithAClearError) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string deepObject = R"({"status_code":"0","data":)" + std::string(200000, '[') + "1" +
                                   std::string(200000, ']') + "}";
    for (const std::string* body : std::vector<const std::string*>{&deep, &deepObject}) {
        server.otherwise(Answer::json(*body));
        ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, options());
        expectClientError(r, "deep");
        EXPECT_NE(lastErrorLine(r.err).value("message", "").find("非 JSON 响应"), std::string::npos) << r.err;
    }
}

TEST_F(Faults, DeeplyNestedRowsStillPrintWithoutCrashing) {
    // Rows arrive as a JSON text inside a string; nesting beyond the reader's
    // cap is shown as given rather than overflowing the stack.
    const std::string rows = std::string(100000, '[') + std::string(100000, ']');
    server.otherwise(Answer::data(R"({"results":[{"data":")" + rows + R"(","sqlType":"SELECT"}]})"));
    for (bool asJSON : {false, true}) {
        std::vector<std::string> args = {"db", "sql", "SELECT 1"};
        if (asJSON) args.push_back("--json");
        ProcessResult r = runCLI(args, options());
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.out, rows + "\n");
    }
}

TEST_F(Faults, InvalidUTF8BecomesReplacementCharacters) {
    // A business error whose message carries bytes that are not UTF-8: the
    // error line stays valid UTF-8 JSON.
    server.otherwise(Answer::json("{\"status_code\":\"k_sv_000002\",\"error_msg\":\"bad \xff\xfe byte\"}"));
    ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, options());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    JsonValue line = lastErrorLine(r.err);
    ASSERT_TRUE(line.isObject()) << r.err;
    EXPECT_NE(line.dump().find("bad \xef\xbf\xbd\xef\xbf\xbd byte"), std::string::npos) << line.dump();
    expectNoSecret(r);

    // Bytes that are not UTF-8 where the envelope should start.
    server.otherwise(Answer::json("\xff\xfe\xfd{}"));
    ProcessResult junk = runCLI({"db", "sql", "SELECT 1"}, options());
    expectClientError(junk, "non-UTF-8 body");
    EXPECT_TRUE(lastErrorLine(junk.err).isObject());
}

TEST_F(Faults, UnreadableTokenFileIsAnIdentityError) {
    // A directory where the token file should be: status works, reading fails.
    // (Permission bits do not stop root, so a directory is the portable way.)
    ProcessOptions o = options();
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.path();
    ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    JsonValue line = lastErrorLine(r.err);
    ASSERT_TRUE(line.isObject()) << r.err;
    EXPECT_EQ(line.value("code", 0), 1);
    EXPECT_TRUE(startsWith(line.value("message", ""), "JWT 文件解析失败: 读取 token 文件: ")) << line.dump();
    EXPECT_EQ(server.count(), 0u);
    expectNoSecret(r);

    if (::geteuid() != 0) {
        std::string token = dir.write("token", "a.b.c", 0000);
        o.env["FORCE_TOKEN_FILE_PATH"] = token;
        ProcessResult p = runCLI({"db", "sql", "SELECT 1"}, o);
        EXPECT_EQ(p.exitCode, 1);
        EXPECT_EQ(p.out, "");
        EXPECT_TRUE(startsWith(lastErrorLine(p.err).value("message", ""), "JWT 文件解析失败: 读取 token 文件: "));
    }
}

TEST_F(Faults, UnreadableSecretsFileFallsBackToTheTokenWithoutLeakingIt) {
    // Token mode with a valid token whose secrets file is a directory: the API
    // key comes from the token's access_key claim instead.
    auto b64 = [](const std::string& s) {
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out;
        int val = 0, bits = -6;
        for (unsigned char c : s) {
            val = (val << 8) + c;
            bits += 8;
            while (bits >= 0) {
                out.push_back(a[(val >> bits) & 0x3F]);
                bits -= 6;
            }
        }
        if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
        return out;
    };
    const std::string sig = "tokensignature0b4d2e";
    const std::string token = b64(R"({"alg":"HS256"})") + "." +
                              b64(R"({"app_id":"app1","tenant_id":12,"app_env":"online","access_key":"12_app1_online"})") +
                              "." + sig;
    ProcessOptions o = options();
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.write("token", token + "\n");
    o.env["FORCE_SECRETS_FILE_PATH"] = dir.path();
    server.otherwise(Answer::json(R"({"status_code":"0","error_msg":"","data":{"results":[]}})"));
    ProcessResult r = runCLI({"db", "sql", "SELECT 1"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(server.count(), 1u);
    EXPECT_EQ(server.last().header("x-api-key"), "12_app1_online");
    EXPECT_EQ(server.last().header("Authorization"), "Bearer " + token);
    EXPECT_EQ(r.err.find(sig), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(sig), std::string::npos) << r.out;

    // A token file holding only white space is an identity error.
    o.env["FORCE_TOKEN_FILE_PATH"] = dir.write("empty-token", " \n");
    ProcessResult e = runCLI({"db", "sql", "SELECT 1"}, o);
    EXPECT_EQ(e.exitCode, 1);
    EXPECT_EQ(e.out, "");
    EXPECT_EQ(lastErrorLine(e.err).value("message", ""), "JWT 文件解析失败: token 文件为空") << e.err;
}

}  // namespace
}  // namespace pindra::testing
