/*
 * Holds a tree of commands and turns a list of words into one handler call or a help text. execute
 * has find walk down the tree by command words, gives the command reached its help flag, parses
 * the words left, applies the argument rule and then calls the handler. Flag values are written
 * into the Flag objects of the tree, where the handler reads them through flagString and flagBool,
 * and they stay there after the run. Each node owns its children and flags, so the raw pointers
 * handed out last as long as the tree.
 */
#include "cli/parser.h"

#include <algorithm>

#include "text/goformat.h"

namespace pindra::cli {

Node::Node(std::string use, std::string shortText, std::string longText)
    : use_(std::move(use)), short_(std::move(shortText)), long_(std::move(longText)) {}

Node::~Node() = default;

// The child must not be null. The returned pointer stays valid when more children are added,
// because the vector moves only the owning pointers, not the nodes.
Node* Node::addCommand(std::unique_ptr<Node> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

// Names are not checked for duplicates; lookups return the first match, so the flag added earlier
// to the same list wins.
static Flag* makeFlag(std::vector<std::unique_ptr<Flag>>& into, const std::string& name, FlagType type,
                      const std::string& usage) {
    auto f = std::make_unique<Flag>();
    f->name = name;
    f->type = type;
    f->usage = usage;
    into.push_back(std::move(f));
    return into.back().get();
}

Flag* Node::addPersistentFlag(const std::string& name, FlagType type, const std::string& usage) {
    return makeFlag(persistentFlags_, name, type, usage);
}

Flag* Node::addLocalFlag(const std::string& name, FlagType type, const std::string& usage) {
    return makeFlag(localFlags_, name, type, usage);
}

void Node::initHelpFlag() {
    // The lookup includes inherited flags, so a persistent "help" on an ancestor also stops the
    // addition. Repeated calls add the flag once.
    if (lookupFlag("help") != nullptr) return;
    Flag* f = addLocalFlag("help", FlagType::Bool, "help for " + name());
    f->shorthand = 'h';
}

std::string Node::name() const {
    // The use text "help [command]" gives the name "help".
    auto sp = use_.find(' ');
    return sp == std::string::npos ? use_ : use_.substr(0, sp);
}

Node* Node::root() {
    Node* n = this;
    while (n->parent_ != nullptr) n = n->parent_;
    return n;
}

std::string Node::commandPath() const {
    if (parent_ == nullptr) return name();
    return parent_->commandPath() + " " + name();
}

std::vector<Node*> Node::commands() const {
    std::vector<Node*> out;
    for (const auto& c : children_) out.push_back(c.get());
    // The sort works on a copy of the pointers; children_ keeps the order of attachment that
    // findNext and suggestionsFor follow.
    std::stable_sort(out.begin(), out.end(), [](Node* a, Node* b) { return a->name() < b->name(); });
    return out;
}

Flag* Node::lookupFlag(std::string_view name) const {
    // Local flags come first, then persistent ones from this command up to the root, so the
    // nearest definition wins. Local flags of an ancestor are not visible here.
    for (const auto& f : localFlags_)
        if (f->name == name) return f.get();
    for (const Node* n = this; n != nullptr; n = n->parent_)
        for (const auto& f : n->persistentFlags_)
            if (f->name == name) return f.get();
    return nullptr;
}

Flag* Node::lookupShorthand(char c) const {
    // The test against 0 keeps a NUL character in a word from matching flags that have no
    // one-letter form.
    for (const auto& f : localFlags_)
        if (f->shorthand != 0 && f->shorthand == c) return f.get();
    for (const Node* n = this; n != nullptr; n = n->parent_)
        for (const auto& f : n->persistentFlags_)
            if (f->shorthand != 0 && f->shorthand == c) return f.get();
    return nullptr;
}

std::string Node::flagString(const std::string& name) const {
    const Flag* f = lookupFlag(name);
    // A flag of another type reads as if it did not exist, and one that was not given yields its
    // stored default.
    return f != nullptr && f->type == FlagType::String ? f->stringValue : std::string();
}

bool Node::flagBool(const std::string& name) const {
    const Flag* f = lookupFlag(name);
    return f != nullptr && f->type == FlagType::Bool && f->boolValue;
}

// Compares identity, not names: a command that merely happens to be called "help" is an ordinary
// one.
bool Node::isHelpCommand() const { return parent_ != nullptr && parent_->helpCommand_ == this; }

bool Node::hasAvailableSubCommands() const {
    return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->isAvailable(); });
}

bool Node::isAvailable() const {
    // The help command does not count, so a parent cannot become available through it alone.
    // Otherwise a command is available if it or something below it can run.
    if (isHelpCommand()) return false;
    return runnable() || hasAvailableSubCommands();
}

// ---- resolution ----

// Whether a flag word consumes the following word as its value. Words for
// flags the command does not know are assumed to take a value, like the
// conventional parser does while it looks for command words.
bool Node::takesValue(const std::string& s) const {
    if (s.find('=') != std::string::npos) return false;
    if (s.size() > 2 && s[0] == '-' && s[1] == '-') {
        const Flag* f = lookupFlag(std::string_view(s).substr(2));
        // find runs before initHelpFlag, so a --help not yet added counts as unknown and takes the
        // next word. In "db --help sql" the search therefore stops at db, and db's help is shown.
        return f == nullptr || f->type != FlagType::Bool;
    }
    // Only a lone letter such as "-x" can claim the next word here; a group such as "-xy" falls
    // through to false.
    if (s.size() == 2 && s[0] == '-') {
        const Flag* f = lookupShorthand(s[1]);
        return f == nullptr || f->type != FlagType::Bool;
    }
    return false;
}

std::vector<std::string> Node::stripFlags(const std::vector<std::string>& args) const {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--") break;
        if (s.size() >= 2 && s[0] == '-' && takesValue(s)) {
            // At most one word follows, and it is this flag's value, so no command word can be
            // left.
            if (args.size() - i - 1 <= 1) break;
            ++i;
            continue;
        }
        // Flags that take no following word, empty words and a bare "-" are dropped.
        if (!s.empty() && s[0] != '-') words.push_back(s);
    }
    return words;
}

std::vector<std::string> Node::argsMinusFirstX(const std::vector<std::string>& args, const std::string& x) const {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        if (s == "--") break;
        // Skips flag values, so a value equal to the command word is not removed. With a string
        // flag --x, removing "db" from "--x db db" takes out the second one and leaves "--x db".
        if (s.size() >= 2 && s[0] == '-' && takesValue(s)) {
            ++i;
            continue;
        }
        // Only the first match goes; flags before and after it stay for parseFlags of the command
        // finally reached.
        if ((s.empty() || s[0] != '-') && s == x) {
            std::vector<std::string> out(args.begin(), args.begin() + static_cast<long>(i));
            out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            return out;
        }
    }
    return args;
}

Node* Node::findNext(const std::string& word) const {
    for (const auto& c : children_)
        if (c->name() == word) return c.get();
    return nullptr;
}

std::optional<std::string> Node::legacyArgs(const std::vector<std::string>& args) const {
    if (!hasSubCommands()) return std::nullopt;
    // Only the root refuses unknown words. Below it, leftover words pass and reach the handler as
    // positional arguments.
    if (parent_ == nullptr && !args.empty()) {
        std::string msg = "unknown command " + text::quote(args[0]) + " for " + text::quote(commandPath());
        auto suggestions = suggestionsFor(args[0]);
        if (!suggestions.empty()) {
            msg += "\n\nDid you mean this?\n";
            for (const auto& s : suggestions) msg += "\t" + s + "\n";
        }
        return msg;
    }
    return std::nullopt;
}

Node::Found Node::find(const std::vector<std::string>& args) {
    Node* c = this;
    std::vector<std::string> inner = args;
    for (;;) {
        // Each pass reads the words with the flags known to the current command. With a persistent
        // boolean --debug on the root, "db --debug sql x" goes to db, then sql, and leaves
        // "--debug x". Every step down removes one word, so the loop ends.
        auto words = c->stripFlags(inner);
        if (words.empty()) break;
        Node* next = c->findNext(words[0]);
        if (next == nullptr) break;
        inner = c->argsMinusFirstX(inner, words[0]);
        c = next;
    }
    Found found{c, inner, std::nullopt};
    // A command with its own rule is not checked here; execute applies that rule once the flags
    // are parsed.
    if (!c->args_) found.error = c->legacyArgs(c->stripFlags(inner));
    return found;
}

// ---- suggestions ----

static char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t levenshtein(std::string_view a, std::string_view b) {
    // Two rows are enough: prev holds the distances from the first i - 1 characters of a to each
    // prefix of b, and cur those for i characters.
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // There is no step for swapped letters, so "shcema" against "schema" costs two
            // substitutions.
            size_t cost = asciiLower(a[i - 1]) == asciiLower(b[j - 1]) ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        std::swap(prev, cur);
    }
    // The swap leaves the last finished row in prev. With an empty a, the loop is skipped and the
    // result is b.size().
    return prev[b.size()];
}

std::vector<std::string> Node::suggestionsFor(const std::string& word) const {
    std::string lowerWord = word;
    std::transform(lowerWord.begin(), lowerWord.end(), lowerWord.begin(), asciiLower);
    std::vector<std::string> out;
    for (const auto& c : children_) {
        if (!c->isAvailable()) continue;
        std::string n = c->name();
        std::string lowerName = n;
        std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(), asciiLower);
        // Either test is enough: "sch" is three edits away from "schema" but is offered as its
        // prefix.
        bool close = levenshtein(word, n) <= 2;
        bool prefix = lowerName.compare(0, lowerWord.size(), lowerWord) == 0 && lowerWord.size() <= lowerName.size();
        if (close || prefix) out.push_back(n);
    }
    return out;
}

// ---- flag parsing ----

std::optional<bool> parseBool(std::string_view s) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    return std::nullopt;
}

// Returns an error message, or nullopt on success. A refused boolean leaves both the value and the
// changed mark as they were.
static std::optional<std::string> setFlag(Flag& f, const std::string& value) {
    if (f.type == FlagType::String) {
        f.stringValue = value;
        f.changed = true;
        return std::nullopt;
    }
    auto b = parseBool(value);
    if (!b) {
        std::string flagName = f.shorthand != 0 ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
        return "invalid argument " + text::quote(value) + " for " + text::quote(flagName) +
               " flag: strconv.ParseBool: parsing " + text::quote(value) + ": invalid syntax";
    }
    f.boolValue = *b;
    f.changed = true;
    return std::nullopt;
}

// Flags and positional words may be mixed freely. Parsing stops at the first error, but flags set
// before it keep their new values.
Node::ParseResult Node::parseFlags(const std::vector<std::string>& args) {
    ParseResult r;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& s = args[i];
        // An empty word and a bare "-" are positional.
        if (s.size() < 2 || s[0] != '-') {
            r.positional.push_back(s);
            continue;
        }
        if (s[1] == '-') {
            if (s.size() == 2) {  // a lone "--" ends the flags
                r.positional.insert(r.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
                break;
            }
            std::string name = s.substr(2);
            // The name has at least one character here, as the two-character word was handled
            // above. This refuses "---x" and "--=x".
            if (name[0] == '-' || name[0] == '=') {
                r.error = "bad flag syntax: " + s;
                return r;
            }
            std::optional<std::string> value;
            // Splits at the first '=', so "--q=a=b" gives q the value "a=b". "--q=" gives an empty
            // value, which still counts as given and does not take the next word.
            if (auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            Flag* f = lookupFlag(name);
            if (f == nullptr) {
                r.error = "unknown flag: --" + name;
                return r;
            }
            if (!value) {
                // A boolean never takes the next word: in "--debug false" the flag becomes true
                // and "false" is positional. Turning it off needs "--debug=false".
                if (f->type == FlagType::Bool) {
                    value = "true";
                } else if (i + 1 < args.size()) {
                    // The next word is taken whatever it looks like, even if it starts with '-'.
                    value = args[++i];
                } else {
                    r.error = "flag needs an argument: " + s;
                    return r;
                }
            }
            if (auto err = setFlag(*f, *value)) {
                r.error = err;
                return r;
            }
            continue;
        }
        // One or more one-letter flags in a single word.
        std::string shorthands = s.substr(1);
        // Each pass takes one letter off the front. With a boolean v and a string n, "-vnabc" sets
        // v to true and then n to "abc".
        while (!shorthands.empty()) {
            // Test-runner flags (-test.v) are passed over, as the conventional
            // parser does.
            if (shorthands.starts_with("test.")) break;
            // Going through unsigned char keeps bytes from 0x80 up from becoming negative when
            // passed to quoteRune.
            unsigned char c = static_cast<unsigned char>(shorthands[0]);
            Flag* f = lookupShorthand(static_cast<char>(c));
            if (f == nullptr) {
                r.error = "unknown shorthand flag: " + text::quoteRune(c) + " in -" + shorthands;
                return r;
            }
            std::string value;
            std::string rest = shorthands.substr(1);
            // Needs at least one character after the '=', as in "-d=false".
            if (shorthands.size() > 2 && shorthands[1] == '=') {
                value = shorthands.substr(2);
                rest.clear();
            } else if (f->type == FlagType::Bool) {
                value = "true";
            } else if (shorthands.size() > 1) {
                // A flag that takes a value uses up the rest of the word, so no further letters
                // are read from it.
                value = rest;
                rest.clear();
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                r.error = "flag needs an argument: " + text::quoteRune(c) + " in -" + shorthands;
                return r;
            }
            if (auto err = setFlag(*f, value)) {
                r.error = err;
                return r;
            }
            shorthands = rest;
        }
    }
    return r;
}

// ---- running ----

void Node::initHelpCommand() {
    // A command without children has no topics to offer and gets no help command. The null check
    // below keeps a repeated execute from adding a second one.
    if (children_.empty()) return;
    if (helpCommand_ == nullptr) {
        auto help = std::make_unique<Node>("help [command]", "Help about any command",
                                           "Help provides help for any command in the application.\n"
                                           "Simply type " + name() + " help [path to command] for full details.");
        // The handler does nothing but makes the command runnable. Without it, execute would print
        // the help command's own help instead of reaching runHelpCommand.
        help->setRun([](const Command&, const std::vector<std::string>&) {});
        helpCommand_ = addCommand(std::move(help));
    }
}

void Node::runHelpCommand(const std::vector<std::string>& args, const Output& out) {
    Node* r = root();
    // Topics are resolved from the root like a command line. Extra words after a non-root command
    // raise no error, so that command's help is shown.
    Found found = r->find(args);
    if (found.error) {
        out.err("Unknown help topic " + text::listBackquoted(args) + "\n");
        out.err(r->usageText());
        return;
    }
    // The topic itself is not being run, so its help flag may not exist yet; adding it makes the
    // text list -h.
    found.cmd->initHelpFlag();
    out.out(found.cmd->helpText());
}

std::optional<std::string> Node::execute(const std::vector<std::string>& args, const Output& out) {
    initHelpCommand();
    Found found = find(args);
    if (found.error) {
        out.err("Error: " + *found.error + "\n");
        out.err("Run '" + found.cmd->commandPath() + " --help' for usage.\n");
        return found.error;
    }
    Node* cmd = found.cmd;
    // Must come before parseFlags, or -h and --help would be refused as unknown flags.
    cmd->initHelpFlag();
    ParseResult parsed = cmd->parseFlags(found.args);
    if (parsed.error) {
        out.err("Error: " + *parsed.error + "\n");
        return parsed.error;
    }
    // Tested before the argument rule, so --help works even with arguments the rule would refuse.
    // A command without a handler shows its help too, and this counts as success.
    if (cmd->flagBool("help") || !cmd->runnable()) {
        out.out(cmd->helpText());
        return std::nullopt;
    }
    if (cmd->args_) {
        if (auto err = cmd->args_(*cmd, parsed.positional)) {
            out.err("Error: " + *err + "\n");
            return err;
        }
    }
    // The parent answers, as the command's own handler is empty and handlers are not given the
    // output functions.
    if (cmd->isHelpCommand()) {
        cmd->parent_->runHelpCommand(parsed.positional, out);
        return std::nullopt;
    }
    cmd->run_(*cmd, parsed.positional);
    return std::nullopt;
}

}  // namespace pindra::cli
