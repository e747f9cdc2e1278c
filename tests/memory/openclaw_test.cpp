/*
 * Checks how openclaw.json is read, how the Mem0 plugin entry is built and masked for the log, and
 * how `openclaw config set` is run as a child process. The process tests put a shell script named
 * openclaw first on PATH and pick its behaviour through an environment variable, which has to be
 * set before the call. The script leaves its arguments, directory and standard input in files next
 * to its log, and the tests read them back. It empties the argument log on each run, so args()
 * shows the latest call only.
 */
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "helpers.h"
#include "memory/openclaw.h"
#include "memory/paths.h"
#include "testlib/scoped_env.h"
#include "testlib/stderr_capture.h"
#include "testlib/tempdir.h"

namespace pindra::memory {
namespace {

using testing::captureStderr;
using testing::ScopedEnv;
using testing::TempDir;

// A NUL ends each argument rather than separating two, so the last one adds no empty entry, while
// an empty argument is kept: "a\0\0" gives "a" and "".
std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find('\0', i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// A missing file counts as an empty configuration, but one that exists and is empty is a parse
// error. Valid JSON that is not an object is refused as well, with null as the exception: it reads
// as an empty object.
TEST(ReadConfig, MissingEmptyAndMalformedFiles) {
    TempDir dir;
    auto missing = readConfig(dir.join("openclaw.json"));
    ASSERT_TRUE(missing.ok());
    ASSERT_TRUE(missing->isObject());
    EXPECT_TRUE(missing->asObject().empty());
    EXPECT_EQ(extractMem0Credentials(*missing), std::make_pair(std::string(), std::string()));
    EXPECT_FALSE(extractMem0Enabled(*missing));

    const std::vector<std::pair<std::string, std::string>> bad = {
        {"empty", ""},
        {"comment", "{// c\n}"},
        {"trailing comma", R"({"a":1,})"},
        {"array", "[1]"},
        {"text", R"("x")"},
    };
    for (const auto& [name, content] : bad) {
        SCOPED_TRACE(name);
        auto got = readConfig(dir.write(name + ".json", content));
        ASSERT_FALSE(got.ok());
        // Only the start is compared, since the detail after it differs with the content.
        EXPECT_EQ(got.error().text().rfind("解析 openclaw.json 失败: ", 0), 0u) << got.error().text();
    }

    auto null = readConfig(dir.write("null.json", "null"));
    ASSERT_TRUE(null.ok());
    ASSERT_TRUE(null->isObject());
    EXPECT_TRUE(null->asObject().empty());

    auto isDir = readConfig(dir.path());
    ASSERT_FALSE(isDir.ok());
    EXPECT_EQ(isDir.error().text(), "读取 openclaw.json 失败: read " + dir.path() + ": is a directory");
}

// A value of the wrong type counts as absent and does not fail the lookup: "true" as text and the
// number 1 both leave the plugin disabled, and a numeric apiKey gives an empty key while the host
// beside it is still returned.
TEST(ReadConfig, ExtractorsFollowThePluginEntry) {
    struct Case {
        const char* name;
        std::string json;
        std::string host, key;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"full", R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"enabled":true,"config":{"host":"h","apiKey":"k"}}}}})",
         "h", "k", true},
        {"enabled as text", R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"enabled":"true","config":{"host":"h"}}}}})",
         "h", "", false},
        {"numeric apiKey", R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"enabled":1,"config":{"host":"h","apiKey":7}}}}})",
         "h", "", false},
        {"config not an object", R"({"plugins":{"entries":{"openclaw-mem0-plugin":{"enabled":false,"config":"x"}}}})", "",
         "", false},
        {"entries missing", R"({"plugins":{}})", "", "", false},
        {"plugins is a list", R"({"plugins":[1]})", "", "", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cfg = readConfig(dir.write("c.json", c.json));
        ASSERT_TRUE(cfg.ok()) << cfg.error().text();
        EXPECT_EQ(extractMem0Credentials(*cfg), std::make_pair(c.host, c.key));
        EXPECT_EQ(extractMem0Enabled(*cfg), c.enabled);
    }
}

TEST(Redact, MasksApiKeys) {
    // Keys of more than eight characters keep four at each end: "123456789" becomes
    // "1234****6789", while "12345678" is masked whole, as the two ends would show all of it. A
    // value that is not a string is masked whole too. Text that is not a JSON object can't be
    // masked by member, so a mention of the key's name replaces all of it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"config":{"apiKey":"abcd1234efgh5678"}})", R"({"config":{"apiKey":"abcd****5678"}})"},
        {R"({"apiKey":"12345678"})", R"({"apiKey":"****"})"},
        {R"({"apiKey":"123456789"})", R"({"apiKey":"1234****6789"})"},
        {R"({"API_KEY":5,"Apikey":null,"other":"v"})", R"({"API_KEY":"****","Apikey":"****","other":"v"})"},
        {R"({"list":[{"apiKey":"abcdefghijkl"}],"n":1.5})", R"({"list":[{"apiKey":"abcdefghijkl"}],"n":1.5})"},
        {R"({"b":{"api_key":{"x":1}},"a":"<&>"})", R"({"a":"\u003c\u0026\u003e","b":{"api_key":"****"}})"},
        {"plain value", "plain value"},
        {"my-ApiKey-is-here", "***REDACTED***"},
        {"[\"apikey\"]", "***REDACTED***"},
        // Case folding goes beyond ASCII: U+212A (Kelvin sign) is a "k".
        {"{\"api\xE2\x84\xAA" "ey\":\"abcdefghijkl\"}", "{\"api\xE2\x84\xAA" "ey\":\"abcd****ijkl\"}"},
        {"API\xE2\x84\xAA" "EY=1", "***REDACTED***"},
    };
    for (const auto& [in, want] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(redactValue(in), want);
    }
}

// The same text is handed to the program as its last argument, so order and escapes are pinned to
// the byte.
TEST(Redact, EntryJSONIsCompactAndSorted) {
    EXPECT_EQ(mem0EntryJSON({"http://h<1>", "k&y"}, false),
              R"({"config":{"apiKey":"k\u0026y","host":"http://h\u003c1\u003e","mode":"platform","userId":"default"},"enabled":false})");
    EXPECT_EQ(mem0EntryJSON({"h", "k"}, true),
              R"({"config":{"apiKey":"k","host":"h","mode":"platform","userId":"default"},"enabled":true})");
}

// Units start at the largest that applies and zero parts are left out, so 90 seconds give "1m30s"
// and 15 seconds just "15s". The time-out messages below show limits in this form.
TEST(FormatDuration, GoStyle) {
    EXPECT_EQ(formatDuration(std::chrono::seconds(15)), "15s");
    EXPECT_EQ(formatDuration(std::chrono::milliseconds(1500)), "1.5s");
    EXPECT_EQ(formatDuration(std::chrono::milliseconds(300)), "300ms");
    EXPECT_EQ(formatDuration(std::chrono::seconds(90)), "1m30s");
}

class FakeOpenclaw : public ::testing::Test {
protected:
    void SetUp() override {
        // The executable bits are needed for the script to be found and started through PATH.
        bin.write("openclaw", memtest::kFakeOpenclaw, 0755);
        // The former PATH stays behind the fake directory because the script itself needs `cat`
        // and `sleep`.
        path.emplace("PATH", bin.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
        logEnv.emplace("FAKE_OPENCLAW_LOG", logPath());
    }
    void TearDown() override {
        // A child left behind by the detach mode.
        std::ifstream in(logPath() + ".child");
        pid_t pid = 0;
        // Without a recorded child the pid stays 0, and kill(0, ...) would hit the test's own
        // process group; hence the check.
        if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    // emplace destroys the earlier setting before making the new one, so a test can switch modes
    // as often as it likes, as the signal test does.
    void mode(const std::string& m) { modeEnv.emplace("FAKE_OPENCLAW_MODE", m); }
    std::string logPath() const { return work.join("args.log"); }
    std::vector<std::string> args() const { return splitNul(testing::readFile(logPath())); }

    // Members are destroyed in reverse order, so the environment settings go before the
    // directories they point into.
    TempDir bin;
    TempDir work;
    std::optional<ScopedEnv> path, logEnv, modeEnv;
};

TEST_F(FakeOpenclaw, RunsWithFourArgumentsInTheDirectoryAndMasksTheLog) {
    mode("ok");
    TempDir agentRoot;
    const Credentials creds{"https://mem0.example", "abcd1234efgh5678"};
    Result<> st;
    std::string err = captureStderr([&] { st = applyMem0Entry(agentRoot.path(), creds, false); });
    ASSERT_TRUE(st.ok()) << st.error().text();
    const std::string value = mem0EntryJSON(creds, false);
    // The program must get the full key; masking applies only to the log line checked below.
    EXPECT_EQ(args(), (std::vector<std::string>{"config", "set", "plugins.entries.openclaw-mem0-plugin", value}));
    char real[PATH_MAX];
    ASSERT_NE(::realpath(agentRoot.path().c_str(), real), nullptr);
    EXPECT_EQ(testing::readFile(logPath() + ".cwd"), std::string(real) + "\n");
    // The script copies its input until the end of file, so an input left open would keep it
    // waiting. An empty copy shows that it got the end at once.
    EXPECT_EQ(testing::readFile(logPath() + ".stdin"), "");
    EXPECT_EQ(err,
              "[openclaw] config set plugins.entries.openclaw-mem0-plugin "
              R"({"config":{"apiKey":"abcd****5678","host":"https://mem0.example","mode":"platform","userId":"default"},"enabled":false})"
              "\n");
    // Quotes, spaces and shell characters reach the program as they are.
    const std::string tricky = "a b'c\"$(x);`y`";
    ASSERT_TRUE(openclawConfigSet(agentRoot.path(), "some.key", tricky).ok());
    EXPECT_EQ(args(), (std::vector<std::string>{"config", "set", "some.key", tricky}));
}

TEST_F(FakeOpenclaw, StartsInTheGivenDirectoryAsNamed) {
    // A directory reached through a link: the program's PWD names the link,
    // so a shell's pwd shows the path the caller gave.
    mode("ok");
    TempDir root;
    std::filesystem::create_directory(root.join("real"));
    std::filesystem::create_directory_symlink(root.join("real"), root.join("link"));
    // The trailing slash in the argument does not show up in the directory the program reports.
    captureStderr([&] { ASSERT_TRUE(openclawConfigSet(root.join("link") + "/", "a.b", "v").ok()); });
    EXPECT_EQ(testing::readFile(logPath() + ".cwd"), root.join("link") + "\n");
}

TEST_F(FakeOpenclaw, SignalsAreNamedAsTheRuntimeNamesThem) {
    // The numbers are Linux signal numbers. 34 is a real-time signal without a name of its own, so
    // its number stands in the text. The output is empty because this mode prints nothing before
    // the signal.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"15", "signal: terminated"},
        {"10", "signal: user defined signal 1"},
        {"29", "signal: I/O possible"},
        {"34", "signal: signal 34"},
    };
    for (const auto& [sig, text] : cases) {
        mode("signal-" + sig);
        Result<> st;
        captureStderr([&] { st = openclawConfigSet(work.path(), "a.b", "v"); });
        ASSERT_TRUE(st.failed()) << sig;
        EXPECT_EQ(st.error().text(), "openclaw config set a.b 失败: " + text + " (output: )");
    }
}

TEST_F(FakeOpenclaw, FailureCarriesExitStatusAndOutput) {
    mode("fail");
    Result<> st;
    std::string err = captureStderr([&] { st = applyMem0Entry(work.path(), {"h", "k"}); });
    ASSERT_TRUE(st.failed());
    // Only standard output goes into the error, with its line feed kept.
    EXPECT_EQ(st.error().text(), "openclaw config set plugins.entries.openclaw-mem0-plugin 失败: exit status 2 (output: config is invalid\n)");
    // The program's stderr passes through.
    EXPECT_NE(err.find("openclaw: bad value\n"), std::string::npos) << err;
}

TEST_F(FakeOpenclaw, MissingProgram) {
    // Hides the fixture's PATH for this test: the work directory holds no openclaw, so the lookup
    // fails before any process starts.
    ScopedEnv emptyPath("PATH", work.path());
    Result<> st;
    captureStderr([&] { st = applyMem0Entry(work.path(), {"h", "k"}); });
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(),
              "openclaw config set plugins.entries.openclaw-mem0-plugin 失败: exec: \"openclaw\": executable file not "
              "found in $PATH (output: )");
}

TEST_F(FakeOpenclaw, ChildHoldingOutputDoesNotBlock) {
    mode("detach");
    Result<> st;
    // The child keeps standard output open for 60 seconds, well past the 20-second limit, so the
    // call can succeed only by returning when the program itself exits.
    captureStderr([&] { st = openclawConfigSet(work.path(), "k", "v", std::chrono::seconds(20)); });
    // Waiting for the pipe to close would have run into the limit.
    EXPECT_TRUE(st.ok()) << st.error().text();
}

// Polls for about two seconds (200 times 10 ms), as a killed process may take a moment to go.
// Signal 0 delivers nothing and only asks whether the pid exists.
bool gone(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
        if (::kill(pid, 0) != 0) return true;
        // A reaped-later zombie still answers kill(0); check its state.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidStr, comm, state;
        // The third field of the stat file is the state. Splitting at blanks works because the
        // name, "(sleep)", contains none. A file that can't be read means the process went away in
        // between.
        if (!(stat >> pidStr >> comm >> state) || state == "Z") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The script waits on a background `sleep`, so killing only the shell would leave that child
// running. The limit has to reach both, and the pid the script recorded is used to check it.
TEST_F(FakeOpenclaw, HangIsKilledAtTheLimitWithItsChildren) {
    mode("hang");
    Result<> st;
    captureStderr([&] {
        st = openclawConfigSet(work.path(), kMem0PluginKey, "{}", std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(st.failed());
    // Unlike a failed exit, a time-out reports the limit and leaves out the output, although the
    // script had time to print "starting".
    EXPECT_EQ(st.error().text(), "openclaw config set plugins.entries.openclaw-mem0-plugin 超时（200ms）");
    std::ifstream in(logPath() + ".child");
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    EXPECT_TRUE(gone(child)) << "the program's child survived the time-out";
}

// Uses another key and limit than the test above, so neither can be a fixed part of the message.
TEST_F(FakeOpenclaw, ShortLimitPrintsItsOwnDuration) {
    mode("hang");
    Result<> st;
    captureStderr([&] { st = openclawConfigSet(work.path(), "a.b", "v", std::chrono::milliseconds(300)); });
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "openclaw config set a.b 超时（300ms）");
}

}  // namespace
}  // namespace pindra::memory
