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

// Empty lines inside the text are kept, so "a\n\nb\n" gives "a", "" and "b" and the positions in
// the lock file hold. A final newline adds no entry.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The server's lock file: pid, data directory, start time, port, socket directory, listen address, ...
std::vector<std::string> postmasterPid(const std::string& dataDir) { return lines(readFile(dataDir + "/postgres/postmaster.pid")); }

// The state letter follows the command name, as in "123 (postgres) S". The name may itself hold
// blanks or brackets, so the search is for the last ")". A zombie (Z) counts as gone, and so does
// a stat text without a bracket.
bool alive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Polls every 50 ms on the steady clock, which a change of the system time does not disturb. The
// process is looked at before the deadline, so even a zero limit gives it one check.
bool goneWithin(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The first number on the "Uid:" line is the real user id; stoul skips the tab before it and stops
// at the next one. Without such a line the result is the largest uid_t, which no account uses.
uid_t ownerOf(pid_t pid) {
    for (auto& l : lines(readFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(l.substr(4)));
    return static_cast<uid_t>(-1);
}

class PrivateCluster : public ::testing::Test {
protected:
    void SetUp() override {
        if (!postgresInstalled()) GTEST_SKIP() << "PostgreSQL is not installed";
        // Lets other accounts pass through the directory without listing it. When the tests run as
        // root, the server has another account and must be able to reach the data directory below.
        chmod(tmp.path().c_str(), 0711);
        // Only named here; the service creates it on its first start.
        dir = tmp.join("data");
    }
    std::vector<std::string> args() const { return {"--engine", "auto", "--data-dir", dir}; }
    TempDir tmp;
    std::string dir;
};

// Three services run in turn on one data directory. The first creates the cluster and stops in
// order, the second finds it and is killed, and the third checks that rows and the Mem0 key came
// through both ends. The blocks bound the life of each service, so two of them never hold the
// directory at once.
TEST_F(PrivateCluster, IsMadeOnceKeptAndStoppedWithTheService) {
    std::string key;
    pid_t server = -1;
    {
        DevService svc(args());
        EXPECT_NE(svc.log().find("created a PostgreSQL"), std::string::npos) << svc.log();
        auto pidFile = postmasterPid(dir);
        // Entries up to index 5 are read below, so a shorter file has to end the test here.
        ASSERT_GE(pidFile.size(), 6u) << readFile(dir + "/postgres.log");
        server = static_cast<pid_t>(std::stol(pidFile[0]));
        EXPECT_TRUE(alive(server));
        EXPECT_EQ(pidFile[4], dir + "/run") << "the socket lives in the data directory";
        // The listen address line is present but empty when the server accepts no TCP connections.
        EXPECT_EQ(pidFile[5], "") << "no TCP listener";
        struct stat st {};
        ASSERT_EQ(stat((dir + "/run").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the server's account enters the socket's directory";
        // PostgreSQL refuses to run as root, so the service has to hand the server to another
        // account. Under an ordinary account there is nothing to switch and nothing to check.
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
        // Kept to compare with the answer after the two restarts.
        key = app.post("memory/provision").json()["data"]["apiKey"];
        EXPECT_EQ(svc.stop(), 0);
        EXPECT_TRUE(goneWithin(server, std::chrono::seconds(10))) << "the server stops with the service";
    }
    pid_t second = -1;
    {
        DevService svc(args());
        // The log of the second start must not mention a creation, which would mean a new, empty
        // cluster.
        EXPECT_EQ(svc.log().find("created a PostgreSQL"), std::string::npos) << "reused, not made again";
        second = static_cast<pid_t>(std::stol(postmasterPid(dir).at(0)));
        EXPECT_NE(second, server);
        AppClient app(svc, "keep");
        EXPECT_EQ(rowsOf(app.sql("SELECT COUNT(*) AS n FROM k"))[0]["n"], 2);
        auto added = app.sql("INSERT INTO k (v) VALUES ('c') RETURNING id");
        // Ids 1 and 2 went to "a" and "b" before the restart, so a sequence that was kept gives 3.
        EXPECT_EQ(rowsOf(added)[0]["id"], 3) << added.body;
        // Killed without a chance to clean up: the server follows, and nothing committed is lost.
        svc.kill9();
        EXPECT_TRUE(goneWithin(second, std::chrono::seconds(60))) << "no PostgreSQL server is left behind";
    }
    DevService svc(args());
    AppClient app(svc, "keep");
    // Ordered by id because SQL promises no row order without it, and the answer is compared as
    // exact text.
    auto rows = app.sql("SELECT v FROM k ORDER BY id");
    EXPECT_EQ(rows.json()["data"]["results"][0]["data"], R"([{"v":"a"},{"v":"b"},{"v":"c"}])") << rows.body;
    EXPECT_EQ(app.post("memory/provision").json()["data"]["apiKey"], key) << "the Mem0 key outlives a crash";
    EXPECT_EQ(svc.stop(), 0);
}

// Ends the server under a running service, twice, and follows each outage from the log entry
// through the "unavailable" answers to the recovery. The service itself stays up throughout.
TEST_F(PrivateCluster, ADeadServerIsReapedLoggedAndStartedAgain) {
    DevService svc(args());
    AppClient app(svc, "supervised");
    ASSERT_EQ(app.init().json()["status_code"], "0");
    ASSERT_EQ(app.sql("CREATE TABLE k (v int); INSERT INTO k VALUES (0)").json()["status_code"], "0");
    httplib::Client admin(svc.root());
    struct Case {
        int signal;
        const char* end;
    };
    // The table starts with one row. Each round inserts the current number and then counts: the
    // first adds 1 and expects 2 rows, the second adds 2 and expects 3.
    int rows = 1;
    // SIGINT asks PostgreSQL for a fast shutdown, which ends with status 0. A tidy exit the
    // service did not ask for must therefore be handled as a death, just like the kill.
    for (auto c : {Case{SIGINT, "exited with status 0"}, Case{SIGKILL, "killed by signal 9"}}) {
        // Read again in each round, since the restart gives the server a new pid.
        pid_t server = static_cast<pid_t>(std::stol(postmasterPid(dir).at(0)));
        std::string death = "the PostgreSQL server (pid " + std::to_string(server) + ") " + c.end;
        kill(server, c.signal);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The loop just stops at the deadline; the assertion after it reports a missing entry
        // together with the log.
        while (svc.log().find(death) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(svc.log().find(death + "; starting it again in "), std::string::npos) << svc.log();
        // A zombie keeps its /proc entry, so its absence proves that the parent collected the
        // status. alive() would not do here, because it counts a zombie as gone.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(server))) << "reaped, not left <defunct>";

        // Until it is back: health says why, SQL answers "unavailable" (the first back-off is a second).
        auto health = admin.Get("/__admin/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 503) << health->body;
        auto why = nlohmann::json::parse(health->body);
        EXPECT_EQ(why["status"], "unavailable");
        EXPECT_NE(why["error"].get<std::string>().find(death), std::string::npos) << health->body;
        // This insert must fail and leave nothing behind; if it were stored or replayed later, the
        // row count after the recovery would be one too high.
        auto down = app.sql("INSERT INTO k VALUES (-1)");
        EXPECT_EQ(down.json()["status_code"], "k_sv_1600001") << down.body;
        EXPECT_NE(down.json()["error_msg"].get<std::string>().find("database unavailable: " + death), std::string::npos)
            << down.body;

        // Back without restarting the service: the first call succeeds (no dead pooled connection) and nothing is lost.
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        // Health turning 200 is the signal that SQL works again. If the time runs out, the log
        // check below fails.
        while (std::chrono::steady_clock::now() < deadline) {
            auto h = admin.Get("/__admin/health");
            if (h && h->status == 200) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(svc.log().find("the PostgreSQL server runs again (pid "), std::string::npos) << svc.log();
        auto added = app.sql("INSERT INTO k VALUES (" + std::to_string(rows) + ")");
        ASSERT_EQ(added.json()["status_code"], "0") << added.body << svc.log();
        ++rows;
        EXPECT_EQ(rowsOf(app.sql("SELECT count(*) AS n FROM k"))[0]["n"], rows);
        EXPECT_NE(std::stol(postmasterPid(dir).at(0)), server);
    }
    EXPECT_EQ(svc.stop(), 0);
}

// psql as the cluster's superuser, over its socket: the statements one by one, each result's rows.
ProcessResult adminSql(const std::string& dataDir, const std::vector<std::string>& statements) {
    std::string psql;
    // There is one subdirectory per installed major version. Any psql among them will do, and the
    // last one found is taken.
    for (auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql"))
        if (access((e.path() / "bin/psql").c_str(), X_OK) == 0) psql = e.path() / "bin/psql";
    // -X skips the user's psqlrc, and -A -t print bare values, so a count of zero is exactly
    // "0\n". ON_ERROR_STOP turns a failed statement into a non-zero exit status.
    std::vector<std::string> args = {"-h", dataDir + "/run", "-U", "pindra_admin", "-d", "postgres",
                                     "-v", "ON_ERROR_STOP=1", "-X", "-A", "-t"};
    for (auto& s : statements) args.insert(args.end(), {"-c", s});
    return runProcess(psql, args);
}

// Builds a cluster with today's service, turns its roles back to the older layout through psql,
// and starts the service again on the same directory. The second start has to move ownership back
// to one role per app.
TEST_F(PrivateCluster, TheOneRoleLayoutOfEarlierVersionsIsUpgradedOnStart) {
    std::string schema;
    {
        DevService svc(args());
        AppClient old(svc, "old_app"), other(svc, "other_app");
        auto made = old.init();
        // The schema and the app's role share this name, which the ownership queries at the end
        // rely on.
        schema = made.json()["data"]["name"];
        ASSERT_EQ(other.init().json()["status_code"], "0");
        // One object of each kind, since ownership is held object by object: a type, a table with
        // its serial sequence, a view, a materialized view, a free sequence and a function. The
        // materialized view is filled now and holds just "a".
        auto objects = old.sql(
            "CREATE TYPE mood AS ENUM ('ok', 'sad'); CREATE TABLE items (id serial PRIMARY KEY, v text, m mood);"
            "INSERT INTO items (v, m) VALUES ('a', 'ok'); CREATE VIEW items_v AS SELECT v FROM items;"
            "CREATE MATERIALIZED VIEW items_m AS SELECT v FROM items; CREATE SEQUENCE free_seq;"
            "CREATE FUNCTION twice(i int) RETURNS int LANGUAGE sql AS 'SELECT 2 * i'");
        ASSERT_EQ(objects.json()["status_code"], "0") << objects.body;
        // As the one-role versions left it: every app schema and its objects
        // owned by pindra_app, which may log in and create schemas, and no role per app.
        auto r = adminSql(dir, {"CREATE ROLE pindra_app LOGIN",
                                 "GRANT CREATE, CONNECT, TEMPORARY ON DATABASE postgres TO pindra_app, PUBLIC",
                                 "DO $$ DECLARE r text; BEGIN FOR r IN SELECT rolname FROM pg_roles WHERE rolname "
                                 "LIKE 'app\\_%' LOOP EXECUTE format('REASSIGN OWNED BY %I TO pindra_app; "
                                 "DROP OWNED BY %I; DROP ROLE %I', r, r, r); END LOOP; END $$"});
        // The order in the loop above matters. REASSIGN OWNED moves the objects to pindra_app
        // first, because DROP OWNED would delete them; DROP OWNED then removes the remaining
        // grants, without which DROP ROLE would be refused.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Proves that the old layout is really in place; otherwise the next start would have
        // nothing to upgrade and the test would show nothing. The backslash makes the underscore
        // literal in LIKE, where it stands for any character.
        auto owners = adminSql(dir, {"SELECT count(*) FROM pg_roles WHERE rolname LIKE 'app\\_%'"});
        ASSERT_EQ(owners.out, "0\n") << "no role per app left: " << owners.err;
        EXPECT_EQ(svc.stop(), 0);
    }
    DevService svc(args());
    AppClient old(svc, "old_app"), other(svc, "other_app");
    // The app's own objects are its own again: read, write, drop.
    auto rows = old.sql("INSERT INTO items (v, m) VALUES ('b', 'sad'); SELECT nextval('free_seq') AS s, twice(2) AS t;"
                        "REFRESH MATERIALIZED VIEW items_m; SELECT v FROM items_m ORDER BY v");
    ASSERT_EQ(rows.json()["status_code"], "0") << rows.body << svc.log();
    // Index 3 is the fourth statement. "b" appears in it because REFRESH ran after the insert.
    EXPECT_EQ(rows.json()["data"]["results"][3]["data"], R"([{"v":"a"},{"v":"b"}])");
    // Only an owner may drop these objects. Without CASCADE the order counts too: the views go
    // before the table they read, and the table before the type of its column.
    auto dropped = old.sql("DROP VIEW items_v; DROP MATERIALIZED VIEW items_m; DROP TABLE items; DROP TYPE mood; "
                           "DROP FUNCTION twice(int); DROP SEQUENCE free_seq");
    EXPECT_EQ(dropped.json()["status_code"], "0") << dropped.body;
    // The other app is kept out.
    auto crossed = other.sql("SELECT * FROM \"" + schema + "\".items_m");
    EXPECT_EQ(crossed.json()["status_code"], "k_sv_1300002") << crossed.body;
    // Each statement prints one line: no relation left in the schema with another owner, the
    // schema owned by the app's role, and "f" twice because pindra_app may neither log in nor
    // create schemas any more.
    auto owned = adminSql(dir, {"SELECT count(*) FILTER (WHERE pg_get_userbyid(relowner) <> '" + schema +
                                     "') FROM pg_class WHERE relnamespace = '" + schema + "'::regnamespace",
                                 "SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = '" + schema + "'",
                                 "SELECT rolcanlogin FROM pg_roles WHERE rolname = 'pindra_app'",
                                 "SELECT has_database_privilege('pindra_app', 'postgres', 'CREATE')"});
    EXPECT_EQ(owned.out, "0\n" + schema + "\nf\nf\n") << owned.err;
}

TEST_F(PrivateCluster, ADirectoryTheServerCannotEnterIsRefusedPlainly) {
    if (getuid() != 0) GTEST_SKIP() << "the server runs under the service's own account";
    // Takes back the 0711 from SetUp, so that only root can pass through to the data directory.
    chmod(tmp.path().c_str(), 0700);
    auto r = runProcess(PINDRA_DEV_SERVICE_PATH, {"--data-dir", dir, "--port", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("runs as postgres, which cannot enter " + dir), std::string::npos) << r.err;
    // The refusal has to come before the cluster is made, so that no half-built directory stays
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/postgres"));
}

}  // namespace

namespace {

// Runs the service where /usr/lib/postgresql is an empty directory (a mount
// namespace of its own): as on a machine without PostgreSQL.
TEST(DevServiceEngine, FallsBackToSqliteWithOneWarningWithoutPostgres) {
    // The empty tmpfs covers the real directory just inside the new mount namespace. Private
    // propagation keeps the mount from spreading outside, and it disappears with the last process
    // in there.
    const std::string hide = "mount -t tmpfs none /usr/lib/postgresql";
    // Tries the mount once by itself, so a machine that forbids it skips the test instead of
    // failing it.
    if (access("/usr/bin/unshare", X_OK) != 0 ||
        runProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", hide}).exitCode != 0)
        GTEST_SKIP() << "cannot hide /usr/lib/postgresql here (needs root and mount namespaces)";
    TempDir tmp;
    // The word "sh" after the script becomes $0 and the rest becomes "$@", the service's command
    // line. exec replaces the shell, so the exit status is the service's own, and && keeps it from
    // starting if the mount failed.
    auto r = runProcess("/usr/bin/unshare",
                        {"-m", "--propagation", "private", "/bin/sh", "-c", hide + " && exec \"$@\"", "sh",
                         PINDRA_DEV_SERVICE_PATH, "--data-dir", tmp.join("data"), "--port", "0", "--access-secret", "s",
                         "--exit-on-stdin-eof"});
    // The service ends by itself at the end of its input, which is what gives this run an exit
    // status.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("http://127.0.0.1:", 0), 0u) << r.out;
    std::size_t warnings = 0;
    // Adds one for each line that contains the word.
    for (auto& l : lines(r.err)) warnings += l.find("warning") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << r.err;
    EXPECT_NE(r.err.find("warning: PostgreSQL is not installed, falling back to SQLite, whose SQL is not the platform's"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("(engine sqlite"), std::string::npos) << r.err;

    // With the engine named outright, the same missing programs are an error and not a reason to
    // use SQLite.
    auto strict = runProcess("/usr/bin/unshare",
                             {"-m", "--propagation", "private", "/bin/sh", "-c", hide + " && exec \"$@\"", "sh",
                              PINDRA_DEV_SERVICE_PATH, "--data-dir", tmp.join("data"), "--port", "0", "--access-secret",
                              "s", "--engine", "postgresql"});
    EXPECT_EQ(strict.exitCode, 1) << "asked for PostgreSQL, it does not fall back";
    EXPECT_NE(strict.err.find("PostgreSQL server programs (initdb, postgres) not found"), std::string::npos) << strict.err;
}

}  // namespace
