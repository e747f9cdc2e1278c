#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

#include "child.h"
#include "config/exit.h"

namespace pindra::config {
namespace {

using testing::runInChild;

TEST(ErrorJSON, CLIErrorShapes) {
    EXPECT_EQ(cliErrorJSON(1, "m", "", true), R"({"code":1,"message":"m","user_facing":true,"retry":true,"max_retry":1})");
    EXPECT_EQ(cliErrorJSON(1, "m", "d", false),
              R"({"code":1,"message":"m","detail":"d","user_facing":false,"retry":true,"max_retry":1})");
    // Only code 1 is retryable; max_retry 0 is left out.
    EXPECT_EQ(cliErrorJSON(2, "m", "", false), R"({"code":2,"message":"m","user_facing":false,"retry":false})");
    EXPECT_EQ(cliErrorJSON(0, "m", "  ", true), R"({"code":0,"message":"m","detail":"  ","user_facing":true,"retry":false})");
}

TEST(ErrorJSON, SQLErrorShapes) {
    EXPECT_EQ(sqlErrorJSON(1, "stdin 输入为空，未提供 SQL 语句", ""),
              R"({"statusCode":1,"message":"stdin 输入为空，未提供 SQL 语句"})");
    EXPECT_EQ(sqlErrorJSON(3, "m", "d"), R"({"statusCode":3,"message":"m","detail":"d"})");
}

TEST(ErrorJSON, EscapesKeepOneLine) {
    EXPECT_EQ(sqlErrorJSON(2, "a<b>&c\nd\t\"e\"", "x\xffy\xe2\x80\xa8"),
              R"({"statusCode":2,"message":"a\u003cb\u003e\u0026c\nd\t\"e\"","detail":"x\ufffdy\u2028"})");
}

TEST(Exit, WritesOneLineAndEndsWithTheCode) {
    auto r = runInChild([] { ExitWithError(1, "失败 <x>", true); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "{\"code\":1,\"message\":\"失败 \\u003cx\\u003e\",\"user_facing\":true,\"retry\":true,\"max_retry\":1}\n");
    EXPECT_EQ(r.out, "");

    auto r2 = runInChild([] { ExitWithErrorDetail(3, "m", "line1\nline2", false); });
    EXPECT_EQ(r2.exitCode, 3);
    EXPECT_EQ(r2.err, "{\"code\":3,\"message\":\"m\",\"detail\":\"line1\\nline2\",\"user_facing\":false,\"retry\":false}\n");
}

TEST(Exit, SQLErrorsAlwaysExitWithOne) {
    auto r = runInChild([] { ExitWithSQLErrorDetail(3, "服务不可用", "detail"); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "{\"statusCode\":3,\"message\":\"服务不可用\",\"detail\":\"detail\"}\n");
    auto r2 = runInChild([] { ExitWithSQLError(2, "m"); });
    EXPECT_EQ(r2.exitCode, 1);
    EXPECT_EQ(r2.err, "{\"statusCode\":2,\"message\":\"m\"}\n");
}

struct Cleanup {
    ~Cleanup() { std::cout << "cleanup ran" << std::flush; }
};

TEST(Exit, KeepsEarlierOutputAndSkipsCleanup) {
    auto r = runInChild([] {
        static Cleanup c;  // a static: the exit runs no destructors or atexit handlers
        std::cout << "partial result";  // still buffered
        std::printf("|c-stdio");
        ExitWithSQLError(1, "m");
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "partial result|c-stdio");
    EXPECT_EQ(r.err, "{\"statusCode\":1,\"message\":\"m\"}\n");
}

TEST(Exit, ClosedStandardOutputDoesNotChangeTheStatus) {
    auto r = runInChild([] {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);  // nobody reads
        ::dup2(fds[1], STDOUT_FILENO);
        std::printf("pending output");
        ExitWithError(1, "m", false);
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, R"({"code":1,"message":"m","user_facing":false,"retry":true,"max_retry":1})" "\n");
}

}  // namespace
}  // namespace pindra::config
