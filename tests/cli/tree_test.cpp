// The tool's own command tree: texts of every command and how words reach the
// handlers, with recording handlers in place of the real ones.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/expected_help.h"
#include "cmd/root.h"

namespace pindra::cmd {
namespace {

// Builds the command tree with newRootCommand(), gives it handlers that only record, and checks
// what each command line leads to. run() is the path for all the tests: it fills a Wiring,
// executes one argument list on a new tree and returns the captured streams, the error and, if a
// handler was reached, a Call. Full help texts are compared with the constants from
// expected_help.h, so a wording change in the tree has to be made there too.
struct Call {
    std::string handler;
    std::vector<std::string> args;
    // The defaults from here on let a case give only the leading fields. Order counts, because
    // cases fill the fields by position: {"migrate", {}, "", false, false, true} sets force.
    std::string canary = {};
    bool debug = false;
    bool json = false;
    bool force = false;
    bool full = false;
};

struct Outcome {
    std::string out;
    std::string err;
    std::optional<std::string> error;
    std::optional<Call> call;
};

Outcome run(const std::vector<std::string>& args, bool piped = false) {
    Outcome o;
    // Makes a handler that stores its label with what it was given. The handlers write to the
    // local Outcome by reference, so they may run only while run() is active.
    auto record = [&o](const char* name) {
        return [&o, name](const cli::Command& c, const std::vector<std::string>& a) {
            // All the flags are read whichever command ran; one that the command does not define
            // reads as empty or false.
            o.call = Call{name, a, c.flagString("canary_env"), c.flagBool("debug"),
                          c.flagBool("json"), c.flagBool("force"), c.flagBool("full")};
        };
    };
    Wiring w;
    w.dbSQL = record("sql");
    w.dbInit = record("init");
    w.dbSchema = record("schema");
    w.getCredentials = record("get-credentials");
    w.auth = record("auth");
    w.migrate = record("migrate");
    w.setup = record("setup");
    w.rotate = record("rotate");
    // Fixes the answer about stdin, so the argument rule of "db sql" does not depend on how the
    // tests are started.
    w.stdinIsPipe = [piped] { return piped; };
    auto root = newRootCommand(w);
    cli::Output io{[&](std::string_view s) { o.out += s; }, [&](std::string_view s) { o.err += s; }};
    o.error = root->execute(args, io);
    return o;
}

TEST(CommandTree, HelpOfEveryCommand) {
    struct Case {
        std::vector<std::string> path;
        const char* help;
    };
    const std::vector<Case> cases = {
        {{}, expected::kRootHelp},
        {{"db"}, expected::kDBHelp},
        {{"mem0-setup"}, expected::kMem0SetupHelp},
        {{"memory"}, expected::kMemoryHelp},
        {{"db", "sql"}, expected::kDBSQLHelp},
        {{"db", "init"}, expected::kDBInitHelp},
        {{"db", "schema"}, expected::kDBSchemaHelp},
        {{"mem0-setup", "get-credentials"}, expected::kGetCredentialsHelp},
        {{"memory", "auth"}, expected::kMemoryAuthHelp},
        {{"memory", "migrate"}, expected::kMemoryMigrateHelp},
        {{"memory", "rotate"}, expected::kMemoryRotateHelp},
        {{"memory", "setup"}, expected::kMemorySetupHelp},
        {{"help"}, expected::kHelpHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        // Help can be asked for in three ways that must give the same text. For the path {"db",
        // "sql"} they are "db sql --help", "db sql -h" and "help db sql".
        std::vector<std::vector<std::string>> forms;
        auto withFlag = c.path;
        withFlag.push_back("--help");
        forms.push_back(withFlag);
        withFlag.back() = "-h";
        forms.push_back(withFlag);
        auto viaHelp = c.path;
        viaHelp.insert(viaHelp.begin(), "help");
        forms.push_back(viaHelp);
        for (const auto& args : forms) {
            SCOPED_TRACE(::testing::PrintToString(args));
            Outcome o = run(args);
            EXPECT_FALSE(o.error.has_value());
            EXPECT_EQ(o.out, c.help);
            EXPECT_EQ(o.err, "");
            EXPECT_FALSE(o.call.has_value());
        }
    }
}

TEST(CommandTree, GroupsAndTheRootWithoutALeafPrintTheirHelp) {
    EXPECT_EQ(run({}).out, expected::kRootHelp);
    EXPECT_EQ(run({"--debug", "--canary_env", "x"}).out, expected::kRootHelp);
    EXPECT_EQ(run({"db"}).out, expected::kDBHelp);
    // An unknown word under a group prints the group's help, unlike under the root, where it is an
    // error.
    EXPECT_EQ(run({"db", "foo"}).out, expected::kDBHelp);
    EXPECT_EQ(run({"memory", "foo", "bar"}).out, expected::kMemoryHelp);
    EXPECT_EQ(run({"mem0-setup"}).out, expected::kMem0SetupHelp);
    EXPECT_EQ(run({"help", "db", "foo"}).out, expected::kDBHelp);
}

TEST(CommandTree, WordsReachTheirHandler) {
    struct Case {
        std::vector<std::string> args;
        Call call;
    };
    // In "--canary_env db db sql q" the first db is the flag's value and the second the command.
    // Words are handed over one by one, so SELECT and * arrive as two arguments. Extra words, as
    // in "db init extra", are passed to the handler and not refused.
    const std::vector<Case> cases = {
        {{"db", "sql", "SELECT 1"}, {"sql", {"SELECT 1"}}},
        {{"--debug", "db", "sql", "SELECT 1"}, {"sql", {"SELECT 1"}, "", true}},
        {{"db", "sql", "SELECT 1", "--debug"}, {"sql", {"SELECT 1"}, "", true}},
        {{"db", "sql", "SELECT", "*", "--json"}, {"sql", {"SELECT", "*"}, "", false, true}},
        {{"db", "sql", "--", "-1"}, {"sql", {"-1"}}},
        {{"db", "sql", "--canary_env", "ppe_x", "SELECT 1"}, {"sql", {"SELECT 1"}, "ppe_x"}},
        {{"--canary_env=ppe_x", "db", "sql", "q"}, {"sql", {"q"}, "ppe_x"}},
        {{"--canary_env", "db", "db", "sql", "q"}, {"sql", {"q"}, "db"}},
        {{"db", "sql", "q", "--debug=false"}, {"sql", {"q"}}},
        {{"db", "init"}, {"init", {}}},
        {{"db", "init", "extra"}, {"init", {"extra"}}},
        {{"db", "schema"}, {"schema", {}}},
        {{"db", "schema", "users", "orders", "--json"}, {"schema", {"users", "orders"}, "", false, true}},
        {{"mem0-setup", "get-credentials"}, {"get-credentials", {}}},
        {{"memory", "auth", "--debug"}, {"auth", {}, "", true}},
        {{"memory", "migrate", "--force"}, {"migrate", {}, "", false, false, true}},
        {{"memory", "migrate"}, {"migrate", {}}},
        {{"memory", "setup", "--full"}, {"setup", {}, "", false, false, false, true}},
        {{"memory", "setup", "--full=false"}, {"setup", {}}},
        {{"memory", "rotate", "x"}, {"rotate", {"x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        EXPECT_FALSE(o.error.has_value()) << *o.error;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        ASSERT_TRUE(o.call.has_value());
        EXPECT_EQ(o.call->handler, c.call.handler);
        EXPECT_EQ(o.call->args, c.call.args);
        EXPECT_EQ(o.call->canary, c.call.canary);
        EXPECT_EQ(o.call->debug, c.call.debug);
        EXPECT_EQ(o.call->json, c.call.json);
        EXPECT_EQ(o.call->force, c.call.force);
        EXPECT_EQ(o.call->full, c.call.full);
    }
}

TEST(CommandTree, LocalFlagsBelongToTheirCommandOnly) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // "--json db schema" fails in its own way: before the command words json is unknown and is
    // taken to have a value, so it swallows db and schema becomes the first word. A group checks
    // its flags too, so "db --json" gives an error in place of help.
    const std::vector<Case> cases = {
        {{"db", "init", "--json"}, "unknown flag: --json"},
        {{"--json", "db", "schema"}, "unknown command \"schema\" for \"pindra-data-cli\""},
        {{"memory", "auth", "--force"}, "unknown flag: --force"},
        {{"memory", "migrate", "--full"}, "unknown flag: --full"},
        {{"memory", "setup", "--force"}, "unknown flag: --force"},
        {{"mem0-setup", "get-credentials", "--json"}, "unknown flag: --json"},
        {{"db", "--json"}, "unknown flag: --json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, c.message);
        EXPECT_FALSE(o.call.has_value());
    }
}

TEST(CommandTree, SQLNeedsAnArgumentOrAPipe) {
    const std::string msg = "需要提供 SQL 语句，或通过管道输入（如 cat file.sql | pindra-data-cli db sql）";
    // With neither words nor a pipe the rule refuses before the handler is called.
    Outcome refused = run({"db", "sql"}, false);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_EQ(*refused.error, msg);
    EXPECT_EQ(refused.err, "Error: " + msg + "\n");
    EXPECT_FALSE(refused.call.has_value());

    // The lone "--" is not counted as an argument, so the list is still empty.
    Outcome dashOnly = run({"db", "sql", "--json", "--"}, false);
    ASSERT_TRUE(dashOnly.error.has_value());
    EXPECT_EQ(*dashOnly.error, msg);

    // A pipe satisfies the rule without any words; the handler then gets an empty argument list.
    Outcome piped = run({"db", "sql", "--json"}, true);
    EXPECT_FALSE(piped.error.has_value());
    ASSERT_TRUE(piped.call.has_value());
    EXPECT_EQ(piped.call->handler, "sql");
    EXPECT_TRUE(piped.call->args.empty());
    EXPECT_TRUE(piped.call->json);

    // Other commands have no rule on arguments.
    Outcome schema = run({"db", "schema"}, false);
    ASSERT_TRUE(schema.call.has_value());
    EXPECT_EQ(schema.call->handler, "schema");
}

TEST(CommandTree, UnknownWordsUnderTheRoot) {
    struct Case {
        std::string word;
        std::string suggestions;
    };
    // Only direct children of the root are considered, so "sql" finds nothing. "me" is a prefix of
    // mem0-setup and memory and two edits from db; "mem" is three edits from db, which drops it.
    // The names are not sorted: db stands between the other two.
    const std::vector<Case> cases = {
        {"foo", ""},
        {"completion", ""},
        {"dv", "\n\nDid you mean this?\n\tdb\n"},
        {"Db", "\n\nDid you mean this?\n\tdb\n"},
        {"memroy", "\n\nDid you mean this?\n\tmemory\n"},
        {"mem", "\n\nDid you mean this?\n\tmem0-setup\n\tmemory\n"},
        {"me", "\n\nDid you mean this?\n\tmem0-setup\n\tdb\n\tmemory\n"},
        {"hel", ""},
        {"sql", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        Outcome o = run({c.word});
        const std::string msg = "unknown command \"" + c.word + "\" for \"pindra-data-cli\"" + c.suggestions;
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, msg);
        // Where there are suggestions the message already ends in a newline, so a blank line comes
        // before the hint.
        EXPECT_EQ(o.err, "Error: " + msg + "\nRun 'pindra-data-cli --help' for usage.\n");
        EXPECT_EQ(o.out, "");
    }
}

TEST(CommandTree, UnknownHelpTopic) {
    Outcome o = run({"help", "foo"});
    EXPECT_FALSE(o.error.has_value());
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string("Unknown help topic [`foo`]\n") + expected::kRootUsage);

    // Matching stops at db2, so both words are reported, although sql is a command under db.
    Outcome two = run({"help", "db2", "sql"});
    EXPECT_EQ(two.err, std::string("Unknown help topic [`db2` `sql`]\n") + expected::kRootUsage);
}

}  // namespace
}  // namespace pindra::cmd
