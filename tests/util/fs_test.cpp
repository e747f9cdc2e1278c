/*
 * Runs the file helpers against real files in a temporary directory, and the log writers against a
 * pipe put in place of standard error. Error texts are compared whole, since they follow one
 * pattern: operation, path, then the system's reason in lower case. Tests with a directory make
 * their own, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "testlib/tempdir.h"
#include "fs/fs.h"
#include "log/log.h"

namespace pindra::fs {
namespace {

using testing::TempDir;

TEST(ReadFile, ReturnsWholeContent) {
    TempDir dir;
    std::string big(200000, 'x');
    // A zero byte in the middle shows that the length comes from the file: handling the content as
    // a C string would stop after 123456 of the 200000 bytes.
    big[123456] = '\0';
    auto path = dir.write("f", big);
    auto r = readFile(path);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, big);
}

TEST(ReadFile, ErrorTexts) {
    TempDir dir;
    auto missing = readFile(dir.join("a/b"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "open " + dir.join("a/b") + ": no such file or directory");

    // Opening a directory works; reading it is what fails.
    auto isDir = readFile(dir.path());
    ASSERT_FALSE(isDir.ok());
    EXPECT_EQ(isDir.error().text(), "read " + dir.path() + ": is a directory");

    auto file = dir.write("plain", "x");
    auto notDir = readFile(file + "/inner");
    ASSERT_FALSE(notDir.ok());
    EXPECT_EQ(notDir.error().text(), "open " + file + "/inner: not a directory");
}

TEST(ReadFile, PermissionDenied) {
    // Permission bits do not stop root from opening the file, so the expected failure would not
    // happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads everything";
    TempDir dir;
    auto path = dir.write("secret", "x", 0000);
    auto r = readFile(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "open " + path + ": permission denied");
}

TEST(WriteFile, CreatesTruncatesAndReportsErrors) {
    TempDir dir;
    auto path = dir.join("out.txt");
    ASSERT_TRUE(writeFile(path, "long content here", 0600).ok());
    // Shorter on purpose: without truncation the file would read "shortcontent here".
    ASSERT_TRUE(writeFile(path, "short").ok());
    EXPECT_EQ(testing::readFile(path), "short");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // mode of the first creation stays

    auto err = writeFile(dir.join("nodir/x"), "a");
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.error().text(), "open " + dir.join("nodir/x") + ": no such file or directory");
}

TEST(MkdirAll, CreatesParentsAndAcceptsExisting) {
    TempDir dir;
    auto deep = dir.join("a/b/c/");
    EXPECT_TRUE(mkdirAll(deep).ok());
    EXPECT_TRUE(mkdirAll(deep).ok());  // already there
    // A "." component names a directory that exists already and has to pass like any other.
    EXPECT_TRUE(mkdirAll(dir.join("a/b/./")).ok());
    struct stat st {};
    ASSERT_EQ(::stat(dir.join("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(MkdirAll, NotADirectoryNamesTheOffendingPath) {
    TempDir dir;
    auto file = dir.write("a", "x");
    // The target itself is a file.
    auto e1 = mkdirAll(file);
    ASSERT_TRUE(e1.failed());
    EXPECT_EQ(e1.error().text(), "mkdir " + file + ": not a directory");
    // A parent is a file: the error names that parent.
    auto e2 = mkdirAll(file + "/.openclaw/x");
    // Creation stops at the first component that is no directory, so the text names that file and
    // not the longer path asked for.
    ASSERT_TRUE(e2.failed());
    EXPECT_EQ(e2.error().text(), "mkdir " + file + ": not a directory");
}

TEST(StatPath, FollowsLinksUnlikeLstat) {
    TempDir dir;
    auto target = dir.write("t", "abc");
    auto link = dir.join("l");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto s = statPath(link);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(S_ISREG(s->st_mode));
    auto l = lstatPath(link);
    ASSERT_TRUE(l.ok());
    EXPECT_TRUE(S_ISLNK(l->st_mode));

    auto missing = statPath(dir.join("none"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "stat " + dir.join("none") + ": no such file or directory");
}

TEST(ErrnoText, LowerCase) {
    EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
    EXPECT_EQ(errnoText(EACCES), "permission denied");
    EXPECT_EQ(errnoText(ECONNREFUSED), "connection refused");
    EXPECT_EQ(pathError("open", "/x", EISDIR).text(), "open /x: is a directory");
}

TEST(Log, LineAppendsLineFeedInOneWrite) {
    // Redirect stderr into a pipe for the duration of the test.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Keeps the real standard error open under another descriptor. It is put back before the check
    // on the output, because a failed ASSERT in between would return with the redirection still in
    // place.
    int saved = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    log::line("[tag] hello");
    log::writeStderr("raw");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fds[1]);
    std::string got;
    char buf[256];
    // The loop ends when read returns 0, which takes every write end closed: restoring standard
    // error drops one copy and closing fds[1] the other. With either left open the read would wait
    // for ever.
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, "[tag] hello\nraw");
}

}  // namespace
}  // namespace pindra::fs
