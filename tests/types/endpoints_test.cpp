/*
 * Pins the URL paths built for one app id, here a1, so that a change to a route or to the place of
 * the id in it fails a check.
 */
#include <gtest/gtest.h>

#include "types/endpoints.h"

namespace pindra::types {
namespace {

TEST(Endpoints, PathsCarryTheAppID) {
    EXPECT_EQ(sqlPath("a1"), "/v1/app/a1/stravik/sql");
    EXPECT_EQ(initDatabasePath("a1"), "/v1/app/a1/stravik/initDatabase");
    EXPECT_EQ(schemaPath("a1"), "/v1/app/a1/stravik/schema");
    EXPECT_EQ(memoryProvisionPath("a1"), "/v1/app/a1/stravik/memory/provision");
    EXPECT_EQ(memoryRotateKeyPath("a1"), "/v1/app/a1/stravik/memory/rotateKey");
    EXPECT_EQ(executionReportPath("a1"), "/v1/app/a1/stravik/execution/report");
}

}  // namespace
}  // namespace pindra::types
