#pragma once
// Running the built tool with an access-key identity: the key
// "<tenant>_<app>_<environment>" and its secret come from the environment, and
// the token and secrets files point at paths that do not exist, so nothing on
// the machine takes part.
#include <string>

#include "testlib/process.h"
#include "testlib/tempdir.h"

namespace pindra::testing {

struct AccessKey {
    std::string key;
    std::string secret;
};

// Options of a run with this identity against the inner API at `innerAPI`;
// the absent files are named under `dir`.
ProcessOptions accessKeyOptions(const TempDir& dir, const std::string& innerAPI, const AccessKey& id,
                                int timeoutSeconds = 90);

}  // namespace pindra::testing
