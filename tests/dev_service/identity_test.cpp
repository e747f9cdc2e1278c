// Identity checks of the inner API.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "dev_service/client.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;
using ojson = nlohmann::ordered_json;

namespace {

Reply callSql(const DevService& svc, const std::string& app, const httplib::Headers& headers) {
    httplib::Client c(svc.root());
    return toReply(c.Post(("/v1/app/" + app + "/stravik/sql").c_str(), headers, R"({"sql":"SELECT 1"})",
                          "application/json"));
}

TEST(DevServiceIdentity, RefusesWrongOrMissingIdentity) {
    DevService svc;
    const std::string app = "app1";
    const std::string key = DevService::accessKeyFor(app);
    const std::string good = svc.tokenFor(app);
    auto claims = DevService::claimsFor(key, app);
    auto expired = DevService::claimsFor(key, app, -3600);
    auto otherApp = DevService::claimsFor(key, "app2");
    auto noApp = DevService::claimsFor(key, app);
    noApp.erase("app_id");

    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
    };
    std::vector<Case> cases = {
        {"no headers", {}, 401},
        {"no api key", {{"Authorization", "Bearer " + good}}, 401},
        {"no token", {{"x-api-key", key}}, 401},
        {"not bearer", {{"Authorization", "Token " + good}, {"x-api-key", key}}, 401},
        {"garbage token", {{"Authorization", "Bearer abc.def"}, {"x-api-key", key}}, 401},
        {"wrong secret", {{"Authorization", "Bearer " + DevService::signToken("other", claims)}, {"x-api-key", key}}, 401},
        {"alg none",
         {{"Authorization", "Bearer " + DevService::b64url(R"({"alg":"none","typ":"JWT"})") + "." +
                                DevService::b64url(claims.dump()) + "."},
          {"x-api-key", key}},
         401},
        {"api key differs from token", {{"Authorization", "Bearer " + good}, {"x-api-key", "1_other_dev"}}, 401},
        {"expired", {{"Authorization", "Bearer " + DevService::signToken(svc.secret(), expired)}, {"x-api-key", key}}, 401},
        {"token of another app",
         {{"Authorization", "Bearer " + DevService::signToken(svc.secret(), otherApp)}, {"x-api-key", key}}, 403},
        {"token without app", {{"Authorization", "Bearer " + DevService::signToken(svc.secret(), noApp)}, {"x-api-key", key}}, 403},
        {"valid", {{"Authorization", "Bearer " + good}, {"x-api-key", key}}, 200},
    };
    for (auto& c : cases) {
        auto r = callSql(svc, app, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        auto env = r.json();
        ASSERT_TRUE(env.is_object()) << c.name;
        EXPECT_TRUE(env.contains("status_code") && env.contains("error_msg")) << c.name;
        if (c.status != 200) {
            EXPECT_NE(env["status_code"], "0") << c.name;
        }
    }
}

TEST(DevServiceIdentity, EveryInnerEndpointIsGuarded) {
    DevService svc;
    httplib::Client c(svc.root());
    for (const char* ep : {"sql", "initDatabase", "memory/provision", "memory/rotateKey", "execution/report"}) {
        auto r = c.Post((std::string("/v1/app/a/stravik/") + ep).c_str(), "{}", "application/json");
        ASSERT_TRUE(r) << ep;
        EXPECT_EQ(r->status, 401) << ep;
    }
    auto r = c.Get("/v1/app/a/stravik/schema?format=ddl");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

TEST(DevServiceIdentity, UnverifiedModeStillNeedsWellFormedMatchingIdentity) {
    DevService svc({"--accept-unverified-tokens"}, "");
    const std::string key = DevService::accessKeyFor("a1");
    auto token = DevService::signToken("whatever", DevService::claimsFor(key, "a1"));
    EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer " + token}, {"x-api-key", key}}).status, 200);
    EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer not-a-jwt"}, {"x-api-key", key}}).status, 401);
    EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer " + token}, {"x-api-key", "other"}}).status, 401);
}

TEST(DevServiceIdentity, ExtraApiKeyIsAccepted) {
    // A sandbox secrets file can carry an API key other than the token's access key.
    DevService svc({"--api-key", "from-secrets-file"});
    EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer " + svc.tokenFor("a1")}, {"x-api-key", "from-secrets-file"}})
                  .status,
              200);
}

TEST(DevServiceStartup, PrintsBaseUrlWithBasePathAndServesUnderIt) {
    DevService svc({"--base-path", "/force_innerapi"});
    EXPECT_EQ(svc.url(), svc.root() + "/force_innerapi");
    AppClient under(svc, "bp", "/force_innerapi");
    EXPECT_EQ(under.init().status, 200);
    AppClient outside(svc, "bp");
    EXPECT_EQ(outside.init().status, 404);
    EXPECT_EQ(svc.stop(), 0);
}

TEST(DevServiceStartup, BadFlagsAreRefusedWithoutStarting) {
    TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    std::vector<Case> cases = {
        {{"--port", "70000"}, "invalid --port"},
        {{"--engine", "mysql"}, "invalid --engine"},
        {{"--fault", R"({"path":""})"}, "--fault"},
        {{"--access-secret-file", tmp.join("missing")}, "cannot read --access-secret-file"},
        // A password on the command line is visible to every local user.
        {{"--pg-dsn", "host=/tmp dbname=x password=hunter2"}, "must not carry a password"},
        {{"--pg-dsn", "postgresql://me:hunter2@localhost/x"}, "must not carry a password"},
        {{"--pg-dsn", "host='unterminated"}, "invalid PostgreSQL connection string"},
        {{"--engine", "sqlite", "--pg-dsn", "host=/tmp"}, "--engine sqlite does not take"},
    };
    for (auto& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--data-dir", tmp.join("data")});
        auto r = runProcess(PINDRA_DEV_SERVICE_PATH, args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << "the password is not repeated: " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.message;
    }
    EXPECT_FALSE(std::filesystem::exists(tmp.join("data"))) << "nothing is made before the flags are checked";
}

TEST(DevServiceStartup, WithoutASecretOneIsMadeInTheDataDirectoryAndKept) {
    TempDir tmp;
    std::string dir = tmp.join("data");
    std::string secret;
    {
        DevService svc({"--data-dir", dir}, "");
        secret = readFile(dir + "/access-secret");
        while (!secret.empty() && secret.back() == '\n') secret.pop_back();
        ASSERT_GE(secret.size(), 32u);
        struct stat st {};
        ASSERT_EQ(stat((dir + "/access-secret").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string key = DevService::accessKeyFor("a1");
        auto token = DevService::signToken(secret, DevService::claimsFor(key, "a1"));
        EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer " + token}, {"x-api-key", key}}).status, 200);
        EXPECT_EQ(callSql(svc, "a1", {{"Authorization", "Bearer " + svc.tokenFor("a1")}, {"x-api-key", key}}).status,
                  401)
            << "a token signed with another secret";
    }
    DevService again({"--data-dir", dir}, "");
    const std::string key = DevService::accessKeyFor("a1");
    auto token = DevService::signToken(secret, DevService::claimsFor(key, "a1"));
    EXPECT_EQ(callSql(again, "a1", {{"Authorization", "Bearer " + token}, {"x-api-key", key}}).status, 200)
        << "the secret is the same after a restart";
}

}  // namespace
