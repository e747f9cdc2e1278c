// Reading an agent's files straight into its merge buffer: sizes measured
// before the read only size the buffer, so files that grew, shrank or cannot
// be read since give the same text as a plain read would; chunks are views
// into that text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "memory/migrate.h"
#include "testlib/stderr_capture.h"
#include "testlib/tempdir.h"
#include "fs/fs.h"

namespace pindra::memory::merge_read_test {
namespace {

using testing::captureStderr;
using testing::TempDir;

bool within(std::string_view view, const ByteBuffer& text) {
    return view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
}

TEST(MergeRead, MeasuredSizesOnlySizeTheBuffer) {
    TempDir d;
    const std::vector<std::string> files = {
        d.write("a.md", "\u3000\n  first line\nsecond\u00a0\n"),  // Unicode white space at both ends
        d.write("blank.md", " \n\t\u2003"),
        d.write("b.md", "\n\n# title\r\n"),
        d.write("c.md", "last"),
    };
    const std::string want = "first line\nsecond\n\n---\n\n# title\n\n---\n\nlast";
    size_t actual = 0;
    for (const auto& f : files) actual += fs::readFile(f)->size();
    const size_t separators = 3 * kFileSeparator.size();

    struct Case {
        const char* name;
        size_t expected;  // what the status queries said
    };
    for (const Case& c : {Case{"sizes unchanged", actual}, Case{"files grew since", 0}, Case{"grew a little", actual - 5},
                          Case{"files shrank since", actual * 3 + 1000}}) {
        SCOPED_TRACE(c.name);
        MergedText merged;
        const std::string log = captureStderr([&] { merged = readAndMergeFiles(files, c.expected); });
        EXPECT_EQ(log, "");
        ASSERT_TRUE(merged.text);
        EXPECT_EQ(merged.text->view(), want);
        ASSERT_EQ(merged.chunks.size(), 1u);
        EXPECT_EQ(merged.chunks[0], want);
        EXPECT_TRUE(within(merged.chunks[0], *merged.text));
        if (c.expected == actual) {
            // Read in place: the buffer never had to grow past what was reserved.
            EXPECT_LE(merged.text->capacity(), actual + separators + 1);
        }
    }
}

TEST(MergeRead, UnreadableFilesAreWarnedAboutAndLeftOut) {
    TempDir d;
    const std::string missing = d.join("missing.md");
    const std::string dir = d.join("dir.md");
    ::mkdir(dir.c_str(), 0755);
    const std::string a = d.write("a.md", " alpha ");
    const std::string b = d.write("b.md", "beta");
    struct Case {
        std::vector<std::string> paths;
        std::string want;
        std::string log;
    };
    const std::string missingLine = "[Warning] 读取文件 " + missing + " 失败: open " + missing + ": no such file or directory\n";
    const std::string dirLine = "[Warning] 读取文件 " + dir + " 失败: read " + dir + ": is a directory\n";
    const std::vector<Case> cases = {
        {{missing, a, dir, b}, "alpha\n\n---\n\nbeta", missingLine + dirLine},
        {{a, missing, b, dir}, "alpha\n\n---\n\nbeta", missingLine + dirLine},
        {{dir, missing}, "", dirLine + missingLine},
    };
    for (const auto& c : cases) {
        MergedText merged;
        // A directory's status gives a size of its own: it only sizes the buffer.
        const std::string log = captureStderr([&] { merged = readAndMergeFiles(c.paths, 4096); });
        EXPECT_EQ(merged.text->view(), c.want);
        EXPECT_EQ(log, c.log);
    }
}

TEST(MergeRead, FileWrittenWhileItIsReadIsReadToItsEnd) {
    // A pipe has no size when it is opened: everything arrives while the
    // buffer grows.
    TempDir d;
    const std::string fifo = d.join("notes.md");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string payload;
    // Large enough for the buffer to move from the heap to a mapping of its own.
    for (int i = 0; payload.size() < 1536 * 1024; ++i) payload += "line " + std::to_string(i) + "\n";
    std::thread writer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        for (size_t off = 0; off < payload.size();) {
            ssize_t n = ::write(fd, payload.data() + off, std::min<size_t>(payload.size() - off, 7000));
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    const std::string head = d.write("MEMORY.md", "head");
    MergedText merged = readAndMergeFiles({head, fifo}, 4);
    writer.join();
    payload.pop_back();  // the trailing line feed is trimmed
    EXPECT_TRUE(merged.text->view() == "head\n\n---\n\n" + payload) << merged.text->size() << " bytes";
}

TEST(MergeRead, AppendFileKeepsWhatWasThere) {
    TempDir d;
    ByteBuffer out;
    out.append("kept|");
    ASSERT_TRUE(fs::appendFile(d.write("x", "data"), out).ok());
    EXPECT_EQ(out.view(), "kept|data");
    ASSERT_TRUE(fs::appendFile(d.write("empty", ""), out).ok());
    EXPECT_EQ(out.view(), "kept|data");
    Result<> err = fs::appendFile(d.join("nope"), out);
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.error().text(), "open " + d.join("nope") + ": no such file or directory");
    EXPECT_EQ(out.view(), "kept|data") << "a failed read leaves the text as it was";
    err = fs::appendFile(d.path(), out);
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.error().text(), "read " + d.path() + ": is a directory");
    EXPECT_EQ(out.view(), "kept|data");
    // readFile reads the same way.
    EXPECT_EQ(*fs::readFile(d.join("x")), "data");
    EXPECT_EQ(fs::readFile(d.path()).error().text(), "read " + d.path() + ": is a directory");
}

TEST(MergeRead, ChunksAreViewsThatSurviveMovingTheRecord) {
    TempDir d;
    std::string big;
    const std::string line(1023, 'm');
    while (big.size() <= kChunkThreshold) big += line + "\n";
    big += "end";
    MergedText merged;
    captureStderr([&] { merged = readAndMergeFiles({d.write("big.md", big), d.write("small.md", "x")}); });
    const MergedText moved = std::move(merged);
    ASSERT_EQ(moved.chunks.size(), 3u);
    std::string joined;
    for (std::string_view c : moved.chunks) {
        EXPECT_TRUE(within(c, *moved.text));
        EXPECT_LE(c.size(), kMaxChunkSize);
        joined += std::string(c) + "\n";
    }
    joined.pop_back();
    EXPECT_TRUE(joined == big + "\n\n---\n\nx");

    // A short text in a record that is copied around stays valid too.
    MergedText small = readAndMergeFiles({d.write("tiny.md", "hi")});
    std::vector<MergedText> kept;
    kept.push_back(std::move(small));
    kept.resize(10);
    EXPECT_EQ(kept[0].chunks[0], "hi");
    EXPECT_TRUE(within(kept[0].chunks[0], *kept[0].text));
}

}  // namespace
}  // namespace pindra::memory::merge_read_test
