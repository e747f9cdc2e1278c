// Table rendering of SELECT rows and the cell texts of single values.
// Property: in one table every line (header, rule, rows) has the same byte
// length, unless a column name or cell carries a line feed of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/formatter.h"
#include "formatter/jsonscan.h"
#include "fuzz_common.h"

using namespace pindra;

namespace {

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t nl = s.find('\n', start);
        if (nl == std::string_view::npos) nl = s.size();
        out.push_back(s.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string cell;
    const bool cellOK = formatter::formatValue(text, cell);
    if (cellOK) fuzzcheck::check(formatter::scan::valid(text), "formatValue accepted invalid JSON");

    std::string table = formatter::renderTable(text);
    fuzzcheck::check(!table.empty() && table.back() == '\n', "table does not end in a line feed");
    if (table == std::string(text) + "\n") return 0;  // not rows: shown as given
    auto ls = lines(table);
    fuzzcheck::check(!ls.empty(), "empty table");
    std::string_view footer = ls.back();
    size_t rows = 0;
    if (footer == "(1 row)") {
        rows = 1;
    } else {
        fuzzcheck::check(footer.size() > 7 && footer.front() == '(' && footer.substr(footer.size() - 6) == " rows)",
                         "bad footer", footer);
        for (char c : footer.substr(1, footer.size() - 7)) {
            fuzzcheck::check(c >= '0' && c <= '9', "bad row count", footer);
            rows = rows * 10 + static_cast<size_t>(c - '0');
        }
    }
    if (rows == 0) {
        fuzzcheck::check(ls.size() == 1, "lines before (0 rows)", table);
        return 0;
    }
    // Header, rule, rows and footer: more lines means texts with line feeds.
    fuzzcheck::check(ls.size() >= rows + 3, "too few lines for the row count", table);
    if (ls.size() != rows + 3) return 0;
    for (size_t i = 1; i + 1 < ls.size(); ++i) {
        fuzzcheck::check(ls[i].size() == ls[0].size(), "table lines differ in length", table);
    }
    for (char c : ls[1]) fuzzcheck::check(c == '-' || c == '+', "rule line", table);
    return 0;
}
