/*
 * Runs a function in a forked copy of the process and returns what it printed and how it ended.
 * The child swaps its standard descriptors for two pipes, applies the environment and calls the
 * function; the parent reads both pipes to their end before it collects the exit status.
 */
#include "child.h"

#include "config/exit.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pindra::testing {

namespace {

// Reads until the last write end is closed, so the parent has to close its own copies first.
std::string drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
}

}  // namespace

ChildResult runInChild(const std::function<void()>& fn,
                       const std::map<std::string, std::optional<std::string>>& env) {
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) std::abort();
    // Text still buffered here would be copied by fork and printed by the child too.
    std::cout.flush();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        for (const auto& [k, v] : env) {
            if (v) {
                ::setenv(k.c_str(), v->c_str(), 1);
            } else {
                ::unsetenv(k.c_str());
            }
        }
        // A failure ends the child as the top of the program ends the tool.
        try {
            fn();
        } catch (const config::CommandFailure& f) {
            config::exitFor(f);
        }
        std::cout.flush();
        std::_Exit(0);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ChildResult r;
    // Read alongside standard output: a child blocked on one full pipe would never finish the
    // other.
    std::thread errReader([&] { r.err = drain(errPipe[0]); });
    r.out = drain(outPipe[0]);
    errReader.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

}  // namespace pindra::testing
