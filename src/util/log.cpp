/*
 * Writes text to stderr with raw write calls, resuming after partial writes; a line and its
 * newline are joined in one buffer first, so they need no separate writes.
 */
#include "util/log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace pindra::log {

void writeStderr(std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            // Interrupted before any byte went out.
            if (errno == EINTR) continue;
            return;  // nowhere left to report a broken stderr
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void line(std::string_view text) {
    std::string buf;
    buf.reserve(text.size() + 1);
    buf.append(text);
    buf.push_back('\n');
    writeStderr(buf);
}

}  // namespace pindra::log
