// The pure parts of the db commands: code classification and input reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cmd/db/db.h"
#include "config/exit.h"

namespace pindra::cmd::db {
namespace {

// Each row gives a code and a message with the expected status and text. Several rows are near
// misses of their neighbours, so a looser comparison in the classifier fails here.
TEST(Classify, SQLRulesInOrder) {
    struct Case {
        const char* code;
        const char* msg;
        int status;
        const char* message;
    };
    // The message matters only with k_sv_000001, and its case counts: the lower-case phrase gives
    // status 2, the capitalised one 3. k_sv_16001 stays at 3 even with that phrase. k_sv_1300001
    // gives status 1, but one digit more gives 2.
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

// The same code can rank differently per command: k_sv_000002 is status 1 for SQL but 2 for init.
TEST(Classify, InitAndSchemaRules) {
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
    // The phrase alone is not enough; with another code it is an ordinary query failure.
    EXPECT_EQ(classifySchemaFailure("k_sv_000002", "workspace not found").message, "Schema 查询失败");
    EXPECT_EQ(classifySchemaFailure("anything", "").statusCode, 2);

    // An empty code counts as success, and the comparison is exact, so neither "00" nor a leading
    // space passes.
    EXPECT_TRUE(isSuccessCode(""));
    EXPECT_TRUE(isSuccessCode("0"));
    EXPECT_FALSE(isSuccessCode("00"));
    EXPECT_FALSE(isSuccessCode(" 0"));
    EXPECT_EQ(failureDetail("E1", "m"), "[E1] m");
    EXPECT_EQ(failureDetail("", ""), "[] ");
}

TEST(ReadSQL, NonBlockingPipeIsWaitedFor) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // With O_NONBLOCK, reading an empty pipe fails with EAGAIN instead of waiting, which must not
    // be taken for end of input.
    ASSERT_EQ(::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK), 0);
    std::thread writer([w = fds[1]] {
        // The reader finds the pipe empty first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The text comes in two pieces, 8 bytes and then 3, so the reader has to keep going after
        // a partial read. Closing the write end is what marks the end of input.
        ASSERT_EQ(::write(w, "  SELECT", 8), 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(::write(w, " 1\n", 3), 3);
        ::close(w);
    });
    const Result<std::string> sql = readSQL({}, fds[0]);
    // Joined before any ASSERT, which returns early on failure; destroying a thread that is still
    // joinable would terminate the process.
    writer.join();
    ::close(fds[0]);
    ASSERT_TRUE(sql) << sql.error().text();
    EXPECT_EQ(*sql, "SELECT 1");
}

TEST(ReadSQL, BlankInputIsAnSQLErrorRecord) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Three bytes fit in the pipe's buffer, so this write needs no reader yet.
    ASSERT_EQ(::write(fds[1], " \n\t", 3), 3);
    ::close(fds[1]);
    const Result<std::string> sql = readSQL({}, fds[0]);
    ::close(fds[0]);
    ASSERT_FALSE(sql);
    const config::CommandFailure* f = sql.error().find<config::CommandFailure>();
    // Must be fatal, since f is dereferenced next.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->record(), R"({"statusCode":1,"message":"stdin 输入为空，未提供 SQL 语句"})");
}

}  // namespace
}  // namespace pindra::cmd::db
