/*
 * Starts a program with posix_spawn and gathers its standard output until it exits or the limit
 * passes. runProgram resolves the name with lookPath, prepares pipe, attributes and environment,
 * then loops: check for exit, check the deadline, wait briefly for output. drainAvailable empties
 * the non-blocking pipe, and waitStatusError turns the final status into the result's error.
 */
#include "memory/process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "memory/paths.h"
#include "text/goformat.h"
#include "fs/fs.h"

extern char** environ;

namespace pindra::memory {

namespace {

using Clock = std::chrono::steady_clock;

// stat follows symbolic links, so the target is judged. One execute bit for owner, group or others
// is enough here; whether this user may run the file shows only when it is started.
Result<> findExecutable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error(fs::errnoText(errno));
    if (S_ISDIR(st.st_mode)) return Error(fs::errnoText(EISDIR));
    if ((st.st_mode & 0111) == 0) return Error(fs::errnoText(EACCES));
    return {};
}

Error execError(const std::string& name, const std::string& reason) {
    return Error("exec: " + text::quote(name) + ": " + reason);
}

// Signal names as the conventional runtime prints them (fixed, whatever the
// C library's locale or wording).
std::string signalText(int sig) {
    // Indexed by signal number in Linux's common numbering, so the order must stay: 9 gives
    // "killed", 15 "terminated". Slot 0 is a null pointer, which the range check below keeps from
    // being used.
    static constexpr std::array<const char*, 32> kNames = {
        nullptr,
        "hangup",
        "interrupt",
        "quit",
        "illegal instruction",
        "trace/breakpoint trap",
        "aborted",
        "bus error",
        "floating point exception",
        "killed",
        "user defined signal 1",
        "segmentation fault",
        "user defined signal 2",
        "broken pipe",
        "alarm clock",
        "terminated",
        "stack fault",
        "child exited",
        "continued",
        "stopped (signal)",
        "stopped",
        "stopped (tty input)",
        "stopped (tty output)",
        "urgent I/O condition",
        "CPU time limit exceeded",
        "file size limit exceeded",
        "virtual timer expired",
        "profiling timer expired",
        "window changed",
        "I/O possible",
        "power failure",
        "bad system call",
    };
    if (sig > 0 && static_cast<size_t>(sig) < kNames.size()) return kNames[static_cast<size_t>(sig)];
    return "signal " + std::to_string(sig);
}

// Our environment, with PWD naming the directory the program starts in (as
// an absolute path that keeps symbolic links), so that it does not inherit
// ours, which is wrong there.
std::vector<std::string> childEnvironment(const std::string& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Without a directory the program starts in ours and PWD is passed on unchanged. Otherwise
        // our PWD is dropped here, so that the one added below does not become a duplicate.
        if (dir.empty() || std::strncmp(*e, "PWD=", 4) != 0) env.emplace_back(*e);
    }
    if (dir.empty()) return env;
    std::string abs = dir;
    // With a current directory of /srv, "x/../y" gives PWD=/srv/y.
    if (abs.front() != '/') {
        std::array<char, 4096> cwd{};
        if (::getcwd(cwd.data(), cwd.size()) != nullptr) abs = std::string(cwd.data()) + "/" + dir;
    }
    env.push_back("PWD=" + cleanPath(abs));
    return env;
}

Result<> waitStatusError(int wstatus) {
    if (WIFEXITED(wstatus)) {
        int code = WEXITSTATUS(wstatus);
        if (code == 0) return {};
        return Error("exit status " + std::to_string(code));
    }
    if (WIFSIGNALED(wstatus)) {
        return Error("signal: " + signalText(WTERMSIG(wstatus)) + (WCOREDUMP(wstatus) ? " (core dumped)" : ""));
    }
    return Error("exit status -1");
}

// Reads what is available without blocking; false at end of file.
bool drainAvailable(int fd, std::string& out) {
    char buf[65536];
    // Reads until the pipe is empty, which needs O_NONBLOCK on fd: on a blocking pipe the read
    // could hang past the caller's deadline. True means the pipe is open but has nothing for now;
    // a read error other than EINTR or EAGAIN counts as the end.
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (Result<> found = findExecutable(name); !found.ok()) return execError(name, found.error().text());
        return name;
    }
    const char* envPath = std::getenv("PATH");
    std::string path = envPath != nullptr ? envPath : "";
    size_t i = 0;
    // The bound includes size(), so an empty or unset PATH, or a trailing ":", still yields one
    // empty entry, which stands for the current directory.
    while (i <= path.size()) {
        size_t j = path.find(':', i);
        if (j == std::string::npos) j = path.size();
        std::string dir = path.substr(i, j - i);
        i = j + 1;
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (findExecutable(candidate).ok()) {
            // The program runs in another directory: a relative hit would
            // name a different file there.
            if (candidate.front() != '/') {
                return execError(name, "cannot run executable found relative to current directory");
            }
            return candidate;
        }
    }
    return execError(name, "executable file not found in $PATH");
}

RunOutput runProgram(const std::string& name, const std::vector<std::string>& args, const std::string& dir,
                     std::chrono::milliseconds limit) {
    RunOutput result;
    // Taken first, so that lookup and start count towards the limit.
    const auto deadline = Clock::now() + limit;

    auto found = lookPath(name);
    if (!found) {
        result.err = found.error();
        return result;
    }
    const std::string& program = *found;
    if (!dir.empty()) {
        struct stat st {};
        // Checked ahead because a failed directory change inside posix_spawn would come back as
        // its return code and be reported as a failure of the program.
        if (::stat(dir.c_str(), &st) != 0) {
            result.err = fs::pathError("chdir", dir, errno);
            return result;
        }
    }

    int fds[2];
    // O_CLOEXEC keeps both ends out of the program; the copy that dup2 makes as its stdout lacks
    // the flag and stays open. Our write end is closed after the start, as end of file would
    // otherwise never arrive.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.err = Error("pipe: " + fs::errnoText(errno));
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so that a time-out also reaches the program's children.
    posix_spawnattr_setpgroup(&attr, 0);
    // A blocked signal mask and an ignored SIGPIPE both survive exec. The program gets an empty
    // mask and the default SIGPIPE action, whatever this process has set.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The attributes set above take effect only with their flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> env = childEnvironment(dir);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // These pointers refer to the strings in env, which must stay unchanged until posix_spawn
    // returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // posix_spawn returns the error number itself and need not set errno.
    if (rc != 0) {
        ::close(fds[0]);
        result.err = fs::pathError("fork/exec", program, rc);
        return result;
    }

    const int fd = fds[0];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool pipeOpen = true;
    int wstatus = 0;
    for (;;) {
        // Exit is checked before the deadline, so a program found finished just as the limit
        // expires counts as finished.
        pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
        if (w == pid) {
            // Take what the program wrote, but do not wait for descendants that
            // still hold the pipe open.
            if (pipeOpen) drainAvailable(fd, result.out);
            break;
        }
        auto now = Clock::now();
        // The negative pid addresses the process group, whose id equals pid because of setpgroup
        // 0. The blocking waitpid then reaps the program so that no zombie remains.
        if (now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // The program's exit need not wake poll, as a descendant may hold the pipe, so waits are
        // capped at 20 ms to notice it soon. With 0.4 ms left the cast gives 0, raised to 1 to
        // avoid spinning.
        int waitMs = static_cast<int>(std::clamp<long long>(left, 1, 20));
        if (pipeOpen) {
            struct pollfd p {fd, POLLIN, 0};
            int n = ::poll(&p, 1, waitMs);
            // Once the pipe has ended, the loop merely sleeps: poll would return at once on a
            // closed pipe.
            if (n > 0) pipeOpen = drainAvailable(fd, result.out);
        } else {
            ::poll(nullptr, 0, waitMs);
        }
    }
    ::close(fd);
    if (!result.timedOut) result.err = waitStatusError(wstatus);
    else result.err = Error("signal: killed");
    return result;
}

}  // namespace pindra::memory
