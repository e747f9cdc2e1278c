// What the database says beside an answer (warnings, notices) is logged on
// the line of the call it belongs to, and nowhere else.
#include <gtest/gtest.h>

#include "dev_service/client.h"
#include "dev_service/engines.h"
#include "testlib/output_text.h"

using namespace pindra::testing;

namespace {

std::string noticesOf(const std::string& line) {
    auto at = line.find(" notice=");
    return at == std::string::npos ? "" : line.substr(at + 1);
}

TEST(DevServiceNotices, ReachTheLogLineOfTheirCall) {
    std::string skip;
    auto args = engineArgs("default", skip);
    if (!args) GTEST_SKIP() << skip;
    // One worker: every call uses the same pooled connection, so a notice
    // that outlived its call would show on the next one.
    args->insert(args->end(), {"--threads", "1"});
    DevService svc(*args);
    AppClient app(svc, uniqueApp("notices"));
    ASSERT_EQ(app.init().json()["status_code"], "0");
    ASSERT_EQ(app.init().json()["status_code"], "0") << "a second init: its schema exists already";

    std::string raise25 = "DO $$ BEGIN FOR i IN 1..25 LOOP RAISE NOTICE 'step %', i; END LOOP; END $$";
    std::string kept;
    for (int i = 1; i <= 20; ++i) kept += " notice=\"NOTICE: step " + std::to_string(i) + "\"";
    struct Case {
        std::string sql;
        std::string status;  // of the answer
        std::string notices;
    };
    const Case cases[] = {
        {"COMMIT", "0", R"(notice="WARNING: there is no transaction in progress")"},
        {"SELECT 1 AS one", "0", ""},
        {"DROP TABLE IF EXISTS nothing; ROLLBACK", "0",
         R"(notice="NOTICE: table \"nothing\" does not exist, skipping" notice="WARNING: there is no transaction in progress")"},
        // A failed call keeps what was said before the error.
        {"DROP TABLE IF EXISTS nothing; SELECT 1 / 0", "k_sv_1300002",
         R"(notice="NOTICE: table \"nothing\" does not exist, skipping")"},
        {raise25, "0", kept.substr(1) + R"x( notice="(5 more notices)")x"},
        {"SELECT 2 AS two", "0", ""},
    };
    for (const auto& c : cases) {
        auto before = splitLines(svc.log()).size();
        auto r = app.sql(c.sql);
        ASSERT_EQ(r.json()["status_code"], c.status) << c.sql << ": " << r.body;
        auto lines = splitLines(svc.log());
        ASSERT_EQ(lines.size(), before + 1) << c.sql << ": one line per call, nothing between:\n" << svc.log();
        EXPECT_NE(lines.back().find("POST /v1/app/" + app.app() + "/stravik/sql"), std::string::npos) << lines.back();
        EXPECT_EQ(noticesOf(lines.back()), c.notices) << c.sql;
    }
    EXPECT_EQ(svc.log().find("already exists"), std::string::npos) << "the service's own statements log nothing";
}

}  // namespace
