#pragma once
// The command tree of the tool and its entry point.
#include <functional>
#include <memory>

#include "cli/command.h"
#include "cli/parser.h"

namespace pindra::cmd {

// What the tree calls into: the leaf handlers and the check of standard input
// behind the argument rule of `db sql`. Tests swap these out.
struct Wiring {
    cli::Handler dbSQL, dbInit, dbSchema;
    cli::Handler getCredentials;
    cli::Handler auth, migrate, setup, rotate;
    std::function<bool()> stdinIsPipe;
};

// The real handlers and the real standard input.
Wiring defaultWiring();

// Builds the whole tree: the root with its persistent flags, the groups and
// their leaves with their local flags.
std::unique_ptr<cli::Node> newRootCommand(const Wiring& wiring = defaultWiring());

// True when standard input is a pipe or a file rather than a terminal or a
// null device (and false when its status cannot be read).
bool stdinIsPipe();

// Parses the process arguments (argv[0] is the program) and runs the one
// command they name. Returns the exit status: 0, or 1 after a parser error.
// A command's failure ends the process here, with its error record.
int execute(int argc, char** argv, const Wiring& wiring = defaultWiring());

}  // namespace pindra::cmd
