/*
 * Sends text straight to the standard descriptors with write(2), looping until all of it is out or
 * an error ends the attempt.
 */
#include "log/log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace pindra::log {

namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere left to report a broken stream
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void writeStderr(std::string_view text) { writeAll(STDERR_FILENO, text); }

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void line(std::string_view text) {
    // Text and newline are joined first so that both are handed to the same write call.
    std::string buf;
    buf.reserve(text.size() + 1);
    buf.append(text);
    buf.push_back('\n');
    writeStderr(buf);
}

}  // namespace pindra::log
