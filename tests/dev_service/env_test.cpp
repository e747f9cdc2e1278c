// `pindra-dev-service env`: the exports a tool session needs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "dev_service/client.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;

namespace {

// With an empty secret DevService passes no --access-secret, so the session can only work with
// what the env command prints for that data directory. The shell script acts on those exports, and
// the service's own request record then shows that the tool reached it.
TEST(DevServiceEnv, ExportsLetTheToolTalkToTheRunningService) {
    DevService svc({"--base-path", "/force_innerapi"}, "");
    TempDir home;
    // The manual session of the README: eval the exports, then use the tool.
    std::string script = "set -e; eval \"$(\"$1\" env --data-dir \"$2\" --app env_app)\"; \"$3\" db init >/dev/null; "
                         "\"$3\" db sql --json 'CREATE TABLE t (v INT); INSERT INTO t VALUES (4); SELECT v FROM t'";
    ProcessOptions o;
    o.env["HOME"] = home.path();
    // The "bash" after the script fills $0, so $1 is the service binary, $2 its data directory and
    // $3 the tool.
    auto r = runProcess("/bin/bash", {"-c", script, "bash", PINDRA_DEV_SERVICE_PATH, svc.dataDir(), cliPath()}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err << svc.log();
    EXPECT_NE(r.out.find("\"v\": 4"), std::string::npos) << r.out;
    auto reqs = adminGet(svc, "requests?path=/stravik/sql")["requests"];
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0]["path"], "/force_innerapi/v1/app/env_app/stravik/sql");

    // Without --app the key is made for dev_app, hence 1_dev_app_dev.
    auto env = runProcess(PINDRA_DEV_SERVICE_PATH, {"env", "--data-dir", svc.dataDir()});
    EXPECT_NE(env.out.find("export FORCE_AUTHN_INNERAPI_DOMAIN='" + svc.url() + "'"), std::string::npos) << env.out;
    EXPECT_NE(env.out.find("export FORCE_AUTHN_ACCESS_KEY='1_dev_app_dev'"), std::string::npos) << env.out;
    struct stat st {};
    ASSERT_EQ(stat((svc.dataDir() + "/service.json").c_str(), &st), 0);
    // The mask drops the file type bits, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds the secret";
}

TEST(DevServiceEnv, SaysSoWhenNoServiceRuns) {
    DevService svc;
    svc.kill9();  // its service.json stays behind, naming a process that is gone
    ASSERT_TRUE(std::filesystem::exists(svc.dataDir() + "/service.json"));
    auto r = runProcess(PINDRA_DEV_SERVICE_PATH, {"env", "--data-dir", svc.dataDir()});
    EXPECT_EQ(r.exitCode, 1);
    // A caller evals this output, so a failure must print nothing there and explain itself on
    // standard error.
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("no service is running on " + svc.dataDir()), std::string::npos) << r.err;
    auto bad = runProcess(PINDRA_DEV_SERVICE_PATH, {"env", "--app", "a/b"});
    EXPECT_EQ(bad.exitCode, 2);
}

}  // namespace
