#pragma once
// `pindra-dev-service env [--data-dir D] [--app ID]`: the shell exports that
// point pindra-data-cli at the service running on a data directory, for
//   eval "$(pindra-dev-service env)"
namespace devsvc {

int runEnvCommand(int argc, char** argv);

}  // namespace devsvc
