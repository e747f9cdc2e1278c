// Help and usage texts of the parser's commands.
#include <algorithm>

#include "cli/parser.h"

namespace pindra::cli {
namespace {

// Floor for the name column: with siblings of 2 and 6 letters the column is 11 wide, not 6.
constexpr size_t kMinNamePadding = 11;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimRight(std::string s) {
    while (!s.empty() && isSpace(s.back())) s.pop_back();
    return s;
}

// A string already at or over the width comes back whole; it is not cut.
std::string rpad(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// One line per flag in name order; help texts start three spaces after the
// longest left part of the block.
std::string flagUsages(std::vector<const Flag*> flags) {
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::vector<std::string> lefts;
    size_t longest = 0;
    for (const Flag* f : flags) {
        // Both forms start the long name at the same column: "  -h, --" is as wide as six spaces
        // and "--".
        std::string left = f->shorthand != 0 ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
        if (f->type == FlagType::String) left += " string";
        longest = std::max(longest, left.size());
        lefts.push_back(std::move(left));
    }
    std::string out;
    for (size_t i = 0; i < flags.size(); ++i) {
        out += lefts[i];
        // With "  -h, --help" (12 characters) and a longest left part of 25, the gap is 25 - 12 +
        // 3 = 16 spaces.
        out += std::string(longest - lefts[i].size() + 3, ' ');
        out += flags[i]->usage;
        out += '\n';
    }
    return out;
}

}  // namespace

std::string Node::useLine() const {
    // Only this command contributes its full use text; its ancestors contribute names alone,
    // through commandPath.
    std::string line = parent_ != nullptr ? parent_->commandPath() + " " + use_ : use_;
    bool hasFlags = !localFlags().empty() || !inheritedFlags().empty();
    // A use text that places "[flags]" itself is left as it is.
    if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

size_t Node::namePadding() const {
    // All siblings count, also those the list leaves out. A root has no siblings and gets the
    // minimum.
    size_t longest = 0;
    if (parent_ != nullptr)
        for (const auto& c : parent_->children_) longest = std::max(longest, c->name().size());
    return std::max(longest, kMinNamePadding);
}

std::vector<const Flag*> Node::localFlags() const {
    // The command's own persistent flags count as local here, so usageText puts them under
    // "Flags". The pointers belong to the node and must not outlive it.
    std::vector<const Flag*> out;
    for (const auto& f : localFlags_) out.push_back(f.get());
    for (const auto& f : persistentFlags_) out.push_back(f.get());
    return out;
}

std::vector<const Flag*> Node::inheritedFlags() const {
    std::vector<const Flag*> out;
    // Walks from the nearest ancestor up, so on a repeated name the nearest flag is kept, which is
    // also the one lookupFlag finds among the ancestors.
    for (const Node* n = parent_; n != nullptr; n = n->parent_)
        for (const auto& f : n->persistentFlags_)
            if (std::none_of(out.begin(), out.end(), [&](const Flag* o) { return o->name == f->name; }))
                out.push_back(f.get());
    return out;
}

std::string Node::usageText() const {
    std::string s = "Usage:";
    bool subs = hasAvailableSubCommands();
    if (runnable()) s += "\n  " + useLine();
    if (subs) s += "\n  " + commandPath() + " [command]";
    if (subs) {
        s += "\n\nAvailable Commands:";
        for (const Node* c : commands()) {
            // isAvailable is false for the help command, so it needs its own test to be listed.
            if (!c->isAvailable() && !c->isHelpCommand()) continue;
            s += "\n  " + rpad(c->name(), c->namePadding()) + " " + c->short_;
        }
    }
    // Trimming removes the block's last line feed, so the two that open the next section leave
    // exactly one blank line.
    if (auto local = localFlags(); !local.empty()) s += "\n\nFlags:\n" + trimRight(flagUsages(local));
    if (auto inherited = inheritedFlags(); !inherited.empty())
        s += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
    if (subs) s += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
    s += "\n";
    return s;
}

std::string Node::helpText() const {
    std::string s;
    const std::string& desc = long_.empty() ? short_ : long_;
    if (!desc.empty()) s += trimRight(desc) + "\n\n";
    s += usageText();
    return s;
}

}  // namespace pindra::cli
