#include <gtest/gtest.h>

#include "types/endpoints.h"

namespace pindra::types {
namespace {

TEST(Endpoints, PathsCarryTheAppID) {
    EXPECT_EQ(SQLPath("a1"), "/v1/app/a1/stravik/sql");
    EXPECT_EQ(InitDatabasePath("a1"), "/v1/app/a1/stravik/initDatabase");
    EXPECT_EQ(SchemaPath("a1"), "/v1/app/a1/stravik/schema");
    EXPECT_EQ(MemoryProvisionPath("a1"), "/v1/app/a1/stravik/memory/provision");
    EXPECT_EQ(MemoryRotateKeyPath("a1"), "/v1/app/a1/stravik/memory/rotateKey");
    EXPECT_EQ(ExecutionReportPath("a1"), "/v1/app/a1/stravik/execution/report");
}

}  // namespace
}  // namespace pindra::types
