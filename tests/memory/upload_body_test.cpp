// Upload bodies escaped while they are sent: the bytes on the wire are the
// whole body's, however the transport's buffers cut them, and every attempt
// sends all of them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "json/escape.h"
#include "memory/migrate.h"

namespace pindra::memory::upload_body_test {
namespace {

using testing::Answer;

// Everything a reader writes when handed buffers of `room` bytes.
std::string drain(const httpclient::BodyReader& reader, size_t room) {
    std::string out;
    std::string buf(room, '\0');
    for (size_t n; (n = reader(buf.data(), room)) > 0;) {
        EXPECT_LE(n, room);
        out.append(buf.data(), n);
    }
    return out;
}

// Texts whose escaped form differs from the text, or whose characters span
// several bytes, in every position a buffer can end at.
struct Tricky {
    const char* name;
    std::string text;
    std::string escaped;  // inside the quotes
};
const std::vector<Tricky>& trickyTexts() {
    static const std::vector<Tricky> cases = {
        {"plain", "memory notes", "memory notes"},
        {"named escapes", "a\"b\\c\n\r\t\b\f", R"(a\"b\\c\n\r\t\b\f)"},
        {"control characters", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'), R"(\u0001\u001f)" "\x7f" R"(\u0000)"},
        {"html characters", "<a href='x'>&amp;</a>", R"(\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e)"},
        {"line and paragraph separators", "x\u2028y\u2029", R"(x\u2028y\u2029)"},
        {"multi-byte characters", "项目 ✓ 😀 é", "项目 ✓ 😀 é"},
        {"invalid UTF-8", "a\xff" "b\xe4\xb8" "c\xc0\xaf\xed\xa0\x80", R"(a\ufffdb\ufffd\ufffdc\ufffd\ufffd\ufffd\ufffd\ufffd)"},
        {"truncated character at the end", "ok\xe9\xa1", R"(ok\ufffd\ufffd)"},
        {"escapes back to back", "<<>>&&\"\"\\\\", R"(\u003c\u003c\u003e\u003e\u0026\u0026\"\"\\\\)"},
        {"empty", "", ""},
    };
    return cases;
}

// Both writers: the one that looks at every character, and the one that is
// handed the text's shape and passes characters beyond ASCII through where
// the shape says they are written as they are.
json::EscapeWriter writerFor(const std::string& text, bool withShape) {
    return withShape ? json::EscapeWriter(text, json::shapeOf(text)) : json::EscapeWriter(text);
}

TEST(EscapeWriter, AnyBufferSizeGivesTheQuotedText) {
    for (const auto& c : trickyTexts()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(json::quote(c.text), "\"" + c.escaped + "\"");
        for (bool withShape : {false, true}) {
            for (size_t room : {1, 2, 3, 4, 5, 6, 7, 11, 4096}) {
                json::EscapeWriter writer = writerFor(c.text, withShape);
                EXPECT_EQ(drain([&](char* dst, size_t n) { return writer.write(dst, n); }, room), c.escaped)
                    << "room " << room << (withShape ? ", with the shape" : "");
                char spare[8];
                EXPECT_EQ(writer.write(spare, sizeof spare), 0u) << "nothing after the end";
            }
        }
    }
}

TEST(EscapeWriter, MixedTextMatchesTheWholeStringWriter) {
    // Long plain runs, clusters of escapes and characters of every length,
    // in a fixed pseudo-random order, so that buffer ends fall everywhere.
    // Without the invalid pieces and the separator the shaped writer takes
    // its fast path.
    const std::vector<std::string> valid = {"plain words ", "<", "\"", "\\", "\n", "\x01", "&&", "\b\f\r\x0b\x1f\x7f",
                                            "项目", "😀", "é", std::string(40, 'a')};
    std::vector<std::string> any = valid;  // and the pieces that change beyond ASCII
    for (const char* odd : {"\u2028", "\xff", "\xe4\xb8"}) any.push_back(odd);
    const std::vector<std::string>* both[] = {&valid, &any};
    for (const auto* pieces : both) {
        std::string text;
        uint32_t state = 7;
        while (text.size() < 20000) {
            state = state * 1103515245u + 12345u;
            text += (*pieces)[(state >> 16) % pieces->size()];
        }
        const std::string quoted = json::quote(text);
        const json::StringShape shape = json::shapeOf(text);
        ASSERT_EQ(shape.quotedSize, quoted.size());
        EXPECT_EQ(shape.asIsBeyondAscii, pieces == &valid);
        const std::string want = quoted.substr(1, quoted.size() - 2);
        for (bool withShape : {false, true}) {
            for (size_t room : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 20, 63, 64, 1000, 65536}) {
                json::EscapeWriter writer = writerFor(text, withShape);
                EXPECT_TRUE(drain([&](char* dst, size_t n) { return writer.write(dst, n); }, room) == want)
                    << "room " << room << (withShape ? ", with the shape" : "");
            }
        }
    }
}

TEST(StreamedBody, SameBytesAsTheWholeBody) {
    std::string mixed;
    for (const auto& c : trickyTexts()) mixed += c.text + "\n";
    struct Case {
        std::string agent;
        std::string content;
    };
    std::vector<Case> cases = {{"main", "hello <world>"}, {"a\"<b>\u2028\xff", "x"}, {"agent-7", ""}, {"项目", mixed}};
    for (const auto& c : trickyTexts()) cases.push_back({"main", c.text});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent + " / " + c.content);
        const std::string whole = mem0RequestBody(c.agent, c.content);
        auto parsed = nlohmann::json::parse(whole, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded());
        if (json::quote(c.content + c.agent).find("\\ufffd") == std::string::npos) {  // valid UTF-8
            EXPECT_EQ(parsed["messages"][0]["content"], c.content);
            EXPECT_EQ(parsed["agent_id"], c.agent);
        }
        httpclient::RequestBody streamed = mem0StreamedBody(c.agent, c.content);
        EXPECT_TRUE(streamed.streamed());
        EXPECT_FALSE(streamed.buffer) << "never shown by the debug printer";
        EXPECT_EQ(streamed.size(), whole.size());
        for (size_t room : {1, 2, 3, 5, 7, 13, 64, 16384}) {
            EXPECT_EQ(drain(streamed.open(), room), whole) << "room " << room;
        }
    }
}

TEST(StreamedBody, EachReaderStartsAtTheFirstByte) {
    const std::string content(1000, '<');
    httpclient::RequestBody streamed = mem0StreamedBody("main", content);
    httpclient::BodyReader first = streamed.open();
    char buf[100];
    ASSERT_EQ(first(buf, sizeof buf), sizeof buf);
    // A second transfer (a retry) while the first is half done.
    EXPECT_EQ(drain(streamed.open(), 77), mem0RequestBody("main", content));
    EXPECT_EQ(std::string(buf, sizeof buf) + drain(first, 4096), mem0RequestBody("main", content));
}

TEST(StreamedBody, EveryAttemptSendsTheWholeBodyWithItsLength) {
    // Escapes, multi-byte characters and invalid bytes throughout, over many
    // of the transport's buffers.
    std::string content;
    for (int i = 0; content.size() < 600 * 1024; ++i) {
        content += "- 项目 <note id=\"" + std::to_string(i) + "\"> & \\path\t\u2028\xff\n";
    }
    testing::FakePlatform server;
    server.on("POST", "/v1/memories/",
              memtest::inTurn({Answer::json("try again", 500), Answer::json("try again", 501),
                               Answer::json(R"({"results":[{"event_id":"ev-3"}]})")}));
    Result<std::string> out = uploadMemory(server.url(), "k", "big", content, false);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, "ev-3");
    const std::string want = mem0RequestBody("big", content);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) {
        EXPECT_TRUE(s.body == want) << s.body.size() << " bytes of " << want.size();
        EXPECT_EQ(s.header("content-length"), std::to_string(want.size()));
        EXPECT_TRUE(s.namesLike("transfer-encoding").empty());
        EXPECT_EQ(s.header("content-type"), "application/json");
    }
}

}  // namespace
}  // namespace pindra::memory::upload_body_test
