#pragma once
// Reading what the tool printed: its lines, the duration figures in them, and
// whole-text patterns. The regular expressions are compiled here, once, not
// in every suite that checks a line.
#include <cstddef>
#include <string>
#include <vector>

namespace pindra::testing {

std::vector<std::string> splitLines(const std::string& text);
// The last line, without its line feed; "" when there is none.
std::string lastLine(const std::string& text);
// Index of the first line equal to `line` at or after `from`; npos when none.
size_t findLine(const std::vector<std::string>& all, const std::string& line, size_t from = 0);

// Whether the whole text matches the (ECMAScript) regular expression.
bool fullMatch(const std::string& text, const std::string& pattern);

// Durations masked: every "<digits>ms" becomes "<N>ms". Fails the current
// test when a figure is not a plain non-negative integer.
std::string maskDurations(const std::string& text);
// Figures of the "<n>ms" pattern in one line, in order.
std::vector<long long> figures(const std::string& line);

}  // namespace pindra::testing
