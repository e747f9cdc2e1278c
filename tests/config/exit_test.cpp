/*
 * Checks the one-line JSON records for failures, the exit status that belongs to each, and the end
 * of the process itself. Most tests stay in this process, because raise throws a CommandFailure
 * that can be caught and inspected. The ExitFor tests go through runInChild, which catches the
 * failure in a forked child and passes it to exitFor, so the output and status are those of a real
 * exit.
 */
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
    // An empty detail is dropped, as in the rows above, while one made of blanks is kept.
    EXPECT_EQ(cliErrorJSON(0, "m", "  ", true), R"({"code":0,"message":"m","detail":"  ","user_facing":true,"retry":false})");
}

// This shape has no user_facing or retry fields, and text outside ASCII is written as it is.
TEST(ErrorJSON, SQLErrorShapes) {
    EXPECT_EQ(sqlErrorJSON(1, "stdin 输入为空，未提供 SQL 语句", ""),
              R"({"statusCode":1,"message":"stdin 输入为空，未提供 SQL 语句"})");
    EXPECT_EQ(sqlErrorJSON(3, "m", "d"), R"({"statusCode":3,"message":"m","detail":"d"})");
}

// A raw line feed would split the record in two. The byte ff is not valid UTF-8 and becomes
// U+FFFD; e2 80 a8 is U+2028, a line separator, and is escaped too.
TEST(ErrorJSON, EscapesKeepOneLine) {
    EXPECT_EQ(sqlErrorJSON(2, "a<b>&c\nd\t\"e\"", "x\xffy\xe2\x80\xa8"),
              R"({"statusCode":2,"message":"a\u003cb\u003e\u0026c\nd\t\"e\"","detail":"x\ufffdy\u2028"})");
}

// The failure a call raised.
CommandFailure failureOf(void (*fn)()) {
    try {
        fn();
    } catch (const CommandFailure& f) {
        return f;
    }
    // Reached when fn returns normally. The empty failure returned next only lets the caller carry
    // on; the test has already failed.
    ADD_FAILURE() << "no failure raised";
    return {};
}

TEST(Exit, RaisesOneRecordWithItsStatus) {
    auto f = failureOf([] { raise(CommandFailure::cli(1, "失败 <x>", true)); });
    EXPECT_EQ(f.exitStatus(), 1);
    EXPECT_EQ(f.record(), "{\"code\":1,\"message\":\"失败 \\u003cx\\u003e\",\"user_facing\":true,\"retry\":true,\"max_retry\":1}");

    auto f2 = failureOf([] { raise(CommandFailure::cli(3, "m", false, "line1\nline2")); });
    EXPECT_EQ(f2.exitStatus(), 3);
    EXPECT_EQ(f2.record(), "{\"code\":3,\"message\":\"m\",\"detail\":\"line1\\nline2\",\"user_facing\":false,\"retry\":false}");
}

// The SQL code goes into the record alone: code 3 is reported as statusCode 3 while the process
// status is 1.
TEST(Exit, SQLErrorsAlwaysExitWithOne) {
    auto f = failureOf([] { raise(CommandFailure::sql(3, "服务不可用", "detail")); });
    EXPECT_EQ(f.exitStatus(), 1);
    EXPECT_EQ(f.record(), "{\"statusCode\":3,\"message\":\"服务不可用\",\"detail\":\"detail\"}");
    auto f2 = failureOf([] { raise(CommandFailure::sql(2, "m")); });
    EXPECT_EQ(f2.exitStatus(), 1);
    EXPECT_EQ(f2.record(), "{\"statusCode\":2,\"message\":\"m\"}");
}

TEST(Exit, ErrorsCarryTheirFailureToTheHandler) {
    // The record travels inside an error, through wraps, until a handler raises it.
    const Error carried = Error::wrap("context: ", CommandFailure::sql(3, "m", "d").toError());
    struct Case {
        const char* name;
        Error error;
        std::string record;
        int exitStatus;
    } cases[] = {
        {"wrapped record", carried, R"({"statusCode":3,"message":"m","detail":"d"})", 1},
        {"plain error", Error("plain"), R"({"code":1,"message":"plain","user_facing":false,"retry":true,"max_retry":1})",
         1},
    };
    for (const auto& c : cases) {
        try {
            // The record inside a wrapped error comes out unchanged, without the "context: "
            // prefix. An error that carries none becomes code 1, not user-facing.
            raise(c.error);
            ADD_FAILURE() << c.name << ": no failure raised";
        } catch (const CommandFailure& f) {
            EXPECT_EQ(f.record(), c.record) << c.name;
            EXPECT_EQ(f.exitStatus(), c.exitStatus) << c.name;
        }
    }
    // A success hands back its value, or nothing for an empty Result, and a failure is thrown.
    EXPECT_EQ(orRaise(Result<int>(7)), 7);
    EXPECT_THROW(orRaise(Result<int>(CommandFailure::cli(2, "x", true).toError())), CommandFailure);
    EXPECT_NO_THROW(orRaise(Result<>()));
}

// Ending the process is the one thing that needs a process of its own.
TEST(ExitFor, WritesTheRecordAndEndsWithTheStatus) {
    auto r = runInChild([] { raise(CommandFailure::cli(3, "m", false, "line1\nline2")); });
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "{\"code\":3,\"message\":\"m\",\"detail\":\"line1\\nline2\",\"user_facing\":false,\"retry\":false}\n");
}

// Leaves a visible trace in standard output if its destructor runs.
struct Cleanup {
    ~Cleanup() { std::cout << "cleanup ran" << std::flush; }
};

// Both streams hold text that is not flushed yet. It has to come out in the order it was written,
// and "cleanup ran" must not follow it.
TEST(ExitFor, KeepsEarlierOutputAndSkipsCleanup) {
    auto r = runInChild([] {
        static Cleanup c;  // a static: the exit runs no destructors or atexit handlers
        std::cout << "partial result";  // still buffered
        std::printf("|c-stdio");
        raise(CommandFailure::sql(1, "m"));
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "partial result|c-stdio");
    EXPECT_EQ(r.err, "{\"statusCode\":1,\"message\":\"m\"}\n");
}

// Writing the pending text to a pipe without a reader raises SIGPIPE, which by default kills the
// process; exitCode would then be -1. The record and status 1 must come through all the same.
TEST(ExitFor, ClosedStandardOutputDoesNotChangeTheStatus) {
    auto r = runInChild([] {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        ::close(fds[0]);  // nobody reads
        ::dup2(fds[1], STDOUT_FILENO);
        std::printf("pending output");
        raise(CommandFailure::cli(1, "m", false));
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, R"({"code":1,"message":"m","user_facing":false,"retry":true,"max_retry":1})" "\n");
}

}  // namespace
}  // namespace pindra::config
