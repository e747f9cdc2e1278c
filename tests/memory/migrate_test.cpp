/*
 * Follows memory text from an agent's files to the Mem0 service: splitting and trimming, merging
 * files into chunks, building the request, reading the event id from the answer, uploading with
 * retries, and whole migrateAll runs. The upload tests call a FakePlatform inside the test
 * process, so its answers must be set before the call under test. Afterwards they check the
 * returned value, the requests the platform recorded and the text captured from stderr. Many log
 * and error texts are compared word for word, so a change of wording in the library has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "helpers.h"
#include "json/record.h"
#include "memory/migrate.h"
#include "text/strings.h"
#include "testlib/stderr_capture.h"
#include "testlib/tempdir.h"

namespace pindra::memory {
namespace {

using memtest::inTurn;
using testing::Answer;
using testing::captureStderr;
using testing::FakePlatform;
using testing::TempDir;
using Views = std::vector<std::string_view>;

// The size test comes first because the subtraction is unsigned: a suffix longer than `s` would
// wrap around instead of giving false.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The limit counts the line feeds inside a chunk but not the one at the cut. For "aa\nbb\ncc" with
// limit 5, "aa\nbb" is exactly 5 bytes and stays together, and the feed before "cc" is dropped.
// The limit is soft: a line longer than it comes out whole, not broken. Text made up only of line
// feeds gives no chunk even when it would fit.
TEST(SplitByLines, CutsAtLineFeeds) {
    struct Case {
        const char* name;
        std::string text;
        size_t limit;
        Views want;
    };
    static const std::string kLong(12, 'z');  // outlives the views of it
    const std::vector<Case> cases = {
        {"fits", "ab\ncd", 5, {"ab\ncd"}},
        {"cut drops the line feed", "ab\ncd", 4, {"ab", "cd"}},
        {"exact fit", "aa\nbb\ncc", 5, {"aa\nbb", "cc"}},
        {"long line alone", "a\nxxxxxxxx\nb", 3, {"a", "xxxxxxxx", "b"}},
        {"empty lines after a cut dropped", "aaa\n\n\nb", 3, {"aaa", "b"}},
        {"empty lines inside kept", "a\n\nb", 10, {"a\n\nb"}},
        {"trailing line feed", "ab\n", 10, {"ab\n"}},
        {"trailing line feed at the cut", "abc\n", 3, {"abc"}},
        {"empty text", "", 3, {}},
        {"only line feeds", "\n\n", 3, {}},
        {"no line feed, over the limit", kLong, 5, {kLong}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitByLines(c.text, c.limit), c.want);
    }
}

// The Unicode spaces here take two or three bytes in UTF-8, so trimming has to work on whole
// characters, at both ends.
TEST(TrimSpace, UnicodeWhiteSpace) {
    EXPECT_EQ(text::trimSpace(" \t\n\r\v\fx y\n"), "x y");
    EXPECT_EQ(text::trimSpace("\u3000\u00a0\u2028x\u2003\u0085"), "x");
    EXPECT_EQ(text::trimSpace("\u200bx"), "\u200bx");  // zero-width space is not white space
    // A byte that is not valid UTF-8 counts as text: trimming stops at it and keeps it.
    EXPECT_EQ(text::trimSpace("  \xff "), "\xff");
    EXPECT_EQ(text::trimSpace(" \n "), "");
    EXPECT_EQ(text::trimSpace("中文"), "中文");
}

TEST(ReadAndMergeFiles, TrimsJoinsAndWarns) {
    TempDir d;
    std::string a = d.write("a.md", "\n  first\n\n");
    std::string blank = d.write("blank.md", " \n\t ");
    std::string b = d.write("b.md", "second");
    std::string missing = d.join("missing.md");
    MergedText merged;
    std::string log = captureStderr([&] { merged = readAndMergeFiles({a, blank, missing, b}); });
    // The blank file adds neither text nor a separator, and the missing one costs only a warning,
    // so a single separator joins the two remaining texts.
    EXPECT_EQ(merged.chunks, Views{"first\n\n---\n\nsecond"});
    EXPECT_EQ(log, "[Warning] 读取文件 " + missing + " 失败: open " + missing + ": no such file or directory\n");

    // A merge that finds no text still returns one chunk, an empty one, whereas splitByLines
    // returns none for empty text. Whether there is anything to upload therefore can't be told
    // from the number of chunks.
    EXPECT_EQ(readAndMergeFiles({blank}).chunks, Views{""});
}

TEST(ReadAndMergeFiles, ChunksOnlyAboveTenMegabytes) {
    // Lines of 1023 bytes + line feed: 10,485,760 bytes exactly.
    std::string line(1023, 'a');
    std::string exact;
    for (int i = 0; i < 10240; ++i) exact += line + "\n";
    exact.back() = 'b';  // no trailing white space to trim
    ASSERT_EQ(exact.size(), kChunkThreshold);
    TempDir d;
    Views chunks;
    // Only the views are kept here. The record owning their text is gone after this statement, so
    // the checks below read the count and the size but not the bytes.
    std::string log = captureStderr([&] { chunks = readAndMergeFiles({d.write("exact.md", exact)}).chunks; });
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].size(), kChunkThreshold);
    EXPECT_EQ(log, "");

    // One byte over the threshold turns chunking on. With chunks of 5 MiB (5,242,880 bytes), the
    // first takes 5120 lines, 5,242,879 bytes without the last feed. The final line is now 1025
    // bytes long, so adding it to the 5119 lines before it would make 5,242,881, one too many, and
    // it becomes a third chunk.
    std::string over = exact + "c";
    MergedText merged;
    // The whole record is kept this time, because the bytes of the chunks are compared at the end
    // and the views need their text alive.
    log = captureStderr([&] { merged = readAndMergeFiles({d.write("over.md", over)}); });
    chunks = merged.chunks;
    EXPECT_EQ(log, "[migrate] 合并内容超过 10MB（10485761 bytes），按 5MB 分块上传\n");
    ASSERT_EQ(chunks.size(), 3u);
    size_t total = 0;
    for (const auto& c : chunks) {
        EXPECT_LE(c.size(), kMaxChunkSize);
        // The extra one stands for the line feed dropped at a cut. Three chunks have only two
        // cuts, hence the `total - 1` below.
        total += c.size() + 1;
    }
    EXPECT_EQ(total - 1, over.size());  // nothing lost but the cut line feeds
    EXPECT_EQ(std::string(chunks[0]) + "\n" + std::string(chunks[1]) + "\n" + std::string(chunks[2]), over);
}

// Only the first result counts, and member names match whatever their case. A missing id, a wrong
// type or a body that isn't JSON gives an empty string rather than an error, so an odd answer
// can't turn an accepted upload into a failure.
TEST(ExtractEventID, FirstResult) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"results":[{"event_id":"ev-1"},{"event_id":"ev-2"}]})", "ev-1"},
        {R"({"RESULTS":[{"Event_ID":"ev-3"}]})", "ev-3"},
        {R"({"results":[]})", ""},
        {R"({"results":[{"id":"x"}]})", ""},
        {R"({"results":"x"})", ""},
        {R"({"results":[{"event_id":5}]})", ""},
        // Numbers of members no field names are not converted.
        {R"({"results":[{"event_id":"ev-4","score":1e400}],"usage":-1e999})", "ev-4"},
        {R"([1])", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(extractEventID(body), want) << body;
}

// Trailing slashes are stripped, however many, before the path is added. A scheme is kept as
// given, and none is added where it is missing.
TEST(Mem0Request, URLKeepsTheSchemeAndBodyIsSorted) {
    EXPECT_EQ(mem0MemoriesURL("https://mem0.example/"), "https://mem0.example/v1/memories/");
    EXPECT_EQ(mem0MemoriesURL("https://mem0.example//"), "https://mem0.example/v1/memories/");
    EXPECT_EQ(mem0MemoriesURL("http://127.0.0.1:8080"), "http://127.0.0.1:8080/v1/memories/");
    EXPECT_EQ(mem0MemoriesURL("mem0.example"), "mem0.example/v1/memories/");
    EXPECT_EQ(mem0RequestBody("a\"<b>", "x & y\u2028\n"),
              R"({"agent_id":"a\"\u003cb\u003e","async_mode":true,"infer":true,"messages":[{"content":"x \u0026 y\u2028\n","role":"user"}],"user_id":"default"})");
    // The body matches what a JSON writer produces for the same dictionary.
    nlohmann::json parsed = nlohmann::json::parse(mem0RequestBody("main", "hello"));
    EXPECT_EQ(parsed["messages"][0]["content"], "hello");
}

// A Mem0 stand-in answering each call from a script of (status, body).
class Mem0Server : public ::testing::Test {
protected:
    // Gives tests that set no script of their own an accepting answer with the id "ev". A later
    // call of script() registers the same method and path again, and the newest registration is
    // the one that answers.
    void SetUp() override { script({{200, R"({"results":[{"event_id":"ev"}]})"}}); }
    // Steps are written as (status, body), while Answer::json takes the body first. Calls beyond
    // the last step get that step's answer again, so an unexpected extra attempt shows up in the
    // request count rather than as a missing answer.
    void script(const std::vector<std::pair<int, std::string>>& steps) {
        std::vector<Answer> answers;
        for (const auto& [status, body] : steps) answers.push_back(Answer::json(body, status));
        server.on("POST", "/v1/memories/", inTurn(std::move(answers)));
    }
    FakePlatform server;
};

TEST_F(Mem0Server, SuccessSendsTheWireFormat) {
    script({{201, R"({"results":[{"event_id":"ev-9","memory":"m"}]})"}});
    // The slash added to the base URL must not be doubled in the path checked below.
    auto out = uploadMemory(server.url() + "/", "key-1", "main", "hello <world>", false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, "ev-9");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/v1/memories/");
    EXPECT_EQ(seen[0].header("authorization"), "Token key-1");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    EXPECT_EQ(seen[0].body, mem0RequestBody("main", "hello <world>"));
}

// An accepted upload may come back without an id. Callers have to tell success from failure by the
// result itself, not by whether the id is empty.
TEST_F(Mem0Server, EmptyResultsIsStillSuccess) {
    script({{201, R"({"results":[]})"}});
    auto out = uploadMemory(server.url(), "k", "main", "x", false);
    EXPECT_TRUE(out);
    EXPECT_EQ(*out, "");
}

TEST_F(Mem0Server, ClientErrorIsNotRetried) {
    script({{404, "no such route"}});
    auto out = uploadMemory(server.url(), "k", "main", "x", false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Mem0 API 客户端错误 HTTP 404: no such route");
    // The script would have answered 404 again, so a count of one shows that no second attempt was
    // made.
    EXPECT_EQ(server.count(), 1u);
}

TEST_F(Mem0Server, TooManyRequestsWaitsOneThenTwoUnits) {
    script({{429, "slow 1"}, {429, "slow 2"}, {429, "slow 3"}});
    UploadSettings settings;
    // With a unit of 100 ms the two waits between three attempts are 100 and 200 ms. The checks
    // below allow 5 ms less and set no upper bound, since a busy machine can only stretch the
    // gaps.
    settings.tooManyRequestsWait = std::chrono::milliseconds(100);
    auto out = uploadMemory(server.url(), "k", "main", "x", false, settings);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "重试 3 次后仍失败: Mem0 API 返回 HTTP 429: slow 3");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    using std::chrono::milliseconds;
    EXPECT_GE(seen[1].at - seen[0].at, milliseconds(95));
    EXPECT_GE(seen[2].at - seen[1].at, milliseconds(195));
}

TEST_F(Mem0Server, ServerErrorsRetryAtOnce) {
    // Each answer has its own body, so the error text shows which attempt it reports: the last
    // one.
    script({{503, "down 1"}, {503, "down 2"}, {503, "down 3"}});
    auto out = uploadMemory(server.url(), "k", "main", "x", false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "重试 3 次后仍失败: Mem0 API 返回 HTTP 503: down 3");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    // No back-off after 5xx: far less than the one-second wait a 429 gets.
    EXPECT_LT(seen[2].at - seen[0].at, std::chrono::milliseconds(900));
}

TEST(Upload, AnswerCutOffMidBodyKeepsWhatArrived) {
    FakePlatform cut;
    // Declares 100 bytes, sends 7, then drops the connection.
    cut.on("POST", "/v1/memories/",
           Answer::rawBytes("HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n"
                            "partial"));
    // Starts out as a failure with its own text, so the checks below can't pass unless the upload
    // has replaced it.
    Result<std::string> out = Error("not sent");
    const std::string log = captureStderr([&] { out = uploadMemory(cut.url(), "k", "main", "x", true); });
    ASSERT_FALSE(out);
    // The status line arrived before the connection dropped, so the attempt is reported as an HTTP
    // 503 with the partial body, not as a failed request.
    EXPECT_EQ(out.error().text(), "重试 3 次后仍失败: Mem0 API 返回 HTTP 503: partial");
    EXPECT_NE(log.find("[Debug] Response 503: partial\n"), std::string::npos) << log;
}

TEST_F(Mem0Server, RecoversAfterAFailedAttempt) {
    // Both kinds of failure draw on the same three attempts: the 500 and the 429 use up two, and
    // the third succeeds.
    script({{500, "x"}, {429, "y"}, {200, R"({"results":[{"event_id":"late"}]})"}});
    UploadSettings settings;
    settings.tooManyRequestsWait = std::chrono::milliseconds(50);
    auto out = uploadMemory(server.url(), "k", "main", "x", false, settings);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, "late");
    EXPECT_EQ(server.count(), 3u);
}

TEST_F(Mem0Server, DebugLogsEveryAttemptAndAnswer) {
    script({{502, "bad gateway"}, {200, R"({"results":[{"event_id":"e"}]})"}});
    std::string url = server.url() + "/v1/memories/";
    std::string log = captureStderr([&] { (void)uploadMemory(server.url(), "k", "agent-7", "x", true); });
    // Comparing the entire log, not parts of it, also shows that the request's headers, and with
    // them the key, are not printed.
    EXPECT_EQ(log, "[Debug] POST " + url + " (agent=agent-7, attempt=1/3)\n[Debug] Response 502: bad gateway\n" +
                       "[Debug] POST " + url + " (agent=agent-7, attempt=2/3)\n" +
                       R"([Debug] Response 200: {"results":[{"event_id":"e"}]})" + "\n");
}

TEST_F(Mem0Server, HttpsHostIsCalledOverTLS) {
    // The fake platform speaks plain HTTP: a request that kept its https
    // scheme fails in the TLS handshake and is never recorded.
    std::string host = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    auto out = uploadMemory(host, "secret-key", "main", "x", false);
    ASSERT_FALSE(out);
    // `rfind(prefix, 0)` can match only at position 0, which makes it a "starts with" test. The
    // rest of the text comes from the HTTP client and is left open.
    EXPECT_EQ(out.error().text().rfind("重试 3 次后仍失败: HTTP 请求失败: ", 0), 0u) << out.error().text();
    EXPECT_EQ(server.count(), 0u);
    // Failures below HTTP use up the attempts as well: three handshakes were turned away although
    // no request was recorded.
    EXPECT_EQ(server.tlsTurnedAway(), 3);
}

TEST(Upload, HostWithoutSchemeFailsEveryAttempt) {
    auto out = uploadMemory("mem0.invalid", "k", "main", "x", false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text().rfind("重试 3 次后仍失败: HTTP 请求失败: ", 0), 0u) << out.error().text();
}

TEST(Upload, TimeLimitPerAttempt) {
    FakePlatform slow;
    slow.on("POST", "/v1/memories/", Answer::held());  // until the test ends
    UploadSettings settings;
    // The limit applies to each attempt, not to the upload as a whole. Were it shared, the first
    // held answer would use it up and the platform would not see three requests.
    settings.attemptTimeout = std::chrono::milliseconds(150);
    auto out = uploadMemory(slow.url(), "k", "main", "x", false, settings);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text().rfind("重试 3 次后仍失败: HTTP 请求失败: ", 0), 0u) << out.error().text();
    // The client may give up before the platform has recorded the last
    // attempt: wait for it, with a generous bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (slow.count() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slow.count(), 3u);
}

TEST_F(Mem0Server, MigrateAllCollectsEntriesInTaskOrder) {
    // Uploads run concurrently and may arrive in any order, so the answer is chosen by the agent
    // in the body instead of by a script answered in turn.
    server.on("POST", "/v1/memories/", [](const testing::Request& r) {
        const auto agent = nlohmann::json::parse(r.body).at("agent_id").get<std::string>();
        if (agent == "bad") return Answer::json("rejected", 400);
        return Answer::json(R"({"results":[{"event_id":"ev-)" + agent + R"("}]})");
    });
    TempDir d;
    std::string big;
    std::string line(999, 'q');
    while (big.size() <= kChunkThreshold) big += line + "\n";
    // The loop stops at 10,486 lines of 1000 bytes, the first count above 10,485,760. At most 5242
    // such lines fit a 5 MiB chunk, so two chunks hold 10,484 lines, and the last two lines with
    // "end" make a third.
    big += "end";
    std::vector<AgentMemoryFiles> agents = {
        {"main", {d.write("main/MEMORY.md", "main memory"), d.write("main/memory/a.md", "  ")}},
        {"empty", {d.write("empty/MEMORY.md", "\n\n")}},
        {"bad", {d.write("bad/MEMORY.md", "bad memory")}},
        {"big", {d.write("big/MEMORY.md", big)}},
    };
    MigrationResult result;
    std::string log = captureStderr([&] { result = migrateAll(agents, server.url(), "k", false); });

    // Blank files count too: 2 + 1 + 1 + 1. The six entries below are one for the skipped agent,
    // one each for "main" and "bad", and three for the chunks of "big".
    EXPECT_EQ(result.totalFiles, 5);
    ASSERT_EQ(result.agents.size(), 6u);
    // The agent without text needs no upload, and its entry comes ahead of those of the uploads,
    // though it was second in the input. Its empty event id and error are left out of the JSON.
    EXPECT_EQ(nlohmann::json::parse(json::write(result.agents[0])),
              nlohmann::json::parse(R"({"agent_id":"empty","files_found":1})"));
    EXPECT_EQ(result.agents[1].agentId, "main");
    EXPECT_EQ(result.agents[1].filesFound, 2);
    EXPECT_EQ(result.agents[1].eventId, "ev-main");
    EXPECT_EQ(result.agents[2].agentId, "bad");
    EXPECT_EQ(result.agents[2].error, "Mem0 API 客户端错误 HTTP 400: rejected");
    EXPECT_EQ(result.agents[2].eventId, "");
    // Each chunk has an entry of its own under the same agent id; they are not folded into one.
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(result.agents[i].agentId, "big");
        EXPECT_EQ(result.agents[i].eventId, "ev-big");
    }
    // One request for "main", one for "bad", whose 400 is not retried, and three for "big".
    EXPECT_EQ(server.count(), 5u);

    std::string mainFile = d.join("main/MEMORY.md");
    EXPECT_NE(log.find("[migrate] 共发现 4 个 agent 的记忆文件\n[migrate] agent=\"main\", 文件数=2\n[migrate]   " +
                       mainFile + " (11 bytes)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[migrate] agent=\"main\" 合并后内容大小=11 bytes, chunk 数=1\n"), std::string::npos);
    EXPECT_NE(log.find("[migrate] agent=\"empty\" 所有文件内容为空，跳过\n"), std::string::npos);
    EXPECT_NE(log.find("[migrate] 开始并发上传 5 个任务\n"), std::string::npos);
    // The lines of concurrent uploads can come in any order, so each is looked for on its own.
    // Only the closing line has a fixed place, at the end.
    EXPECT_NE(log.find("[migrate] main 上传成功, event_id=ev-main\n"), std::string::npos);
    EXPECT_NE(log.find("[migrate] bad 上传失败: Mem0 API 客户端错误 HTTP 400: rejected\n"), std::string::npos);
    EXPECT_NE(log.find("[migrate] big[chunk 1/3] 上传成功, event_id=ev-big\n"), std::string::npos);
    EXPECT_NE(log.find("[migrate] big[chunk 3/3] 上传成功, event_id=ev-big\n"), std::string::npos);
    EXPECT_TRUE(endsWith(log, "[migrate] 迁移完成, 总文件数=5\n")) << log;

    // ordered_json keeps members as they were written, so the first key is really the first in the
    // output; a plain json object would sort them.
    auto j = nlohmann::ordered_json::parse(json::write(result));
    EXPECT_EQ(j.begin().key(), "agents");
    EXPECT_EQ(j["total_files"], 5);
}

// The late agent's file is a pipe that gets its text only once `ready` holds
// or `wait` has passed; says whether `ready` held by then.
bool feedLateAgent(const std::string& fifo, const std::function<bool()>& ready, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looked at before the text is written. Afterwards the late agent's own upload could make this
    // true as well.
    const bool held = ready();
    // Opening a pipe for writing blocks until a reader has it open, so this waits for migrateAll
    // to reach the file. The stream closes at the end of the statement, which gives the reader its
    // end of file. The text is written even when `ready` did not hold, or the reader would wait
    // forever.
    std::ofstream(fifo) << "late memory";
    return held;
}

TEST_F(Mem0Server, UploadsStartWhileLaterAgentsAreReadWithTheirLinesAfterTheAnnouncement) {
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug" : "plain");
        // Both passes share one server. Without this, requests left from the first pass would make
        // `count() > 0` true at once in the second.
        server.clear();
        TempDir d;
        const std::string fifo = d.join("late/MEMORY.md");
        std::filesystem::create_directories(d.join("late"));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<AgentMemoryFiles> agents = {{"early", {d.write("early/MEMORY.md", "early memory")}},
                                                {"late", {fifo}}};
        bool earlyUploadBeforeLateRead = false;
        // Feeding the pipe needs its own thread, because migrateAll blocks on reading it in this
        // one.
        std::thread feeder([&] {
            // With debug output every upload waits for the announcement, so
            // a short look is enough to see that none came early.
            earlyUploadBeforeLateRead = feedLateAgent(
                fifo, [&] { return server.count() > 0; },
                std::chrono::milliseconds(debug ? 300 : 10000));
        });
        MigrationResult result;
        std::string log = captureStderr([&] { result = migrateAll(agents, server.url(), "k", debug); });
        // The flag is a plain bool written by the feeder, so it may be read only after the join.
        feeder.join();

        EXPECT_EQ(earlyUploadBeforeLateRead, !debug);
        ASSERT_EQ(result.agents.size(), 2u);
        EXPECT_EQ(result.agents[0].eventId, "ev");
        EXPECT_EQ(result.agents[1].eventId, "ev");
        // The number of tasks is known only once the last agent has been read. The success line of
        // an upload that finished earlier must therefore be held back until this line is out.
        const size_t announced = log.find("[migrate] 开始并发上传 2 个任务\n");
        ASSERT_NE(announced, std::string::npos) << log;
        EXPECT_GT(log.find("[migrate] early 上传成功, event_id=ev\n"), announced) << log;
        const size_t firstPost = log.find("[Debug] POST ");
        if (debug) {
            EXPECT_TRUE(firstPost != std::string::npos && firstPost > announced) << log;
        } else {
            EXPECT_EQ(firstPost, std::string::npos) << log;
        }
    }
}

TEST(MigrateAll, NothingToUpload) {
    TempDir d;
    std::vector<AgentMemoryFiles> agents = {{"a", {d.write("a.md", " "), d.join("gone.md")}}};
    MigrationResult result;
    std::string log = captureStderr([&] { result = migrateAll(agents, "http://127.0.0.1:1", "k", false); });
    // The agent still gets an entry, and the missing file counts towards the total and is listed
    // with 0 bytes.
    ASSERT_EQ(result.agents.size(), 1u);
    EXPECT_EQ(result.totalFiles, 2);
    EXPECT_TRUE(endsWith(log, "[migrate] 无需上传\n")) << log;
    EXPECT_NE(log.find("[migrate]   " + d.join("gone.md") + " (0 bytes)\n"), std::string::npos);
}

}  // namespace
}  // namespace pindra::memory
