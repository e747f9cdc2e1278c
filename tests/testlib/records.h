#pragma once
// Expected texts the tool writes in more than one suite.
#include <string>

namespace pindra::testing {

// The one-line error record of a retryable failure shown to the user
// (code 1), as the tool prints it: compact, with <, > and & escaped.
std::string userErrorRecord(const std::string& message);

}  // namespace pindra::testing
