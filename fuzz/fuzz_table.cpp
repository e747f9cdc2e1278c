// Table rendering of SELECT rows, the cell texts of single values and the
// rows of the multi-result JSON. Properties: they agree with the tokenizer on
// what is JSON (what is not is shown as it came, or left out); a nested value
// and the multi-result rows hold the value that was read; in one table every
// line (header, rule, rows) has the same byte length, unless a column name
// or cell carries a line feed of its own; rows come out the same however
// many of them the first pass tapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/steps.h"
#include "fuzz_common.h"
#include "json/tokenizer.h"
#include "json/value.h"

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

// The multi-result form shows rows exactly for null or a list of objects
// (or nulls) that decodes, and the rows it shows hold the values read.
void checkMultiRows(std::string_view text, const Result<json::Value>& value) {
    types::SQLExecuteResult select{"SELECT", std::string(text), std::nullopt, std::nullopt};
    const std::string multi = formatter::formatMultiJSON({select});
    auto shown = json::parseValue(multi);
    fuzzcheck::check(shown.ok(), "multi-result form is not JSON", multi);
    const json::Value& item = shown->asArray().at(0);
    bool rows = value.ok() && (value->isNull() || value->isArray());
    if (rows && value->isArray()) {
        for (const json::Value& row : value->asArray()) rows = rows && (row.isObject() || row.isNull());
    }
    fuzzcheck::check((item.find("rowCount") != nullptr) == rows, "multi-result rows shown for other data", multi);
    if (!rows || value->isNull()) return;
    const size_t count = value->asArray().size();
    fuzzcheck::check(item.find("rowCount")->asNumber() == static_cast<double>(count), "row count", multi);
    if (count == 0) return;
    const json::Value* list = item.find("rows");
    fuzzcheck::check(list != nullptr && json::write(*list) == json::write(*value), "multi-result rows changed", multi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = json::validate(text).ok();
    auto value = json::parseValue(text);
    const bool decodable = value.ok();
    fuzzcheck::check(valid == (decodable || fuzzcheck::rangeError(value)), "generic value and tokenizer disagree");

    std::string cell;
    const bool cellOK = formatter::formatValue(text, cell);
    if (cellOK) fuzzcheck::check(valid, "formatValue accepted invalid JSON", cell);
    // A number beyond float range under a key repeated later is not looked
    // at by the cell (it keeps the last value) but fails the generic value.
    if (decodable) fuzzcheck::check(cellOK, "formatValue refused a decodable value", text);
    if (decodable && (value->isObject() || value->isArray())) {
        fuzzcheck::check(fuzzcheck::sameValue(cell, text), "a nested value changed in its cell", cell);
    }

    checkMultiRows(text, value);

    std::string table = formatter::renderTable(text);
    fuzzcheck::check(!table.empty() && table.back() == '\n', "table does not end in a line feed");
    // Rows written from a tape that ends early, or from none, are the rows
    // written from a tape that holds them all.
    {
        types::SQLExecuteResult select{"SELECT", std::string(text), std::nullopt, std::nullopt};
        const std::string multi = formatter::formatMultiJSON({select});
        for (size_t bytes : {size_t{0}, size_t{8}, size_t{24}}) {
            fuzzcheck::check(formatter::renderTable(text, bytes) == table, "table differs with a short tape", table);
            fuzzcheck::check(formatter::formatMultiJSON({select}, bytes) == multi,
                             "multi-result rows differ with a short tape", multi);
        }
    }
    if (text.empty()) {  // no data at all is a result without rows
        fuzzcheck::check(table == "(0 rows)\n", "no data is not a result without rows", table);
        return 0;
    }
    if (!valid) fuzzcheck::check(table == std::string(text) + "\n", "invalid JSON not shown as given", table);
    if (table == std::string(text) + "\n") return 0;  // not rows: shown as given
    fuzzcheck::check(valid, "rows of invalid JSON rendered", table);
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
