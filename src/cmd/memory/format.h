#pragma once
// printf-style rendering of the memory commands' log lines: %s (text),
// %d (integer), %v (boolean as true/false, text unchanged) and %%.
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pindra::cmd::memcmd {

class LogArg {
public:
    LogArg(std::string_view s) : kind_(Kind::Text), text_(s) {}  // NOLINT(google-explicit-constructor)
    LogArg(const std::string& s) : kind_(Kind::Text), text_(s) {}  // NOLINT(google-explicit-constructor)
    LogArg(const char* s) : kind_(Kind::Text), text_(s) {}  // NOLINT(google-explicit-constructor)
    LogArg(bool b) : kind_(Kind::Bool), bool_(b) {}  // NOLINT(google-explicit-constructor)
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    LogArg(T v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}  // NOLINT(google-explicit-constructor)

    // The argument rendered for the given verb.
    void appendTo(std::string& out, char verb) const;

private:
    enum class Kind { Text, Int, Bool };
    Kind kind_;
    std::string_view text_;
    int64_t int_ = 0;
    bool bool_ = false;
};

// Fills the verbs of format with args in order. A verb without an argument is
// written as "%!<verb>(MISSING)" and surplus arguments are dropped, so a
// mismatch shows in the output instead of reading past the list.
std::string formatLog(std::string_view format, std::initializer_list<LogArg> args);

}  // namespace pindra::cmd::memcmd
