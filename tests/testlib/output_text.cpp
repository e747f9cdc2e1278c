/*
 * Splits captured output into lines and checks, masks or extracts the duration figures in it.
 * maskDurations and figures share one compiled pattern, so they agree on what a figure is: digits
 * directly followed by "ms", anywhere in the text.
 */
#include "testlib/output_text.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace pindra::testing {
namespace {

const std::regex& durationFigure() {
    static const std::regex figure(R"((\d+)ms)");
    return figure;
}

}  // namespace

// A final line feed adds no empty line, while blank lines inside are kept: "a\n\nb\n" gives "a",
// "", "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string lastLine(const std::string& text) {
    auto lines = splitLines(text);
    return lines.empty() ? std::string() : lines.back();
}

size_t findLine(const std::vector<std::string>& all, const std::string& line, size_t from) {
    for (size_t i = from; i < all.size(); ++i) {
        if (all[i] == line) return i;
    }
    return std::string::npos;
}

bool fullMatch(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, std::regex(pattern));
}

std::string maskDurations(const std::string& text) {
    // Refuses leading zeros: "0ms" and "12ms" pass, while "007ms" fails the test yet is still
    // masked.
    static const std::regex plain(R"(0|[1-9]\d*)");
    const std::regex& figure = durationFigure();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), figure); it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(std::regex_match((*it)[1].str(), plain)) << "duration figure " << (*it)[0] << " in " << text;
    }
    return std::regex_replace(text, figure, "<N>ms");
}

std::vector<long long> figures(const std::string& line) {
    const std::regex& figure = durationFigure();
    std::vector<long long> out;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), figure); it != std::sregex_iterator(); ++it) {
        // A figure beyond the range of long long makes stoll throw.
        out.push_back(std::stoll((*it)[1].str()));
    }
    return out;
}

}  // namespace pindra::testing
