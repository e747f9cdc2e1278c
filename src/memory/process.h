#pragma once
// Running a helper program: found through PATH, argument list without shell,
// a working directory, stdin from /dev/null, stdout captured, stderr passed
// through, killed (with its whole process group) at a time limit.
#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace pindra::memory {

struct RunOutput {
    std::string out;       // captured standard output (possibly partial)
    bool timedOut = false; // the limit expired; the process group was killed
    Result<> err;            // start failure, "exit status N" or "signal: killed"
};

// PATH lookup of a bare program name; a name with "/" is used as given.
// Error: exec: "<name>": executable file not found in $PATH
Result<std::string> lookPath(const std::string& name);

RunOutput runProgram(const std::string& name, const std::vector<std::string>& args, const std::string& dir,
                     std::chrono::milliseconds limit);

}  // namespace pindra::memory
