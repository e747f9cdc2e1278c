// The built binary, end to end: help, parser errors, the SQL argument rule and
// the configuration failures, compared byte for byte with exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/expected_help.h"
#include "testlib/output_text.h"
#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {
namespace {

// Kept in one place because a refusal prints it twice: once after "Error: " and once alone on the
// next line.
const std::string kSQLRule = "需要提供 SQL 语句，或通过管道输入（如 cat file.sql | pindra-data-cli db sql）";
// Ends in a newline so it can be compared with the whole of stderr. Several tests use it as a
// marker: the handler loads the identity, so this record shows that flag parsing and the SQL
// argument rule have already let the command line through.
const std::string kNoIdentity =
    R"({"code":1,"message":"未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + FORCE_AUTHN_ACCESS_SECRET","user_facing":true,"retry":true,"max_retry":1})"
    "\n";

// Puts text into the JSON as it stands, so a quote or backslash in it must come already escaped or
// the expected record would not match what the tool prints.
std::string tokenFailure(const std::string& text) {
    return R"({"code":1,"message":"JWT 文件解析失败: )" + text + R"(","user_facing":true,"retry":true,"max_retry":1})" +
           "\n";
}

// Every run points the token path into its own temporary directory, so the
// machine's default token file never takes part, and no access key is set.
class CLI : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so files written here do not carry
    // over from one test to the next.
    TempDir dir;

    // An empty tokenPath becomes a name inside dir that no test creates, so the tool is pointed at
    // an absent file. A non-empty path goes through unchanged, which is how the token tests supply
    // their own files.
    ProcessOptions options(const std::string& tokenPath = "") const {
        ProcessOptions o;
        o.env["FORCE_TOKEN_FILE_PATH"] = tokenPath.empty() ? dir.join("no-token-here") : tokenPath;
        o.env["FORCE_SECRETS_FILE_PATH"] = dir.join("no-secrets-here");
        // std::nullopt stands for an unset variable, not an empty one. A key pair left in the
        // developer's shell would otherwise count as an identity, and the runs expecting
        // kNoIdentity would go on past it.
        o.env["FORCE_AUTHN_ACCESS_KEY"] = std::nullopt;
        o.env["FORCE_AUTHN_ACCESS_SECRET"] = std::nullopt;
        o.env["FORCE_AUTHN_INNERAPI_DOMAIN"] = "http://127.0.0.1:9/force_innerapi";
        o.env["WORKSPACE_DIR"] = dir.join("workspace");
        // Like the workspace above, this lies in the temporary directory, so whatever is looked up
        // under it is kept apart from the developer's own files.
        o.env["HOME"] = dir.join("home");
        o.env["DEBUG"] = std::nullopt;
        o.timeoutSeconds = 60;
        return o;
    }

    ProcessResult run(const std::vector<std::string>& args) const { return runCLI(args, options()); }
};

// Help comes up when asked for by flag or by the help command, and also when a group is named
// without a known subcommand. So "db foo" prints the db help with status 0, while an unknown word
// at the root, such as "foo", is an error with status 1.
TEST_F(CLI, HelpGoesToStdoutWithStatusZero) {
    struct Case {
        std::vector<std::string> args;
        const char* help;
    };
    const std::vector<Case> cases = {
        {{}, expected::kRootHelp},
        {{"--help"}, expected::kRootHelp},
        {{"help"}, expected::kRootHelp},
        {{"db"}, expected::kDBHelp},
        {{"db", "foo"}, expected::kDBHelp},
        {{"mem0-setup"}, expected::kMem0SetupHelp},
        {{"memory", "--debug"}, expected::kMemoryHelp},
        {{"db", "sql", "--help"}, expected::kDBSQLHelp},
        {{"db", "sql", "-h"}, expected::kDBSQLHelp},
        {{"help", "db", "sql"}, expected::kDBSQLHelp},
        {{"db", "schema", "--help"}, expected::kDBSchemaHelp},
        {{"db", "init", "--help"}, expected::kDBInitHelp},
        {{"mem0-setup", "get-credentials", "--help"}, expected::kGetCredentialsHelp},
        {{"memory", "setup", "--help"}, expected::kMemorySetupHelp},
        {{"memory", "auth", "--help"}, expected::kMemoryAuthHelp},
        {{"memory", "migrate", "--help"}, expected::kMemoryMigrateHelp},
        {{"memory", "rotate", "--help"}, expected::kMemoryRotateHelp},
        {{"help", "help"}, expected::kHelpHelp},
    };
    for (const auto& c : cases) {
        // EXPECT lets the loop go on after a failure, so the trace is what tells which argument
        // list failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, c.help);
        EXPECT_EQ(r.err, "");
    }
}

// Starts the binary through a symlink with another name. A tool that took its name from the way it
// was started would print "renamed-tool" in the help and error texts.
TEST_F(CLI, RootNameDoesNotDependOnTheExecutableName) {
    std::string link = dir.join("renamed-tool");
    // ASSERT, not EXPECT, because without the link there is nothing to run.
    ASSERT_EQ(symlink(cliPath().c_str(), link.c_str()), 0);
    auto help = runProcess(link, {}, options());
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, expected::kRootHelp);

    auto unknown = runProcess(link, {"foo"}, options());
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err,
              "Error: unknown command \"foo\" for \"pindra-data-cli\"\n"
              "Run 'pindra-data-cli --help' for usage.\n"
              "unknown command \"foo\" for \"pindra-data-cli\"\n");
}

// The help command treats an unknown word differently from command lookup: "foo" alone ends with
// status 1 and a hint to run --help, while here the status stays 0 and the usage text itself
// follows on stderr.
TEST_F(CLI, UnknownHelpTopicPrintsRootUsageOnStderrWithStatusZero) {
    auto r = run({"help", "foo"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Unknown help topic [`foo`]\n") + expected::kRootUsage);
}

// Command lookup comes before flag checking, so "foo --bogus" complains about foo, and a leading
// --debug is skipped to reach "memroy". Suggestions cover small misspellings ("dv" is one letter
// away from "db") and prefixes: "mem" begins both mem0-setup and memory, so both are listed.
TEST_F(CLI, UnknownCommands) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"foo"}, "unknown command \"foo\" for \"pindra-data-cli\""},
        {{"completion"}, "unknown command \"completion\" for \"pindra-data-cli\""},
        {{"foo", "--bogus"}, "unknown command \"foo\" for \"pindra-data-cli\""},
        {{"dv"}, "unknown command \"dv\" for \"pindra-data-cli\"\n\nDid you mean this?\n\tdb\n"},
        {{"--debug", "memroy", "auth"},
         "unknown command \"memroy\" for \"pindra-data-cli\"\n\nDid you mean this?\n\tmemory\n"},
        {{"mem"}, "unknown command \"mem\" for \"pindra-data-cli\"\n\nDid you mean this?\n\tmem0-setup\n\tmemory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // A message with suggestions already ends in a newline, so the one added here leaves a
        // blank line before "Run" and another at the end of the output. Messages without
        // suggestions get no blank lines.
        EXPECT_EQ(r.err, "Error: " + c.message + "\nRun 'pindra-data-cli --help' for usage.\n" + c.message + "\n");
    }
}

// Flags belong to their command: --json is known to db sql but not to db init. An unknown long
// flag is reported without its value, so --bogus=1 gives "--bogus", while a shorthand group names
// its first unknown letter and the whole word, as with 'x' in -xyz. Flags are still parsed after a
// positional argument.
TEST_F(CLI, FlagErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus"}, "unknown flag: --bogus"},
        {{"db", "sql", "SELECT 1", "--bogus"}, "unknown flag: --bogus"},
        {{"db", "init", "--json"}, "unknown flag: --json"},
        {{"db", "sql", "SELECT 1", "--bogus=1"}, "unknown flag: --bogus"},
        {{"-xyz"}, "unknown shorthand flag: 'x' in -xyz"},
        {{"db", "schema", "-j"}, "unknown shorthand flag: 'j' in -j"},
        {{"db", "sql", "SELECT 1", "--canary_env"}, "flag needs an argument: --canary_env"},
        {{"--canary_env"}, "flag needs an argument: --canary_env"},
        {{"--debug=maybe", "db", "init"},
         "invalid argument \"maybe\" for \"--debug\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
        {{"db", "sql", "--json=yes", "SELECT 1"},
         "invalid argument \"yes\" for \"--json\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
        {{"memory", "setup", "--full=\"x\""},
         "invalid argument \"\\\"x\\\"\" for \"--full\" flag: strconv.ParseBool: parsing \"\\\"x\\\"\": invalid "
         "syntax"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // Unlike an unknown command, a flag error prints no "Run ... --help" line between the two
        // copies of the message.
        EXPECT_EQ(r.err, "Error: " + message + "\n" + message + "\n");
    }
}

// Neither a flag nor a bare "--" with nothing after it counts as SQL. With no arguments the kind
// of stdin decides: a character device is refused, while a pipe or a regular file passes.
TEST_F(CLI, SQLRuleRefusesATerminalLikeStdinWithoutArguments) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"db", "sql"}, {"db", "sql", "--json"},
                                                                   {"--debug", "db", "sql", "--"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = run(args);  // stdin is /dev/null, a character device
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error: " + kSQLRule + "\n" + kSQLRule + "\n");
    }
}

TEST_F(CLI, SQLRulePassesWithAPipeOrAFileAndTheHandlerRuns) {
    // The handler runs and stops at the missing identity.
    auto piped = options();
    piped.stdinText = "SELECT 1";
    auto r = runCLI({"db", "sql"}, piped);
    // The status is 1 for a refusal by the rule as well, so it is the text on stderr that shows
    // the handler was reached.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoIdentity);

    // An empty pipe passes the rule too; the handler then finds no SQL.
    auto emptyPipe = options();
    emptyPipe.stdinText = "";
    r = runCLI({"db", "sql", "--json"}, emptyPipe);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The record has "statusCode" where the identity failure has "code". No identity is set here
    // either, so getting this record shows that stdin is read and checked before the identity is
    // loaded.
    EXPECT_EQ(r.err, "{\"statusCode\":1,\"message\":\"stdin 输入为空，未提供 SQL 语句\"}\n");

    auto file = options();
    file.stdinFile = dir.write("query.sql", "SELECT 1\n");
    r = runCLI({"db", "sql"}, file);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoIdentity);
}

// Without the "--", the word -1 would be parsed as a shorthand flag and refused. Reaching the
// identity failure shows that it was taken as SQL.
TEST_F(CLI, WordsAfterADoubleDashAreArgumentsEvenWithADash) {
    auto r = run({"db", "sql", "--", "-1"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kNoIdentity);

    // A flag may stand before the command or after its arguments, and the "=" form carries the
    // value in the same word, so --canary_env does not take the next one.
    r = run({"--debug", "db", "sql", "SELECT 1", "--canary_env=ppe"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kNoIdentity);
}

// Reaching the identity failure also shows that each of these command lines parses, including the
// extra word after db init.
TEST_F(CLI, EveryLeafLoadsTheIdentity) {
    const std::vector<std::vector<std::string>> leaves = {
        {"db", "sql", "SELECT 1"},      {"db", "init", "extra"},     {"db", "schema", "users"},
        {"mem0-setup", "get-credentials"}, {"memory", "setup", "--full"}, {"memory", "auth"},
        {"memory", "migrate", "--force"},  {"memory", "rotate"},
    };
    for (const auto& args : leaves) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        // Memory commands log their steps first; the error record is always last.
        EXPECT_EQ(lastLine(r.err), lastLine(kNoIdentity));
    }
}

// The cases follow the order of the checks: reading the file, text left after trimming, three
// dot-separated parts, base64 decoding, then the claims. Each file passes the earlier checks and
// fails at its own. A token file that exists but is unusable is reported as such and does not turn
// into the no-identity failure.
TEST_F(CLI, ConfigurationFailures) {
    TempDir tokens;
    std::string tokenDir = tokens.join("token-dir");
    // Writing a file below token-dir makes that path an existing directory. If it did not exist,
    // the run would end with the no-identity failure instead of the read error.
    tokens.write("token-dir/keep", "");
    struct Case {
        std::string name;
        std::string path;
        std::string line;
    };
    // Base64 offsets count from the start of the payload, not of the token. In "ab$d" the bad
    // character has index 2. In "abcde" four characters form a full group and the fifth cannot
    // make a byte alone, so the error is placed at 5, the length of the text.
    const std::vector<Case> cases = {
        {"directory", tokenDir, tokenFailure("读取 token 文件: read " + tokenDir + ": is a directory")},
        {"empty", tokens.write("empty", ""), tokenFailure("token 文件为空")},
        {"blank", tokens.write("blank", " \n\t\r\n"), tokenFailure("token 文件为空")},
        {"two parts", tokens.write("two", "aGVhZGVy.eyJhcHBfaWQiOiJhIn0\n"), tokenFailure("无效的 JWT 格式")},
        {"four parts", tokens.write("four", "a.b.c.d"), tokenFailure("无效的 JWT 格式")},
        {"bad base64 character", tokens.write("b64", "h.ab$d.s"),
         tokenFailure("解码 JWT payload: illegal base64 data at input byte 2")},
        {"length leaving one over", tokens.write("b64len", "h.abcde.s"),
         tokenFailure("解码 JWT payload: illegal base64 data at input byte 5")},
        // {"tenant_id":"12"}
        {"claim of the wrong type", tokens.write("claims", "h.eyJ0ZW5hbnRfaWQiOiIxMiJ9.s"),
         tokenFailure("解析 JWT payload: json: cannot unmarshal string into Go struct field "
                      "jwtPayload.tenant_id of type int64")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runCLI({"db", "init"}, options(c.path));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.line);
    }
}

// The payload decodes without error, so the failure must come from the step after it. The parser's
// own wording is left open, so a prefix is compared here and not the whole line.
TEST_F(CLI, PayloadThatIsNotJSONFailsAtTheClaims) {
    // "not json" in base64url
    auto r = runCLI({"db", "init"}, options(dir.write("token", "h.bm90IGpzb24.s")));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = R"({"code":1,"message":"JWT 文件解析失败: 解析 JWT payload: )";
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that stderr starts with the prefix.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // The first newline is also the last character, so the record takes up exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
}  // namespace pindra::testing
