// The pure parts of the db commands: code classification and input trimming.
#include <gtest/gtest.h>

#include "cmd/db/db.h"

namespace pindra::cmd::db {
namespace {

// The not-initialized failure needs both the code k_sv_000001 and the lower-case phrase somewhere
// in the message. The same code with "Workspace Not Found" drops to status 3, and so does
// k_sv_16001 even with the right phrase.
TEST(Classify, SQLRulesInOrder) {
    struct Case {
        const char* code;
        const char* msg;
        int status;
        const char* message;
    };
    // k_sv_1300001 matches as a whole code: one more digit, k_sv_13000011, falls through to the
    // k_sv_1300 prefix rule and the status goes from 1 to 2. A leading space defeats the k_sv_
    // prefix, giving status 3.
    const Case cases[] = {
        {"k_sv_000001", "x workspace not found y", 2, "数据库未初始化，请先执行 db init 进行初始化"},
        {"k_sv_000001", "Workspace Not Found", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_1600", "", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_16001", "workspace not found", 3, "数据库暂时不可用，请稍后重试"},
        {"k_sv_000002", "", 1, "SQL 语法错误"},
        {"k_sv_1300001", "", 1, "SQL 语法错误"},
        {"k_sv_13000011", "", 2, "SQL 执行失败"},
        {"k_sv_1300", "", 2, "SQL 执行失败"},
        {"k_sv_", "", 2, "业务错误"},
        {"k_sv_000003", "", 2, "业务错误"},
        {"ksv_1300001", "", 3, "SQL 接口返回错误"},
        {" k_sv_000002", "", 3, "SQL 接口返回错误"},
    };
    for (const auto& c : cases) {
        Failure f = classifySQLFailure(c.code, c.msg);
        EXPECT_EQ(f.statusCode, c.status) << c.code;
        EXPECT_EQ(f.message, c.message) << c.code;
    }
}

TEST(Classify, InitAndSchemaRules) {
    // No message is passed here, so k_sv_000001 cannot be split by its text as the SQL rules do.
    EXPECT_EQ(classifyInitFailure("k_sv_000001").statusCode, 3);
    EXPECT_EQ(classifyInitFailure("k_sv_1600999").message, "数据库暂时不可用，请稍后重试");
    EXPECT_EQ(classifyInitFailure("k_sv_1300001").message, "数据库初始化失败");
    EXPECT_EQ(classifyInitFailure("k_sv_000002").statusCode, 2);
    EXPECT_EQ(classifyInitFailure("k_sv_9").message, "业务错误");
    Failure other = classifyInitFailure("500");
    EXPECT_EQ(other.statusCode, 3);
    EXPECT_EQ(other.message, "初始化接口返回错误");

    EXPECT_EQ(classifySchemaFailure("k_sv_000001", "workspace not found").message,
              "数据库未初始化，请先执行 db init 进行初始化");
    // The phrase alone is not enough; the code must match too.
    EXPECT_EQ(classifySchemaFailure("k_sv_000002", "workspace not found").message, "Schema 查询失败");
    EXPECT_EQ(classifySchemaFailure("anything", "").statusCode, 2);

    // The code is compared as text, neither trimmed nor parsed as a number.
    EXPECT_TRUE(isSuccessCode(""));
    EXPECT_TRUE(isSuccessCode("0"));
    EXPECT_FALSE(isSuccessCode("00"));
    EXPECT_FALSE(isSuccessCode(" 0"));
    EXPECT_EQ(failureDetail("E1", "m"), "[E1] m");
    EXPECT_EQ(failureDetail("", ""), "[] ");
}

}  // namespace
}  // namespace pindra::cmd::db
