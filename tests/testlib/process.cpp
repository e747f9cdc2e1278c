/*
 * Starts a child with fork and execve, feeds its standard input, and collects both output streams
 * through pipes until they close or the deadline passes. The environment and argument arrays are
 * built before the fork, so the child only has to rearrange descriptors and change directory
 * before execve. The parent writes stdin, then polls the output pipes, and reaps the child last to
 * get its status.
 */
#include "testlib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace pindra::testing {
namespace {

std::vector<std::string> buildEnv(const ProcessOptions& opts) {
    std::map<std::string, std::string> env;
    if (opts.inheritEnv) {
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    } else {
        const char* path = getenv("PATH");
        env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
        const char* home = getenv("HOME");
        if (home) env["HOME"] = home;
        // Sanitizer settings of the test run apply to the child too.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* v = getenv(name)) env[name] = v;
        }
    }
    // The caller's entries come last, so they can replace or unset what either base supplied.
    for (const auto& [k, v] : opts.env) {
        if (v) env[k] = *v;
        else env.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& opts) {
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the program; the copies dup2 makes on 0, 1 and 2 do
    // not carry the flag. Otherwise the child would hold the write end of its own stdin and never
    // see its end.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    bool feedStdin = !opts.stdinFile && opts.stdinText.has_value();
    if (feedStdin && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> envStrings = buildEnv(opts);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The child leads its own process group, so the timeout can kill its descendants along
        // with it.
        setpgid(0, 0);
        int in = -1;
        if (opts.stdinFile) in = open(opts.stdinFile->c_str(), O_RDONLY);
        else if (feedStdin) in = inPipe[0];
        else in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!opts.workDir.empty() && chdir(opts.workDir.c_str()) != 0) _exit(126);
        // There is no PATH search, so `program` must be a path. 127 reports a failed execve and
        // 126 a failed chdir; _exit skips the exit handlers and stdio buffers copied from the
        // parent.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The end of output would never be seen while the parent itself still held a write end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (feedStdin) {
        close(inPipe[0]);
        // Write stdin in full before reading; callers keep it small, or the
        // child reads it all before writing much.
        const std::string& text = *opts.stdinText;
        size_t off = 0;
        // Without this, a child that exits before reading its input would kill the test process;
        // now write fails and the loop stops.
        signal(SIGPIPE, SIG_IGN);
        while (off < text.size()) {
            ssize_t n = write(inPipe[1], text.data() + off, text.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(inPipe[1]);
    }

    ProcessResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeoutSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        int pr = poll(fds, 2, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so a finished pipe drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    // The child may have exited by itself while a descendant kept a pipe open; signal then records
    // the timeout beside the real exitCode.
    if (killed && r.signal == 0) r.signal = SIGKILL;
    return r;
}

}  // namespace pindra::testing
