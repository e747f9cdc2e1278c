#pragma once
// Unbuffered output. Standard error: every line in one write, so lines of
// concurrent threads never interleave.
#include <string_view>

namespace pindra::log {

// Writes text as is, in a single write(2) (retrying only on short writes).
void writeStderr(std::string_view text);
// Writes text to standard output in full (results; no buffering in between).
void writeStdout(std::string_view text);
// writeStderr(line + "\n").
void line(std::string_view line);

}  // namespace pindra::log
