/*
 * Points descriptor 2 at a temporary file and reads that file back once the saved descriptor is
 * restored.
 */
#include "testlib/stderr_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pindra::testing {

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/pindra-stderr-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path_ = tmpl;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
}

std::string StderrCapture::finish() {
    // Later calls, the destructor's included, return the stored text and leave the closed
    // descriptor alone.
    if (!done_) {
        // Text still buffered in stdio must go out while descriptor 2 is the file.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::ifstream in(path_, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text_ = ss.str();
        ::unlink(path_.c_str());
        done_ = true;
    }
    return text_;
}

StderrCapture::~StderrCapture() { finish(); }

}  // namespace pindra::testing
