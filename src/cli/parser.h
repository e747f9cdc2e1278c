#pragma once
// A small command-line parser: a tree of commands with persistent and local
// flags (string or boolean), argument rules, generated help, a `help` command
// on the root and `-h/--help` on every command. Its texts and its resolution
// rules follow the conventional parser our callers already know, byte for byte.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace pindra::cli {

enum class FlagType { String, Bool };

struct Flag {
    std::string name;
    char shorthand = 0;  // 0: no one-letter form
    FlagType type = FlagType::Bool;
    std::string usage;
    std::string stringValue;
    bool boolValue = false;
    bool changed = false;
};

class Node;

// An argument rule: the error message when the positional arguments are refused.
using ArgsRule = std::function<std::optional<std::string>(const Node& cmd, const std::vector<std::string>& args)>;

// Where the parser writes. Each call is one write of whole lines.
struct Output {
    std::function<void(std::string_view)> out;  // help texts
    std::function<void(std::string_view)> err;  // errors, usage after an unknown help topic
};

class Node final : public Command {
public:
    Node(std::string use, std::string shortText, std::string longText = {});
    ~Node() override;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Attaches a child and returns it.
    Node* addCommand(std::unique_ptr<Node> child);
    // Flags accepted by this command and every command below it.
    Flag* addPersistentFlag(const std::string& name, FlagType type, const std::string& usage);
    // Flags of this command only.
    Flag* addLocalFlag(const std::string& name, FlagType type, const std::string& usage);
    void setArgs(ArgsRule rule) { args_ = std::move(rule); }
    void setRun(Handler run) { run_ = std::move(run); }

    // First word of the use line.
    std::string name() const;
    const std::string& shortText() const { return short_; }
    const std::string& longText() const { return long_; }
    Node* parent() const { return parent_; }
    Node* root();
    // Names from the root down to this command, separated by spaces.
    std::string commandPath() const;
    // Parent path, use text, and " [flags]".
    std::string useLine() const;
    bool runnable() const { return static_cast<bool>(run_); }
    bool hasSubCommands() const { return !children_.empty(); }
    // Children in name order.
    std::vector<Node*> commands() const;

    // Flag of this command, its own or inherited from an ancestor (nullptr when none).
    Flag* lookupFlag(std::string_view name) const;
    Flag* lookupShorthand(char c) const;

    std::string flagString(const std::string& name) const override;
    bool flagBool(const std::string& name) const override;

    // Full help: description, then the usage block.
    std::string helpText() const;
    // The usage block alone (from "Usage:" to the final line feed).
    std::string usageText() const;

    // Sibling commands similar to an unknown word, in order of attachment.
    std::vector<std::string> suggestionsFor(const std::string& word) const;

    struct Found {
        Node* cmd = nullptr;
        std::vector<std::string> args;     // words left after the command words
        std::optional<std::string> error;  // unknown command under the root
    };
    // Resolves the command words of args, from this command downwards.
    Found find(const std::vector<std::string>& args);

    // Parses args (without the program name) and runs the command they name.
    // Returns the error message of a failed parse (already reported on
    // out.err as the "Error: " line); nullopt when help was shown or the
    // handler ran.
    std::optional<std::string> execute(const std::vector<std::string>& args, const Output& out);

    // Adds -h/--help to this command if it has none yet. The parser does this
    // for the command it runs only, right before parsing its flags.
    void initHelpFlag();

private:
    struct ParseResult {
        std::vector<std::string> positional;
        std::optional<std::string> error;
    };

    bool isHelpCommand() const;
    bool isAvailable() const;
    bool hasAvailableSubCommands() const;
    size_t namePadding() const;
    std::vector<const Flag*> localFlags() const;
    std::vector<const Flag*> inheritedFlags() const;
    bool takesValue(const std::string& word) const;
    std::vector<std::string> stripFlags(const std::vector<std::string>& args) const;
    std::vector<std::string> argsMinusFirstX(const std::vector<std::string>& args, const std::string& x) const;
    Node* findNext(const std::string& word) const;
    std::optional<std::string> legacyArgs(const std::vector<std::string>& args) const;
    ParseResult parseFlags(const std::vector<std::string>& args);
    void initHelpCommand();
    void runHelpCommand(const std::vector<std::string>& args, const Output& out);

    std::string use_;
    std::string short_;
    std::string long_;
    Node* parent_ = nullptr;
    std::vector<std::unique_ptr<Node>> children_;  // in order of attachment
    std::vector<std::unique_ptr<Flag>> localFlags_;
    std::vector<std::unique_ptr<Flag>> persistentFlags_;
    ArgsRule args_;
    Handler run_;
    Node* helpCommand_ = nullptr;
    bool helpCommandRun_ = false;
};

// Edit distance between two words, ignoring ASCII letter case.
size_t levenshtein(std::string_view a, std::string_view b);
// Parses a boolean flag value: 1 t T TRUE true True 0 f F FALSE false False.
std::optional<bool> parseBool(std::string_view s);

}  // namespace pindra::cli
