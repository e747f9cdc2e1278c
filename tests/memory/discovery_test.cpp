/*
 * Checks the search for agents' markdown memory files under a root directory, and the marker file
 * written under a home directory. scanAgentDir lists one agent's files; scanMemoryFiles applies
 * such a search to workspace, then agents/, then workspace-*, and the first place that yields
 * files for an id keeps it. The tests build real trees in temporary directories and compare exact
 * paths and log text, so order matters throughout. The time stamp used by the marker is tested
 * separately under several time zones, which are state of the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "memory/discovery.h"
#include "memory/marker.h"
#include "memory/paths.h"
#include "testlib/scoped_env.h"
#include "testlib/stderr_capture.h"
#include "testlib/tempdir.h"

namespace pindra::memory {
namespace {

using testing::captureStderr;
using testing::ScopedEnv;
using testing::TempDir;

// Cleaning works on the text alone. In /a/./b/../c the dot drops out and b is cancelled by the
// "..", leaving /a/c. A ".." above the root vanishes, but at the start of a relative path it has
// to stay.
TEST(Paths, JoinAndClean) {
    const std::vector<std::pair<std::string, std::string>> clean = {
        {"", "."}, {"/", "/"}, {"a//b/", "a/b"}, {"/a/./b/../c", "/a/c"}, {"../../x", "../../x"}, {"/../x", "/x"},
        {"a/..", "."},
    };
    for (const auto& [in, want] : clean) EXPECT_EQ(cleanPath(in), want) << in;
    EXPECT_EQ(joinPath({"/ws/", "agent"}), "/ws/agent");
    EXPECT_EQ(joinPath({"", "agent"}), "agent");
    // Empty parts are skipped, and with nothing left the result is "", unlike cleanPath, which
    // turns "" into ".".
    EXPECT_EQ(joinPath({"", ""}), "");
}

TEST(ScanAgentDir, MemoryMdFirstThenMatchesInByteOrder) {
    TempDir d;
    d.write("MEMORY.md", "m");
    d.write("memory/b.md", "b");
    d.write("memory/a.md", "a");
    d.write("memory/B.md", "B");
    d.write("memory/.hidden.md", "h");
    d.write("memory/notes.txt", "n");
    d.write("memory/upper.MD", "u");
    d.write("memory/dir.md/inner", "x");  // a directory named like a match counts too
    auto files = scanAgentDir(d.path());
    const std::string m = d.path() + "/memory/";
    // MEMORY.md leads whatever its name would sort as. The rest follow by byte value: '.' is 0x2E,
    // 'B' 0x42, 'a' 0x61. The suffix is case-sensitive, so upper.MD is left out, while hidden
    // files count.
    EXPECT_EQ(files, (std::vector<std::string>{d.path() + "/MEMORY.md", m + ".hidden.md", m + "B.md", m + "a.md",
                                               m + "b.md", m + "dir.md"}));

    TempDir onlyTxt;
    onlyTxt.write("memory/notes.txt", "n");
    EXPECT_TRUE(scanAgentDir(onlyTxt.path()).empty());
}

TEST(ScanMemoryFiles, OrderPrecedenceAndLog) {
    TempDir r;
    r.write("workspace/MEMORY.md", "main");
    r.write("workspace/memory/a.md", "a");
    r.write("workspace/memory/b.md", "b");
    r.write("agents/main/MEMORY.md", "never scanned");
    r.write("agents/zeta/memory/z.md", "z");
    r.write("agents/x/MEMORY.md", "x from agents");
    // An agent without markdown files is dropped altogether, not listed with an empty set.
    r.write("agents/empty/memory/notes.txt", "not markdown");
    r.write("agents/plainfile", "not a dir");
    // x has already been found under agents/, so this file must not be added to it or replace it.
    r.write("workspace-x/MEMORY.md", "x from workspace");
    r.write("workspace-y/memory/y.md", "y");
    r.write("workspace-main/MEMORY.md", "main is taken");
    // Nothing follows the dash, so there is no id to file this under.
    r.write("workspace-/MEMORY.md", "no id");
    r.write("workspace-file", "plain file");
    // A symlinked agent directory does not count.
    TempDir elsewhere;
    elsewhere.write("MEMORY.md", "linked");
    // The link's target does hold a MEMORY.md, so following the link would produce a fifth agent
    // and fail the count.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), r.join("agents/linked").c_str()), 0);

    std::vector<AgentMemoryFiles> got;
    std::string log = captureStderr([&] { got = scanMemoryFiles(r.path()); });
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].agentId, "main");
    EXPECT_EQ(got[0].files, (std::vector<std::string>{r.join("workspace/MEMORY.md"), r.join("workspace/memory/a.md"),
                                                      r.join("workspace/memory/b.md")}));
    EXPECT_EQ(got[1].agentId, "x");
    EXPECT_EQ(got[1].files, std::vector<std::string>{r.join("agents/x/MEMORY.md")});
    EXPECT_EQ(got[2].agentId, "zeta");
    // y comes after zeta although it sorts before it: names are ordered within agents/ and within
    // workspace-*, and the two groups are not merged.
    EXPECT_EQ(got[3].agentId, "y");
    EXPECT_EQ(got[3].files, std::vector<std::string>{r.join("workspace-y/memory/y.md")});
    EXPECT_EQ(log, "[migrate] main agent 扫描路径: " + r.join("workspace") +
                       "\n"
                       "[migrate] 发现 agent: main (3 个文件)\n"
                       "[migrate] 发现 agent: x (1 个文件, 来源: agents/)\n"
                       "[migrate] 发现 agent: zeta (1 个文件, 来源: agents/)\n"
                       "[migrate] 发现 agent: y (1 个文件, 来源: workspace-*)\n"
                       "[migrate] 扫描完成, 共 4 个 agent: [main x zeta y]\n");
}

TEST(ScanMemoryFiles, WorkspaceMainStandsInAndNothingFound) {
    TempDir r;
    r.write("workspace/memory/notes.txt", "no markdown");
    r.write("workspace-main/MEMORY.md", "main");
    // The workspace directory exists but has no markdown, so it does not claim the id main, and
    // workspace-main can supply it.
    auto got = scanMemoryFiles(r.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].agentId, "main");
    EXPECT_EQ(got[0].files, std::vector<std::string>{r.join("workspace-main/MEMORY.md")});

    TempDir empty;
    std::vector<AgentMemoryFiles> none;
    // A missing root is no error, just an empty result. The trailing slash is cleaned away before
    // the path is logged.
    std::string log = captureStderr([&] { none = scanMemoryFiles(empty.join("missing-root/")); });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(log, "[migrate] main agent 扫描路径: " + empty.join("missing-root/workspace") +
                       "\n[migrate] 扫描完成, 共 0 个 agent: []\n");
}

TEST(ScanMemoryFiles, UnreadableDirectoriesCountAsEmpty) {
    // Root can list a directory whatever its mode, so agent b would be found and the test would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    TempDir r;
    r.write("agents/a/MEMORY.md", "a");
    r.write("agents/b/memory/b.md", "b");
    ASSERT_EQ(::chmod(r.join("agents/b/memory").c_str(), 0), 0);
    // The mode is put back straight after the scan and before the assertions, so that a failing
    // one cannot leave behind a directory that is hard to remove.
    auto got = scanMemoryFiles(r.path());
    ::chmod(r.join("agents/b/memory").c_str(), 0755);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].agentId, "a");
}

TEST(Marker, WriteThenExists) {
    TempDir home;
    EXPECT_FALSE(markerExists(home.path()));
    ASSERT_TRUE(writeMarker(home.path()).ok());
    EXPECT_TRUE(markerExists(home.path()));
    std::string content = testing::readFile(home.join(".openclaw/.mem0-migrated"));
    // The content is one time stamp and a newline. The zone may be Z or an offset, depending on
    // the machine.
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)\n)"))) << content;
    struct stat st {};
    ASSERT_EQ(::stat(home.join(".openclaw").c_str(), &st), 0);
    // Group and other write bits are masked out on both sides, so 0775 and 0755 both compare as
    // 0755.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
    // Writing again replaces the content.
    ASSERT_TRUE(writeMarker(home.path()).ok());
    // An equal size shows that the file was replaced; appending would have doubled it.
    EXPECT_EQ(testing::readFile(home.join(".openclaw/.mem0-migrated")).size(), content.size());
}

TEST(Marker, ExistsForAnyKindOfEntry) {
    TempDir a;
    a.write(".openclaw/.mem0-migrated", "");
    EXPECT_TRUE(markerExists(a.path()));
    TempDir b;
    // Creating a file inside makes the marker path itself a directory. Existence alone counts, and
    // the content is not looked at.
    b.write(".openclaw/.mem0-migrated/inside", "");
    EXPECT_TRUE(markerExists(b.path()));
}

TEST(Marker, DirectoryBlockedByAFile) {
    TempDir home;
    home.write(".openclaw", "a plain file");
    auto err = writeMarker(home.path());
    ASSERT_TRUE(err.failed());
    // A bare mkdir(2) on an existing file reports EEXIST, so passing that error straight on would
    // not give the text expected here.
    EXPECT_EQ(err.error().text(), "创建 marker 目录失败: mkdir " + home.join(".openclaw") + ": not a directory");
}

TEST(Marker, TimeStampZones) {
    const std::time_t t = 1797332645;  // 2026-12-15T11:04:05Z
    {
        // Setting TZ is not enough: tzset makes the C library read it again, so it follows each
        // change, including the return to the old value at the end.
        ScopedEnv tz("TZ", "UTC");
        ::tzset();
        // A zero offset is written as Z, not as +00:00.
        EXPECT_EQ(formatRFC3339Local(t), "2026-12-15T11:04:05Z");
    }
    {
        ScopedEnv tz("TZ", "Asia/Shanghai");
        ::tzset();
        EXPECT_EQ(formatRFC3339Local(t), "2026-12-15T19:04:05+08:00");
    }
    {
        ScopedEnv tz("TZ", "America/St_Johns");
        ::tzset();
        // The offset is -12600 seconds, so 11:04 becomes 07:34. The sign must be split off before
        // dividing into 3 hours and 30 minutes, or the minutes would come out negative too.
        EXPECT_EQ(formatRFC3339Local(t), "2026-12-15T07:34:05-03:30");
    }
    ::tzset();
}

}  // namespace
}  // namespace pindra::memory
