#pragma once
// Running the PostgreSQL server programs as child processes: under an
// unprivileged account when the service runs as root (the server refuses to
// run as root), with their output going to a log file.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace devsvc {

// The account the server programs run under.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool switchTo = false;  // false: the service's own account
};

// The service's own account, or the "postgres" account when running as root;
// nullopt and err set when that account does not exist.
std::optional<Account> serverAccount(std::string& err);

struct ChildPlan {
    std::string program;
    std::vector<std::string> args;
    int logFd = -1;            // standard output and error; -1: /dev/null
    bool ownGroup = false;     // own process group: a Ctrl-C at the terminal reaches the service only
    int parentDeathSignal = 0; // signal sent to the child when the service dies (0: none)
};

// Starts the program; -1 and err set on failure. Safe while other threads
// run: between fork and exec the child makes system calls only (another
// thread may have held a lock at the fork). A parentDeathSignal comes when
// the calling thread ends, so the caller must outlive the child.
pid_t spawnChild(const ChildPlan& plan, const Account& account, std::string& err);
// The child's exit: its status, 128 + signal when killed; nullopt when it is
// still running after timeoutMs (-1: wait without limit).
std::optional<int> waitChild(pid_t pid, int timeoutMs);
// Whether the account may enter (and, with write, create files in) dir.
bool accountCanUse(const Account& account, const std::string& dir, bool write);
// "exited with status 1" / "killed by signal 9".
std::string exitText(int status);

}  // namespace devsvc
