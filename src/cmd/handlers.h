#pragma once
// The leaf handlers wired into the command tree by cmd/root.
#include "cli/command.h"

namespace pindra::cmd {

// db
void runDBSQL(const cli::Command& cmd, const std::vector<std::string>& args);
void runDBInit(const cli::Command& cmd, const std::vector<std::string>& args);
void runDBSchema(const cli::Command& cmd, const std::vector<std::string>& args);
// mem0-setup
void runGetCredentials(const cli::Command& cmd, const std::vector<std::string>& args);
// memory
void runAuth(const cli::Command& cmd, const std::vector<std::string>& args);
void runMigrate(const cli::Command& cmd, const std::vector<std::string>& args);
void runSetup(const cli::Command& cmd, const std::vector<std::string>& args);
void runRotate(const cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace pindra::cmd
