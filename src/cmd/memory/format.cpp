/*
 * Renders log lines by walking the format once and handing each verb the next argument. The
 * argument's own type decides how it is written; the verb matters only for booleans.
 */
#include "cmd/memory/format.h"

namespace pindra::cmd::memcmd {

void LogArg::appendTo(std::string& out, char verb) const {
    switch (kind_) {
        case Kind::Text:
            out.append(text_);
            return;
        case Kind::Int:
            out += std::to_string(int_);
            return;
        case Kind::Bool:
            if (verb == 'v' || verb == 't') {
                out += bool_ ? "true" : "false";
            } else {
                // A boolean under another verb shows the mismatch: true under %d becomes
                // "%!d(bool=true)".
                out += bool_ ? "%!" + std::string(1, verb) + "(bool=true)" : "%!" + std::string(1, verb) + "(bool=false)";
            }
            return;
    }
}

std::string formatLog(std::string_view format, std::initializer_list<LogArg> args) {
    std::string out;
    out.reserve(format.size() + 64);
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A lone percent sign at the very end has no verb after it and is copied as it stands.
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        // "%%" is handled before the argument check, so it uses up no argument: "%d%%" with 5
        // gives "5%".
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        next->appendTo(out, verb);
        ++next;
    }
    return out;
}

}  // namespace pindra::cmd::memcmd
