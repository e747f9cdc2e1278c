#pragma once
// Running a program as a child process with chosen arguments, environment and
// standard input, capturing its standard output, standard error and status.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pindra::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int exitCode = -1;   // exit status, or -1 when killed by a signal
    int signal = 0;      // terminating signal, 0 when it exited
};

struct ProcessOptions {
    // Environment of the child: starts from a minimal base (PATH, and HOME
    // unless overridden), then these entries; a value of std::nullopt unsets.
    std::map<std::string, std::optional<std::string>> env;
    bool inheritEnv = false;  // start from the test's own environment instead
    // Standard input: text piped in, or (when unset) /dev/null.
    std::optional<std::string> stdinText;
    // Standard input from a file (takes precedence over stdinText).
    std::optional<std::string> stdinFile;
    std::string workDir;      // empty: the current directory
    int timeoutSeconds = 120; // killed with SIGKILL past this
};

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& opts = {});

// The built tool.
inline std::string cliPath() { return PINDRA_CLI_PATH; }
inline ProcessResult runCLI(const std::vector<std::string>& args, const ProcessOptions& opts = {}) {
    return runProcess(cliPath(), args, opts);
}

}  // namespace pindra::testing
