#pragma once
// What a leaf handler sees of the parsed command line.
#include <functional>
#include <string>
#include <vector>

namespace pindra::cli {

class Command;

// Handlers never return errors: they end the process through config/exit.h.
using Handler = std::function<void(const Command& cmd, const std::vector<std::string>& args)>;

// Read-only view of the command reached, with its own and inherited flags.
class Command {
public:
    virtual ~Command() = default;
    // Value of a string flag by name ("" when the flag does not exist).
    virtual std::string flagString(const std::string& name) const = 0;
    // Value of a boolean flag by name (false when the flag does not exist).
    virtual bool flagBool(const std::string& name) const = 0;
};

}  // namespace pindra::cli
