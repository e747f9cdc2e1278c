/*
 * Wraps POSIX file calls so that a failure comes back as an error value built by pathError. Both
 * ways of reading end in appendFile, which fills the caller's buffer in place; readFile gives it a
 * temporary one and copies the result into a string. A descriptor stays within the function that
 * opened it and is closed on its success and failure paths alike. Open, read and write are
 * repeated when a signal interrupts them.
 */
#include "fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pindra::fs {

std::string errnoText(int err) {
    // The common cases spelled out; the rest follow strerror in lower case.
    switch (err) {
        case ENOENT: return "no such file or directory";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "not a directory";
        case EACCES: return "permission denied";
        case EPERM: return "operation not permitted";
        case EEXIST: return "file exists";
        case ELOOP: return "too many levels of symbolic links";
        case ENAMETOOLONG: return "file name too long";
        case EROFS: return "read-only file system";
        case ENOSPC: return "no space left on device";
        case EIO: return "input/output error";
        case EMFILE: return "too many open files";
        default: break;
    }
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

Error pathError(const std::string& op, const std::string& path, int err) {
    return Error(op + " " + path + ": " + errnoText(err));
}

namespace {

int openRetry(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode counts only
        // with O_CREAT, and the process umask still applies to it.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    ByteBuffer data;
    if (Result<> err = appendFile(path, data); err.failed()) return err.error();
    return std::string(data.view());
}

Result<> appendFile(const std::string& path, ByteBuffer& out) {
    int fd = openRetry(path, O_RDONLY);
    if (fd < 0) return pathError("open", path, errno);
    const size_t start = out.size();
    size_t expected = 0;
    struct stat st {};
    // The size is only a hint: for a pipe, a file that reports 0 or a failed fstat it stays 0, and
    // the loop finds the length by reading.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    // For a 10-byte file 11 bytes are added: after 10 are read, one byte of room is left for the
    // read that returns 0.
    out.extend(expected + 1);
    size_t used = start;
    for (;;) {
        // A read with no room left would return 0 and pass for the end of the file.
        if (used == out.size()) {
            // Longer than it was when opened (or of no known size): grow by
            // what has been read so far, at least 64 KiB.
            out.extend(std::max<size_t>(used - start, 65536));
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may change errno.
            int err = errno;
            ::close(fd);
            out.truncate(start);
            return pathError("read", path, err);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    out.truncate(used);
    return {};
}

Result<> writeFile(const std::string& path, const std::string& data, mode_t mode) {
    int fd = openRetry(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return pathError("open", path, errno);
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return pathError("write", path, err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close. An interrupted close counts as
    // success and is not repeated, because on Linux the descriptor is already released by then.
    if (::close(fd) != 0 && errno != EINTR) return pathError("close", path, errno);
    return {};
}

Result<struct stat> statPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return pathError("stat", path, errno);
    return st;
}

Result<struct stat> lstatPath(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
    return st;
}

Result<> mkdirAll(const std::string& path, mode_t mode) {
    // An existing directory is success; an existing non-directory is an error
    // named after the path itself.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return pathError("mkdir", path, ENOTDIR);
    }

    // For "/a/b//" i stops at 4 and j at 3, so the parent is "/a". For "/a" or "a" j is at most 1,
    // which ends the recursion.
    size_t i = path.size();
    while (i > 0 && path[i - 1] == '/') --i;  // trailing separators
    size_t j = i;
    while (j > 0 && path[j - 1] != '/') --j;  // last element
    if (j > 1) {
        std::string parent = path.substr(0, j - 1);
        if (Result<> s = mkdirAll(parent, mode); s.failed()) return s;
    }

    if (::mkdir(path.c_str(), mode) != 0) {
        int err = errno;
        // "a/." and races with another creator end up here; a directory is fine.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
        return pathError("mkdir", path, err);
    }
    return {};
}

}  // namespace pindra::fs
