#pragma once
// An environment variable set (or, with nullopt, unset) for a scope, and put
// back as it was afterwards.
#include <optional>
#include <string>

namespace pindra::testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace pindra::testing
