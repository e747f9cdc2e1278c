#pragma once

namespace pindra::cmd {

// Parses the process arguments (without the program name) and runs the one
// command they name. Parser errors end the process with status 1.
void Execute(int argc, char** argv);

}  // namespace pindra::cmd
