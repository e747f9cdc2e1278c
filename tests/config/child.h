#pragma once
// Runs a function in a forked child with its standard output and error
// captured, for code that ends the process.
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace pindra::testing {

struct ChildResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when it did not exit normally
};

// env: variables set (or, for std::nullopt, unset) in the child before fn.
// fn returning normally ends the child with status 0.
ChildResult runInChild(const std::function<void()>& fn,
                       const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace pindra::testing
