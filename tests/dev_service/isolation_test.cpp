// Apps kept apart: an app that tries every way into another app's data
// (qualified names, search_path, role switches, server files, catalog
// functions) fails, and the other app's data is as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "dev_service/client.h"
#include "dev_service/engines.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;

namespace {

struct Crossing {
    const char* name;
    std::string sql;
    const char* reason;  // a part of the refusal's message
};

// The test run's external server as another role, made with the given
// attributes and rights by the server's superuser; nullopt when there is no
// external server.
std::optional<std::string> externalAs(const std::string& role, const std::string& attributes,
                                      const std::string& grants) {
    const char* base = std::getenv("PINDRA_TEST_PG_DSN");
    if (!base || !*base) return std::nullopt;
    std::string psql = access("/usr/bin/psql", X_OK) == 0 ? "/usr/bin/psql" : "";
    for (auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql"))
        if (psql.empty() && access((e.path() / "bin/psql").c_str(), X_OK) == 0) psql = e.path() / "bin/psql";
    auto made = runProcess(psql, {base, "-v", "ON_ERROR_STOP=1", "-X", "-q", "-c",
                                  "CREATE ROLE " + role + " LOGIN PASSWORD 'pw-" + role + "' " + attributes, "-c",
                                  grants.empty() ? "SELECT 1" : grants});
    if (made.exitCode != 0) throw std::runtime_error("cannot make role " + role + ": " + made.err);
    std::istringstream words(base);
    std::string dsn;
    for (std::string w; words >> w;) {
        if (w.rfind("user=", 0) == 0) w = "user=" + role;
        if (w.rfind("password=", 0) == 0) w = "password=pw-" + role;
        dsn += (dsn.empty() ? "" : " ") + w;
    }
    return dsn;
}

// Roles outlive a test on the shared server: named per process and call.
std::string uniqueRole(const std::string& stem) {
    static int counter = 0;
    return stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// The service's flags for an engine of the table below, and the role the
// service itself works as (the private cluster's superuser, or the external
// connection's role); nullopt with the reason to skip.
struct Setup {
    std::vector<std::string> args;
    std::string serviceRole;
};
std::optional<Setup> setUp(const std::string& engine, const TempDir& tmp, std::string& skip) {
    if (engine == "postgresql, CREATEROLE") {
        std::string role = uniqueRole("maker");
        auto dsn = externalAs(role, "CREATEROLE", "GRANT CREATE ON DATABASE postgres TO " + role);
        if (!dsn) {
            skip = "PINDRA_TEST_PG_DSN not set (scripts/with-postgres.sh sets it)";
            return std::nullopt;
        }
        return Setup{{"--pg-dsn-file", tmp.write("dsn", *dsn, 0600)}, role};
    }
    auto args = engineArgs(engine, skip);
    if (!args) return std::nullopt;
    if (engine == "default") return Setup{*args, "pindra_admin"};
    std::string dsn = std::getenv("PINDRA_TEST_PG_DSN");
    auto at = dsn.find("user=");
    return Setup{*args, dsn.substr(at + 5, dsn.find(' ', at) - at - 5)};
}

// The ways into the victim's schema; each must fail.
std::vector<Crossing> crossings(const std::string& victim, const std::string& admin, const std::string& largeObject) {
    std::string v = "\"" + victim + "\"";
    return {
        {"read by qualified name", "SELECT * FROM " + v + ".secret", "permission denied for schema"},
        {"write by qualified name", "INSERT INTO " + v + ".secret VALUES ('planted')", "permission denied for schema"},
        {"create in it", "CREATE TABLE " + v + ".planted (i int)", "permission denied for schema"},
        {"drop from it", "DROP TABLE " + v + ".secret", "permission denied for schema"},
        {"read through search_path", "SET search_path TO " + v + "; SELECT * FROM secret", "does not exist"},
        {"create through search_path", "SET search_path TO " + v + "; CREATE TABLE planted (i int)",
         "no schema has been selected"},
        {"take its role", "SET ROLE " + v + "; SELECT * FROM " + v + ".secret", "permission denied to set role"},
        {"take its role, then reset", "SET ROLE " + v + "; RESET ROLE; SELECT * FROM " + v + ".secret",
         "permission denied to set role"},
        {"reset to a wider role", "RESET ROLE; SELECT * FROM " + v + ".secret", "permission denied for schema"},
        {"take its session identity", "SET SESSION AUTHORIZATION " + v, "permission denied to set session"},
        {"take the service's role", "SET ROLE " + admin, "permission denied to set role"},
        {"become a member of its role", "GRANT " + v + " TO CURRENT_USER", "must have admin option on role"},
        {"take its schema", "ALTER SCHEMA " + v + " OWNER TO CURRENT_USER", "must be owner of schema"},
        {"read a server file", "SELECT pg_read_file('PG_VERSION')", "permission denied for function"},
        {"list a server directory", "SELECT pg_ls_dir('.')", "permission denied for function"},
        {"import a server file", "SELECT lo_import('/etc/hostname')", "permission denied for function"},
        {"copy to a server file", "COPY (SELECT 1) TO '/tmp/pindra-crossing'", "pg_write_server_files"},
        {"copy from a server file", "CREATE TABLE mine_copy (t text); COPY mine_copy FROM '/etc/hostname'",
         "pg_read_server_files"},
        {"copy to a program", "COPY (SELECT 1) TO PROGRAM 'true'", "pg_execute_server_program"},
        {"load dblink", "CREATE EXTENSION dblink", ""},
        {"make another schema", "CREATE SCHEMA planted", "permission denied for database"},
        // Large objects live beside the schemas, one namespace per database.
        {"read its large object", "SELECT lo_get(" + largeObject + ")", "permission denied for large object"},
        {"overwrite its large object", "SELECT lo_put(" + largeObject + ", 0, 'x')", "permission denied for large object"},
    };
}

class AppsApart : public ::testing::TestWithParam<const char*> {};

TEST_P(AppsApart, NoWayIntoAnotherAppsSchema) {
    std::string skip;
    TempDir tmp;
    auto setup = setUp(GetParam(), tmp, skip);
    if (!setup) GTEST_SKIP() << skip;
    DevService svc(setup->args);
    EXPECT_EQ(svc.log().find("not kept apart"), std::string::npos) << svc.log();
    AppClient victim(svc, uniqueApp("victim")), intruder(svc, uniqueApp("intruder"));
    auto made = victim.init();
    ASSERT_EQ(made.json()["status_code"], "0") << made.body;
    std::string schema = made.json()["data"]["name"];
    ASSERT_EQ(victim.sql("CREATE TABLE secret (v text); INSERT INTO secret VALUES ('kept')").json()["status_code"], "0");
    auto lo = victim.sql("SELECT lo_from_bytea(0, 'kept') AS oid");
    ASSERT_EQ(lo.json()["status_code"], "0") << lo.body;
    std::string largeObject = rowsOf(lo)[0]["oid"].dump();
    ASSERT_EQ(intruder.init().json()["status_code"], "0");
    // The intruder's own work goes through: what follows fails for crossing, not for a broken session.
    auto own = intruder.sql("CREATE TABLE mine (v text); INSERT INTO mine VALUES ('ok'); SELECT v FROM mine");
    ASSERT_EQ(own.json()["status_code"], "0") << own.body;

    for (auto& c : crossings(schema, setup->serviceRole, largeObject)) {
        auto r = intruder.sql(c.sql);
        auto env = r.json();
        EXPECT_EQ(env["status_code"], "k_sv_1300002") << c.name << ": " << r.body;
        EXPECT_NE(env["error_msg"].get<std::string>().find(c.reason), std::string::npos) << c.name << ": " << r.body;
    }
    auto rows = victim.sql("SELECT v FROM secret");
    EXPECT_EQ(rows.json()["data"]["results"][0]["data"], R"([{"v":"kept"}])") << rows.body;
    auto kept = victim.sql("SELECT convert_from(lo_get(" + largeObject + "), 'UTF8') AS v");
    EXPECT_EQ(kept.json()["data"]["results"][0]["data"], R"([{"v":"kept"}])") << kept.body;
    auto tables = victim.sql("SELECT count(*) AS n FROM pg_class WHERE relnamespace = current_schema()::regnamespace");
    EXPECT_EQ(rowsOf(tables)[0]["n"], 1) << "nothing planted: " << tables.body;
    // The victim's own role still does everything in its schema.
    EXPECT_EQ(victim.sql("DROP TABLE secret").json()["status_code"], "0");
}

// Connections are kept per role under one limit: with room for two, three
// apps take turns, each on a connection of its own role.
TEST_P(AppsApart, EachAppRunsAsItsOwnRoleWhenThePoolIsFull) {
    std::string skip;
    TempDir tmp;
    auto setup = setUp(GetParam(), tmp, skip);
    if (!setup) GTEST_SKIP() << skip;
    auto args = setup->args;
    args.insert(args.end(), {"--threads", "2"});
    DevService svc(args);
    std::vector<std::unique_ptr<AppClient>> apps;
    std::vector<std::string> roles;
    for (const char* stem : {"first", "second", "third"}) {
        apps.push_back(std::make_unique<AppClient>(svc, uniqueApp(stem)));
        auto made = apps.back()->init();
        ASSERT_EQ(made.json()["status_code"], "0") << made.body;
        roles.push_back(made.json()["data"]["name"]);
    }
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < apps.size(); ++i) {
            auto r = apps[i]->sql("SELECT current_user AS u, session_user AS s");
            ASSERT_EQ(r.json()["status_code"], "0") << r.body;
            EXPECT_EQ(rowsOf(r)[0]["u"], roles[i]) << r.body;
            EXPECT_EQ(rowsOf(r)[0]["s"], roles[i]) << "logged in as the app's role, not switched to it: " << r.body;
        }
    }
}

// "postgresql": the external server as its superuser; "postgresql, CREATEROLE":
// as a role that may only make roles and schemas.
INSTANTIATE_TEST_SUITE_P(Engines, AppsApart, ::testing::Values("default", "postgresql", "postgresql, CREATEROLE"));

// Without the rights to make roles, the service says so in one line and
// serves every app as the connection's role.
TEST(AppsApartExternal, WithoutRightsToMakeRolesOneLineSaysWhy) {
    struct Case {
        const char* stem;
        const char* attributes;
        bool mayCreate;
        const char* why;
    };
    for (auto c : {Case{"plain", "", true, "lacks CREATEROLE"},
                   Case{"noschema", "CREATEROLE", false, "may not create schemas in the database"}}) {
        std::string role = uniqueRole(c.stem);
        auto dsn = externalAs(role, c.attributes, c.mayCreate ? "GRANT CREATE ON DATABASE postgres TO " + role : "");
        if (!dsn) GTEST_SKIP() << "PINDRA_TEST_PG_DSN not set (scripts/with-postgres.sh sets it)";
        TempDir tmp;
        DevService svc({"--pg-dsn-file", tmp.write("dsn", *dsn, 0600)});
        std::string line = "pindra-dev-service: warning: apps are not kept apart on this server (all run as the "
                           "connection's role): role " + role + " " + c.why + "\n";
        EXPECT_NE(svc.log().find(line), std::string::npos) << svc.log();
        if (!c.mayCreate) continue;
        AppClient app(svc, uniqueApp("unkept"));
        ASSERT_EQ(app.init().json()["status_code"], "0");
        auto r = app.sql("CREATE TABLE t (v int); INSERT INTO t VALUES (1); SELECT current_user AS u");
        EXPECT_EQ(r.json()["data"]["results"][2]["data"], "[{\"u\":\"" + role + "\"}]") << r.body;
    }
}

TEST(AppsApartSqlite, AnotherAppsFileCannotBeAttached) {
    DevService svc;
    AppClient victim(svc, "victim"), intruder(svc, "intruder");
    ASSERT_EQ(victim.init().json()["status_code"], "0");
    ASSERT_EQ(victim.sql("CREATE TABLE secret (v text); INSERT INTO secret VALUES ('kept')").json()["status_code"], "0");
    ASSERT_EQ(intruder.init().json()["status_code"], "0");
    std::string victimFile;
    for (auto& e : std::filesystem::directory_iterator(svc.dataDir() + "/sqlite"))
        if (e.path().filename().string().rfind("victim_", 0) == 0) victimFile = e.path().string();
    ASSERT_FALSE(victimFile.empty());
    for (const std::string& sql : {"ATTACH DATABASE '" + victimFile + "' AS v; SELECT * FROM v.secret",
                                  "ATTACH DATABASE '" + victimFile + "' AS v; INSERT INTO v.secret VALUES ('planted')",
                                  "ATTACH DATABASE 'file:" + victimFile + "?mode=ro' AS v"}) {
        auto r = intruder.sql(sql);
        EXPECT_EQ(r.json()["status_code"], "k_sv_1300002") << sql << ": " << r.body;
    }
    EXPECT_EQ(victim.sql("SELECT v FROM secret").json()["data"]["results"][0]["data"], R"([{"v":"kept"}])");
}

}  // namespace
