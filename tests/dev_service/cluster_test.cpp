// The default engine's private PostgreSQL cluster: made once in the data
// directory, reached through its socket only, run by an unprivileged account
// when the service is root, stopped with the service (also when the service
// is killed), and kept with its rows from one start to the next.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dev_service/client.h"
#include "dev_service/engines.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The server's lock file: pid, data directory, start time, port, socket directory, listen address, ...
std::vector<std::string> postmasterPid(const std::string& dataDir) { return lines(readFile(dataDir + "/postgres/postmaster.pid")); }

bool alive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

bool goneWithin(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

uid_t ownerOf(pid_t pid) {
    for (auto& l : lines(readFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(l.substr(4)));
    return static_cast<uid_t>(-1);
}

class PrivateCluster : public ::testing::Test {
protected:
    void SetUp() override {
        if (!postgresInstalled()) GTEST_SKIP() << "PostgreSQL is not installed";
        chmod(tmp_.path().c_str(), 0711);
        dir_ = tmp_.join("data");
    }
    std::vector<std::string> args() const { return {"--engine", "auto", "--data-dir", dir_}; }
    TempDir tmp_;
    std::string dir_;
};

TEST_F(PrivateCluster, IsMadeOnceKeptAndStoppedWithTheService) {
    std::string key;
    pid_t server = -1;
    {
        DevService svc(args());
        EXPECT_NE(svc.log().find("created a PostgreSQL"), std::string::npos) << svc.log();
        auto pidFile = postmasterPid(dir_);
        ASSERT_GE(pidFile.size(), 6u) << readFile(dir_ + "/postgres.log");
        server = static_cast<pid_t>(std::stol(pidFile[0]));
        EXPECT_TRUE(alive(server));
        EXPECT_EQ(pidFile[4], dir_ + "/run") << "the socket lives in the data directory";
        EXPECT_EQ(pidFile[5], "") << "no TCP listener";
        struct stat st {};
        ASSERT_EQ(stat((dir_ + "/run").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the server's account enters the socket's directory";
        if (getuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            ASSERT_NE(pg, nullptr);
            EXPECT_EQ(ownerOf(server), pg->pw_uid) << "the server does not run as root";
        }
        AppClient app(svc, "keep");
        ASSERT_EQ(app.init().json()["status_code"], "0");
        auto made = app.sql("CREATE TABLE k (id SERIAL PRIMARY KEY, v TEXT); INSERT INTO k (v) VALUES ('a'), ('b')");
        ASSERT_EQ(made.json()["status_code"], "0") << made.body;
        // Requests do not run as the superuser: no files or programs of the server's account.
        EXPECT_EQ(app.sql("SELECT pg_read_file('PG_VERSION')").json()["status_code"], "k_sv_1300002");
        EXPECT_EQ(app.sql("COPY (SELECT 1) TO PROGRAM 'true'").json()["status_code"], "k_sv_1300002");
        key = app.post("memory/provision").json()["data"]["apiKey"];
        EXPECT_EQ(svc.stop(), 0);
        EXPECT_TRUE(goneWithin(server, std::chrono::seconds(10))) << "the server stops with the service";
    }
    pid_t second = -1;
    {
        DevService svc(args());
        EXPECT_EQ(svc.log().find("created a PostgreSQL"), std::string::npos) << "reused, not made again";
        second = static_cast<pid_t>(std::stol(postmasterPid(dir_).at(0)));
        EXPECT_NE(second, server);
        AppClient app(svc, "keep");
        EXPECT_EQ(rowsOf(app.sql("SELECT COUNT(*) AS n FROM k"))[0]["n"], 2);
        auto added = app.sql("INSERT INTO k (v) VALUES ('c') RETURNING id");
        EXPECT_EQ(rowsOf(added)[0]["id"], 3) << added.body;
        // Killed without a chance to clean up: the server follows, and nothing committed is lost.
        svc.kill9();
        EXPECT_TRUE(goneWithin(second, std::chrono::seconds(60))) << "no PostgreSQL server is left behind";
    }
    DevService svc(args());
    AppClient app(svc, "keep");
    auto rows = app.sql("SELECT v FROM k ORDER BY id");
    EXPECT_EQ(rows.json()["data"]["results"][0]["data"], R"([{"v":"a"},{"v":"b"},{"v":"c"}])") << rows.body;
    EXPECT_EQ(app.post("memory/provision").json()["data"]["apiKey"], key) << "the Mem0 key outlives a crash";

    // With its database gone, the service says so: health 503, SQL answers "unavailable".
    EXPECT_EQ(adminGet(svc, "health")["status"], "ok");
    pid_t third = static_cast<pid_t>(std::stol(postmasterPid(dir_).at(0)));
    kill(third, SIGKILL);
    ASSERT_TRUE(goneWithin(third, std::chrono::seconds(10)));
    httplib::Client admin(svc.root());
    auto health = admin.Get("/__admin/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503) << health->body;
    EXPECT_EQ(nlohmann::json::parse(health->body)["status"], "unavailable");
    EXPECT_EQ(app.sql("SELECT 1").json()["status_code"], "k_sv_1600001");
    EXPECT_EQ(svc.stop(), 0);
}

TEST_F(PrivateCluster, ADirectoryTheServerCannotEnterIsRefusedPlainly) {
    if (getuid() != 0) GTEST_SKIP() << "the server runs under the service's own account";
    chmod(tmp_.path().c_str(), 0700);
    auto r = runProcess(PINDRA_DEV_SERVICE_PATH, {"--data-dir", dir_, "--port", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("runs as postgres, which cannot enter " + dir_), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/postgres"));
}

}  // namespace

namespace {

// Runs the service where /usr/lib/postgresql is an empty directory (a mount
// namespace of its own): as on a machine without PostgreSQL.
TEST(DevServiceEngine, FallsBackToSqliteWithOneWarningWithoutPostgres) {
    const std::string hide = "mount -t tmpfs none /usr/lib/postgresql";
    if (access("/usr/bin/unshare", X_OK) != 0 ||
        runProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", hide}).exitCode != 0)
        GTEST_SKIP() << "cannot hide /usr/lib/postgresql here (needs root and mount namespaces)";
    TempDir tmp;
    auto r = runProcess("/usr/bin/unshare",
                        {"-m", "--propagation", "private", "/bin/sh", "-c", hide + " && exec \"$@\"", "sh",
                         PINDRA_DEV_SERVICE_PATH, "--data-dir", tmp.join("data"), "--port", "0", "--access-secret", "s",
                         "--exit-on-stdin-eof"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("http://127.0.0.1:", 0), 0u) << r.out;
    std::size_t warnings = 0;
    for (auto& l : lines(r.err)) warnings += l.find("warning") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_NE(r.err.find("warning: PostgreSQL is not installed, falling back to SQLite, whose SQL is not the platform's"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(engine sqlite"), std::string::npos) << r.err;

    auto strict = runProcess("/usr/bin/unshare",
                             {"-m", "--propagation", "private", "/bin/sh", "-c", hide + " && exec \"$@\"", "sh",
                              PINDRA_DEV_SERVICE_PATH, "--data-dir", tmp.join("data"), "--port", "0", "--access-secret",
                              "s", "--engine", "postgresql"});
    EXPECT_EQ(strict.exitCode, 1) << "asked for PostgreSQL, it does not fall back";
    EXPECT_NE(strict.err.find("PostgreSQL server programs (initdb, postgres) not found"), std::string::npos) << strict.err;
}

}  // namespace
