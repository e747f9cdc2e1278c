// The generic parser on a small tree of its own: resolution, flags, errors,
// help layout and suggestions.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/parser.h"

namespace pindra::cli {
namespace {

// Feeds argument lists to a small command tree and checks the text written to each stream, the
// returned error, and which handler ran with what. Tree builds the nodes and gives its leaves a
// shared recording handler that fills a Call; execute() runs one argument list through the root
// and packs the Call with the captured output into an Outcome. run() does this on a new Tree, so
// the table cases cannot affect one another. The last tests skip execution results and call help
// rendering, levenshtein(), parseBool() and the flag readers directly.
struct Call {
    std::string command;  // path of the command whose handler ran
    std::vector<std::string> args;
    std::string name;
    bool verbose = false;
    bool fast = false;
};

struct Outcome {
    std::string out;
    std::string err;
    std::vector<std::string> errWrites;  // one entry per write
    std::optional<std::string> error;
    // Stays empty when no handler ran, which is how the tests tell printed help or a refused
    // command line from a real run.
    std::optional<Call> call;
};

// app
//   tool                     leaf
//   grp                      group
//     run [x]                --fast, needs one argument
//     stop
//   very-long-name-cmd       leaf
// persistent: --name/-n string, --verbose bool
struct Tree {
    std::unique_ptr<Node> root;
    // Written by the recording handler and not cleared by execute(): a second execute() on the
    // same Tree that reaches no handler would still report the earlier call.
    std::optional<Call> call;

    Tree() {
        root = std::make_unique<Node>("app", "A test application");
        Flag* name = root->addPersistentFlag("name", FlagType::String, "who is asking");
        name->shorthand = 'n';
        root->addPersistentFlag("verbose", FlagType::Bool, "say more");
        // Captures this, so the Tree has to stay where it was built; moving it would leave the
        // handlers writing through a pointer to the old object.
        auto record = [this](const Command& c, const std::vector<std::string>& args) {
            const auto& node = dynamic_cast<const Node&>(c);
            // All three flags are read for whichever leaf ran. Only run defines fast; for tool and
            // stop the lookup gives false.
            call = Call{node.commandPath(), args, c.flagString("name"), c.flagBool("verbose"), c.flagBool("fast")};
        };
        // Attached out of name order: listings sort, suggestions do not.
        Node* tool = root->addCommand(std::make_unique<Node>("tool", "A tool"));
        tool->setRun(record);
        // No handler is set, which makes grp a group: reaching it prints its help. The trailing
        // newlines check trimming, since kGrpHelp expects just one blank line before "Usage:".
        Node* grp = root->addCommand(std::make_unique<Node>("grp", "A group", "A group of commands.\n\n"));
        // The first word is the command's name and the rest only documents arguments: the path is
        // "app grp run", the usage line "app grp run [x] [flags]".
        Node* run = grp->addCommand(std::make_unique<Node>("run [x]", "Run it", "Runs it.\nTwice if asked."));
        run->setRun(record);
        run->addLocalFlag("fast", FlagType::Bool, "go fast");
        // An argument rule returns the error text, or nullopt to accept. It sees the words left
        // after flag parsing, so "run --fast" has an empty list and is refused.
        run->setArgs([](const Node&, const std::vector<std::string>& args) -> std::optional<std::string> {
            if (args.empty()) return std::string("need something to run");
            return std::nullopt;
        });
        Node* stop = grp->addCommand(std::make_unique<Node>("stop", "Stop it"));
        stop->setRun(record);
        Node* longName = root->addCommand(std::make_unique<Node>("very-long-name-cmd", "Long name"));
        longName->setRun(record);
    }

    // The callbacks write into the local Outcome by reference, so they must not be used after this
    // returns. The Call is copied into the result, which can therefore outlive the Tree.
    Outcome execute(const std::vector<std::string>& args) {
        Outcome o;
        Output io{[&](std::string_view s) { o.out += s; },
                  [&](std::string_view s) {
                      o.err += s;
                      o.errWrites.emplace_back(s);
                  }};
        o.error = root->execute(args, io);
        o.call = call;
        return o;
    }
};

// The temporary Tree lives until the return expression is done, long enough for the handlers to
// use it.
Outcome run(const std::vector<std::string>& args) { return Tree().execute(args); }

// Names are sorted, so grp precedes tool although tool was attached first. The name column is as
// wide as the longest name, 18 characters, plus one space; flag descriptions start three spaces
// after the longest flag text, "-n, --name string".
const char* const kRootHelp =
    "A test application\n"
    "\n"
    "Usage:\n"
    "  app [command]\n"
    "\n"
    "Available Commands:\n"
    "  grp                A group\n"
    "  help               Help about any command\n"
    "  tool               A tool\n"
    "  very-long-name-cmd Long name\n"
    "\n"
    "Flags:\n"
    "  -h, --help          help for app\n"
    "  -n, --name string   who is asking\n"
    "      --verbose       say more\n"
    "\n"
    "Use \"app [command] --help\" for more information about a command.\n";

// With short names the command column stays at 11 characters plus a space: "stop" is followed by
// eight blanks. Each flag section is aligned by itself, so descriptions start further left under
// "Flags:" than under "Global Flags:".
const char* const kGrpHelp =
    "A group of commands.\n"
    "\n"
    "Usage:\n"
    "  app grp [command]\n"
    "\n"
    "Available Commands:\n"
    "  run         Run it\n"
    "  stop        Stop it\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for grp\n"
    "\n"
    "Global Flags:\n"
    "  -n, --name string   who is asking\n"
    "      --verbose       say more\n"
    "\n"
    "Use \"app grp [command] --help\" for more information about a command.\n";

// A leaf's usage ends in "[flags]" and has no closing hint about subcommands. Local flags are
// sorted by name, which puts --fast before --help.
const char* const kRunHelp =
    "Runs it.\n"
    "Twice if asked.\n"
    "\n"
    "Usage:\n"
    "  app grp run [x] [flags]\n"
    "\n"
    "Flags:\n"
    "      --fast   go fast\n"
    "  -h, --help   help for run\n"
    "\n"
    "Global Flags:\n"
    "  -n, --name string   who is asking\n"
    "      --verbose       say more\n";

TEST(ParserResolution, ReachesTheLeafWithItsArgumentsAndFlags) {
    struct Case {
        std::vector<std::string> args;
        std::string command;
        std::vector<std::string> positional;
        std::string name;
        bool verbose;
        bool fast;
    };
    // In "-nv" the rest of the word is the value, and "-n=v" drops the equals sign, so both give
    // "v". After "--" the words "-1" and "--fast" are plain arguments and fast stays false.
    // "--fast=T --verbose=0" reads as true and false. Once the leaf tool is reached, "grp" is an
    // argument, not a command. A repeated --name keeps the last value.
    const std::vector<Case> cases = {
        {{"grp", "run", "a"}, "app grp run", {"a"}, "", false, false},
        {{"--verbose", "grp", "run", "a"}, "app grp run", {"a"}, "", true, false},
        {{"grp", "run", "a", "--verbose"}, "app grp run", {"a"}, "", true, false},
        {{"grp", "--name", "x", "run", "a"}, "app grp run", {"a"}, "x", false, false},
        // The value of a string flag is never taken for a command word.
        {{"--name", "grp", "tool"}, "app tool", {}, "grp", false, false},
        {{"--name=grp", "tool"}, "app tool", {}, "grp", false, false},
        {{"-n", "v", "tool"}, "app tool", {}, "v", false, false},
        {{"tool", "-nv"}, "app tool", {}, "v", false, false},
        {{"tool", "-n=v"}, "app tool", {}, "v", false, false},
        {{"tool", "--name="}, "app tool", {}, "", false, false},
        {{"grp", "run", "--", "-1", "--fast"}, "app grp run", {"-1", "--fast"}, "", false, false},
        {{"grp", "run", "a", "--fast=false"}, "app grp run", {"a"}, "", false, false},
        {{"grp", "run", "--fast", "a", "b"}, "app grp run", {"a", "b"}, "", false, true},
        {{"grp", "run", "a", "--fast=T", "--verbose=0"}, "app grp run", {"a"}, "", false, true},
        // A boolean flag never takes the next word as its value.
        {{"grp", "run", "--fast", "false"}, "app grp run", {"false"}, "", false, true},
        {{"grp", "run", "run"}, "app grp run", {"run"}, "", false, false},
        {{"grp", "run", ""}, "app grp run", {""}, "", false, false},
        {{"grp", "run", "-"}, "app grp run", {"-"}, "", false, false},
        // Test-runner flags are passed over.
        {{"grp", "run", "a", "-test.v", "-test.run=X"}, "app grp run", {"a"}, "", false, false},
        {{"tool", "extra", "grp"}, "app tool", {"extra", "grp"}, "", false, false},
        {{"grp", "stop", "--name", "a", "--name", "b"}, "app grp stop", {}, "b", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        // The streamed dereference is evaluated only when the check fails, that is, when an error
        // is present.
        EXPECT_FALSE(o.error.has_value()) << *o.error;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // ASSERT leaves the whole test, not just this case, because the lines below dereference
        // the optional.
        ASSERT_TRUE(o.call.has_value());
        EXPECT_EQ(o.call->command, c.command);
        EXPECT_EQ(o.call->args, c.positional);
        EXPECT_EQ(o.call->name, c.name);
        EXPECT_EQ(o.call->verbose, c.verbose);
        EXPECT_EQ(o.call->fast, c.fast);
    }
}

TEST(ParserResolution, GroupsRootAndHelpFlagsPrintHelpWithoutRunningAnything) {
    struct Case {
        std::vector<std::string> args;
        const char* help;
    };
    // An unknown word below a group is not an error: "grp nope more" stops at grp and prints its
    // help. The help command likewise goes as deep as the words match, so the extra x after "grp
    // run" is ignored. In "--name grp" the word is the flag's value, which leaves no command at
    // all.
    const std::vector<Case> cases = {
        {{}, kRootHelp},
        {{"--verbose"}, kRootHelp},
        {{"--name", "grp"}, kRootHelp},
        {{"-h"}, kRootHelp},
        {{""}, kRootHelp},
        // After a lone "--" nothing is a command word.
        {{"--", "grp", "run", "x"}, kRootHelp},
        {{"grp"}, kGrpHelp},
        {{"grp", "nope", "more"}, kGrpHelp},
        {{"grp", "--help"}, kGrpHelp},
        {{"grp", "run", "--help"}, kRunHelp},
        {{"grp", "run", "-h", "x"}, kRunHelp},
        {{"grp", "run", "--help=true", "x"}, kRunHelp},
        {{"help"}, kRootHelp},
        {{"help", "grp"}, kGrpHelp},
        {{"help", "grp", "nope"}, kGrpHelp},
        {{"help", "grp", "run"}, kRunHelp},
        {{"help", "--verbose", "grp", "run", "x"}, kRunHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        EXPECT_FALSE(o.error.has_value());
        EXPECT_EQ(o.out, c.help);
        EXPECT_EQ(o.err, "");
        EXPECT_FALSE(o.call.has_value());
    }
}

TEST(ParserResolution, HelpFlagBeforeTheCommandWordsSwallowsTheNextWord) {
    // While command words are looked for, -h/--help is not defined yet and
    // counts as a flag with a value, as in the conventional parser.
    EXPECT_EQ(run({"-h", "grp"}).out, kRootHelp);
    // The search skips "grp" as the supposed value and stays at the root. When the root's flags
    // are then parsed, help is a boolean that takes no word, so it is set and the root's help is
    // printed.
    EXPECT_EQ(run({"--help", "grp"}).out, kRootHelp);
    EXPECT_EQ(run({"grp", "-h", "run"}).out, kGrpHelp);
    // --help=false leaves the command to run.
    Outcome o = run({"grp", "run", "a", "--help=false"});
    ASSERT_TRUE(o.call.has_value());
    EXPECT_EQ(o.call->args, std::vector<std::string>{"a"});
}

TEST(ParserErrors, ReportTheConventionalTexts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Flags are judged against the command that was reached: --fast belongs to run, so stop and
    // grp reject it. Shorthands are read letter by letter, so in "-hx" the h is accepted first and
    // the error shows only the rest, "-x". Rejected values are quoted with escapes, and an empty
    // value, as in "--fast=", is not a boolean either.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown flag: --bogus"},
        {{"grp", "run", "a", "--bogus=1"}, "unknown flag: --bogus"},
        {{"grp", "stop", "--fast"}, "unknown flag: --fast"},
        {{"grp", "--fast"}, "unknown flag: --fast"},
        {{"tool", "--name"}, "flag needs an argument: --name"},
        {{"tool", "-n"}, "flag needs an argument: 'n' in -n"},
        {{"tool", "-x"}, "unknown shorthand flag: 'x' in -x"},
        {{"tool", "-xyz"}, "unknown shorthand flag: 'x' in -xyz"},
        {{"tool", "-hx"}, "unknown shorthand flag: 'x' in -x"},
        {{"tool", "-\n"}, "unknown shorthand flag: '\\n' in -\n"},
        // The first byte is quoted as the character of that code point (0xC3 is Ã).
        {{"tool", "-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
        {{"tool", "---x"}, "bad flag syntax: ---x"},
        {{"tool", "--=x"}, "bad flag syntax: --=x"},
        {{"--verbose=maybe"},
         "invalid argument \"maybe\" for \"--verbose\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
        {{"grp", "run", "a", "--fast="},
         "invalid argument \"\" for \"--fast\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
        {{"tool", "--verbose=\"x\ty\""},
         "invalid argument \"\\\"x\\ty\\\"\" for \"--verbose\" flag: strconv.ParseBool: parsing \"\\\"x\\ty\\\"\": "
         "invalid syntax"},
        {{"tool", "--help=no"},
         "invalid argument \"no\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"no\": invalid syntax"},
        {{"tool", "-h=no"},
         "invalid argument \"no\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"no\": invalid syntax"},
        // The argument rule runs after the flags.
        {{"grp", "run"}, "need something to run"},
        {{"grp", "run", "--fast", "--"}, "need something to run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, c.message);
        EXPECT_EQ(o.out, "");
        // Prefix, message and newline must come in a single write, and no usage hint follows,
        // unlike for an unknown command.
        EXPECT_EQ(o.errWrites, std::vector<std::string>{"Error: " + c.message + "\n"});
        EXPECT_FALSE(o.call.has_value());
    }
}

// Flags after --help are still parsed before the help request is honoured, so the bad one wins and
// nothing reaches stdout.
TEST(ParserErrors, FlagErrorsComeBeforeHelp) {
    Outcome o = run({"grp", "run", "--help", "--bogus"});
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(*o.error, "unknown flag: --bogus");
    EXPECT_EQ(o.out, "");
}

TEST(ParserErrors, UnknownCommandUnderTheRoot) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A name is suggested when it is at most two edits away, ignoring case, or begins with the
    // typed word. "gol" is two edits from both tool and grp; "very" is 14 edits from its match and
    // is found as a prefix; "nope" is three edits from tool and from grp, so nothing is offered.
    // In "nope --bogus" the unknown word is reported and the flag is not.
    const std::vector<Case> cases = {
        {{"nope"}, "unknown command \"nope\" for \"app\""},
        {{"nope", "--bogus"}, "unknown command \"nope\" for \"app\""},
        {{"--verbose", "x\"y"}, "unknown command \"x\\\"y\" for \"app\""},
        {{"grpp"}, "unknown command \"grpp\" for \"app\"\n\nDid you mean this?\n\tgrp\n"},
        {{"GRP", "run"}, "unknown command \"GRP\" for \"app\"\n\nDid you mean this?\n\tgrp\n"},
        {{"very"}, "unknown command \"very\" for \"app\"\n\nDid you mean this?\n\tvery-long-name-cmd\n"},
        // Suggestions keep the order in which the commands were attached.
        {{"gol"}, "unknown command \"gol\" for \"app\"\n\nDid you mean this?\n\ttool\n\tgrp\n"},
        // help is never suggested.
        {{"hel"}, "unknown command \"hel\" for \"app\""},
        // An unknown flag before the words is taken to have a value.
        {{"--fast", "grp", "run", "x"}, "unknown command \"run\" for \"app\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(*o.error, c.message);
        EXPECT_EQ(o.out, "");
        // A message with suggestions already ends in a newline, so a blank line then precedes the
        // hint. The extra parentheses keep the preprocessor from splitting the braced list at its
        // comma.
        EXPECT_EQ(o.errWrites,
                  (std::vector<std::string>{"Error: " + c.message + "\n", "Run 'app --help' for usage.\n"}));
        EXPECT_FALSE(o.call.has_value());
    }
}

TEST(ParserHelpCommand, UnknownTopicPrintsTheRootUsageOnStderr) {
    // The root's -h/--help is only added when the root itself runs, so its
    // usage here lists the persistent flags alone.
    const std::string usage =
        "Usage:\n"
        "  app [command]\n"
        "\n"
        "Available Commands:\n"
        "  grp                A group\n"
        "  help               Help about any command\n"
        "  tool               A tool\n"
        "  very-long-name-cmd Long name\n"
        "\n"
        "Flags:\n"
        "  -n, --name string   who is asking\n"
        "      --verbose       say more\n"
        "\n"
        "Use \"app [command] --help\" for more information about a command.\n";
    struct Case {
        std::vector<std::string> args;
        std::string topic;
    };
    // All the words are listed, not just the first that failed to match. Backquotes surround a
    // word unless it contains one; then double quotes are used.
    const std::vector<Case> cases = {
        {{"help", "nope"}, "[`nope`]"},
        {{"help", "nope", "grp"}, "[`nope` `grp`]"},
        {{"help", "a`b"}, "[\"a`b\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Outcome o = run(c.args);
        // An unknown topic is not a failure: execute() returns no error although the text goes to
        // stderr.
        EXPECT_FALSE(o.error.has_value());
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Unknown help topic " + c.topic + "\n" + usage);
    }
}

TEST(ParserHelpCommand, HasItsOwnHelp) {
    const char* const helpHelp =
        "Help provides help for any command in the application.\n"
        "Simply type app help [path to command] for full details.\n"
        "\n"
        "Usage:\n"
        "  app help [command] [flags]\n"
        "\n"
        "Flags:\n"
        "  -h, --help   help for help\n"
        "\n"
        "Global Flags:\n"
        "  -n, --name string   who is asking\n"
        "      --verbose       say more\n";
    EXPECT_EQ(run({"help", "help"}).out, helpHelp);
    EXPECT_EQ(run({"help", "--help"}).out, helpHelp);
    EXPECT_EQ(*run({"help", "--bogus"}).error, "unknown flag: --bogus");
}

TEST(ParserHelp, DescriptionFallsBackToTheShortTextAndIsTrimmed) {
    Node root("r", "Short of root  \n");
    Node* leaf = root.addCommand(std::make_unique<Node>("leaf <a>", "short", "long text \t\n\n"));
    leaf->setRun([](const Command&, const std::vector<std::string>&) {});
    Node* bare = root.addCommand(std::make_unique<Node>("bare", ""));
    bare->setRun([](const Command&, const std::vector<std::string>&) {});
    // With no execute() call, the help flag has to be added by hand. bare does not get it and so
    // has no local flag, which is why its usage line lacks "[flags]".
    root.initHelpFlag();
    leaf->initHelpFlag();
    auto startsWith = [](const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; };
    EXPECT_PRED2(startsWith, root.helpText(), "Short of root\n\nUsage:\n");
    EXPECT_PRED2(startsWith, leaf->helpText(), "long text\n\nUsage:\n  r leaf <a> [flags]\n");
    // An empty short text and no long text leave no description, so the help starts at "Usage:"
    // without a blank line.
    EXPECT_PRED2(startsWith, bare->helpText(), "Usage:\n  r bare\n");
    EXPECT_EQ(leaf->useLine(), "r leaf <a> [flags]");
}

TEST(ParserSuggestions, Levenshtein) {
    EXPECT_EQ(levenshtein("", ""), 0u);
    EXPECT_EQ(levenshtein("db", ""), 2u);
    EXPECT_EQ(levenshtein("dv", "db"), 1u);
    EXPECT_EQ(levenshtein("DB", "db"), 0u);
    EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
    // Swapped neighbours count as two edits, since there is no transposition step.
    EXPECT_EQ(levenshtein("memroy", "memory"), 2u);
}

TEST(ParserFlags, BooleanValues) {
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseBool(t), std::optional<bool>(true)) << t;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        EXPECT_EQ(parseBool(f), std::optional<bool>(false)) << f;
    // Mixed case such as "tRUE" and a leading blank are refused. A refusal is an empty optional,
    // distinct from a parsed false.
    for (const char* bad : {"", "yes", "tRUE", "2", " true", "on"}) EXPECT_FALSE(parseBool(bad).has_value()) << bad;
}

TEST(ParserCommand, HandlersReadFlagsByNameIncludingInheritedOnes) {
    // A named Tree is needed because its nodes are inspected after the run; run() would already
    // have destroyed them.
    Tree t;
    t.execute({"--name", "n1", "grp", "run", "--fast", "x"});
    Node* run = t.root->find({"grp", "run"}).cmd;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->flagString("name"), "n1");
    EXPECT_TRUE(run->flagBool("fast"));
    // Unknown names and names of the other type read as empty / false.
    EXPECT_EQ(run->flagString("nope"), "");
    // fast is set at this point, yet reading it as a string gives "" and not "true".
    EXPECT_EQ(run->flagString("fast"), "");
    EXPECT_FALSE(run->flagBool("name"));
    EXPECT_FALSE(run->flagBool("nope"));
    // Another command does not see run's local flag.
    Node* stop = t.root->find({"grp", "stop"}).cmd;
    EXPECT_FALSE(stop->flagBool("fast"));
    // name is defined on the root and shared down the tree, so stop sees the value given on run's
    // command line.
    EXPECT_EQ(stop->flagString("name"), "n1");
}

}  // namespace
}  // namespace pindra::cli
