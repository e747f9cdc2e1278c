/*
 * Copies the variable's old value before changing it; an empty old_ means it was unset, so the
 * destructor unsets it again instead of leaving an empty value.
 */
#include "testlib/scoped_env.h"

#include <cstdlib>

namespace pindra::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace pindra::testing
