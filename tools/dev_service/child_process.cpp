/*
 * Starts programs under a chosen account with a fixed environment, waits for them, and puts their
 * exit into words. The switchTo flag set by serverAccount() decides in becomeChild() and
 * accountCanUse() whether a child gives up root. becomeChild() never returns: it turns into the
 * program or exits with 125, 126 or 127, and the caller learns of that only through waitChild(),
 * since the fork itself succeeded.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace devsvc {

namespace {

// Environment of the server programs: nothing of the service's own (no PG*
// variables steering them elsewhere), messages in English.
const char* const kChildEnv[] = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", nullptr};

// Runs in the child between fork and exec: system calls only.
[[noreturn]] void becomeChild(const ChildPlan& plan, const Account& account, pid_t parent, char* const* argv) {
    if (plan.ownGroup) setpgid(0, 0);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, STDIN_FILENO);
    int out = plan.logFd >= 0 ? plan.logFd : devnull;
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // The service's sockets, lock and database files stay with the service.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    if (account.switchTo) {
        // The order matters: once setuid() has given up root, the groups could no longer be
        // changed. Any failure ends the child, so the program never starts with root's rights by
        // accident.
        if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(126);
    }
    // Set after the change of account, which clears it.
    if (plan.parentDeathSignal) {
        prctl(PR_SET_PDEATHSIG, plan.parentDeathSignal);
        // A parent that died before the prctl() call sends no signal, so the parent is checked
        // once more after it.
        if (getppid() != parent) _exit(125);  // the service is already gone
    }
    // Blocked and ignored signals carry over through execve(), so the program would otherwise
    // inherit the service's settings.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv, const_cast<char* const*>(kChildEnv));
    _exit(127);
}

}  // namespace

std::optional<Account> serverAccount(std::string& err) {
    Account a;
    a.uid = getuid();
    a.gid = getgid();
    if (a.uid != 0) {
        const passwd* pw = getpwuid(a.uid);
        // An account without a passwd entry goes by its number, such as "1000".
        a.name = pw ? pw->pw_name : std::to_string(a.uid);
        return a;
    }
    const passwd* pw = getpwnam("postgres");
    if (!pw) {
        err = "running as root, the PostgreSQL server needs the unprivileged account \"postgres\" "
              "(the postgresql package creates it), which does not exist";
        return std::nullopt;
    }
    a.name = pw->pw_name;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    a.switchTo = true;
    return a;
}

pid_t spawnChild(const ChildPlan& plan, const Account& account, std::string& err) {
    std::vector<std::string> args = plan.args;
    args.insert(args.begin(), plan.program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, so args must stay unchanged until the fork.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        err = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) becomeChild(plan, account, parent, argv.data());
    return pid;
}

std::optional<int> waitChild(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        // A negative timeout blocks in waitpid(); otherwise the loop polls every 20 ms. A timeout
        // of 0 still looks once.
        pid_t r = waitpid(pid, &st, timeoutMs < 0 ? 0 : WNOHANG);
        // Exit status 3 gives 3; a child killed by signal 9 gives 137, which exitText() turns back
        // into 9.
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (r < 0 && errno != EINTR) return -1;  // not our child (any more)
        // The child is left running and unreaped, so the caller can wait again or signal it.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool accountCanUse(const Account& account, const std::string& dir, bool write) {
    if (!account.switchTo) return access(dir.c_str(), X_OK | (write ? W_OK : 0)) == 0;
    pid_t pid = fork();
    if (pid < 0) return false;
    // access() judges by the real user of the calling process, so a short-lived child takes on the
    // account and answers through its exit status. Failing to switch counts as no.
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0) _exit(2);
        _exit(access(dir.c_str(), X_OK | (write ? W_OK : 0)) == 0 ? 0 : 1);
    }
    auto status = waitChild(pid, -1);
    return status && *status == 0;
}

std::string exitText(int status) {
    if (status < 0) return "is gone";
    if (status > 128) return "killed by signal " + std::to_string(status - 128);
    return "exited with status " + std::to_string(status);
}

}  // namespace devsvc
