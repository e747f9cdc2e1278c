// Parallel pindra-data-cli processes against the service: every committed
// insert is found afterwards, on each engine.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "dev_service/client.h"
#include "dev_service/engines.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

using namespace pindra::testing;

namespace {

// The parameter is the engine's name, which also becomes the suffix of the test's name.
class ParallelClients : public ::testing::TestWithParam<std::string> {};

TEST_P(ParallelClients, LoseNoWrites) {
    std::string skip;
    // No arguments means the engine cannot run here; skip then holds the reason.
    auto args = engineArgs(GetParam(), skip);
    if (!args) GTEST_SKIP() << skip;
    DevService svc(*args);
    std::string app = uniqueApp("par");
    TempDir home;
    ProcessOptions o;
    // The token path names a file that does not exist, so each process takes its identity from the
    // access key pair.
    o.env = {{"HOME", home.path()},
             {"FORCE_TOKEN_FILE_PATH", home.join("no-token-file")},
             {"FORCE_AUTHN_ACCESS_KEY", DevService::accessKeyFor(app)},
             {"FORCE_AUTHN_ACCESS_SECRET", svc.secret()},
             {"FORCE_AUTHN_INNERAPI_DOMAIN", svc.url()}};
    // The database and table must exist before the clients start, or their first inserts could
    // fail.
    ASSERT_EQ(runCLI({"db", "init"}, o).exitCode, 0);
    ASSERT_EQ(runCLI({"db", "sql", "CREATE TABLE w (client INTEGER, n INTEGER)"}, o).exitCode, 0);

    constexpr int kClients = 8, kEach = 6;
    std::atomic<int> failed{0};
    std::vector<std::thread> clients;
    // Each thread copies c, since the loop changes it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            for (int n = 0; n < kEach; ++n) {
                auto r = runCLI({"db", "sql",
                                 "INSERT INTO w VALUES (" + std::to_string(c) + ", " + std::to_string(n) + ")"},
                                o);
                if (r.exitCode != 0) ++failed;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0);
    auto rows = AppClient(svc, app).sql("SELECT client, n FROM w");
    std::set<std::pair<int, int>> found;
    for (auto& r : rowsOf(rows)) found.insert({r["client"].get<int>(), r["n"].get<int>()});
    // The set drops duplicates, so 8 * 6 = 48 distinct pairs show that no insert was lost. The row
    // count on the next line then shows that none was stored twice.
    EXPECT_EQ(found.size(), static_cast<std::size_t>(kClients * kEach)) << rows.body;
    EXPECT_EQ(rowsOf(rows).size(), static_cast<std::size_t>(kClients * kEach)) << "and none twice";
}

INSTANTIATE_TEST_SUITE_P(Engines, ParallelClients, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
