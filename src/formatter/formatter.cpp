#include "formatter/formatter.h"

#include <string>

#include "formatter/jsonscan.h"
#include "json/writer.h"

namespace pindra::formatter {

namespace {

using types::SQLExecuteResult;

constexpr std::string_view kSelect = "SELECT";
constexpr std::string_view kDML = "DML";
constexpr std::string_view kDDL = "DDL";

// Writes the rows of a SELECT result for the multi-result form: "rows" (when
// there are any) and "rowCount", indented as members of an item. Leaves out
// nothing but writes nothing either when the data is not an array of objects.
void appendMultiRows(std::string_view data, std::string& out) {
    const size_t mark = out.size();
    scan::Scanner s(data);
    scan::Token top;
    if (!s.value(top)) return;
    s.skipSpace();
    if (!s.atEnd()) return;
    if (top.kind == scan::Kind::Null) {
        out += ",\n    \"rowCount\": 0";
        return;
    }
    if (top.kind != scan::Kind::Array) return;

    scan::Scanner a(top.raw);
    a.advance();  // '['
    a.skipSpace();
    size_t count = 0;
    if (a.peek() != ']') {
        out += ",\n    \"rows\": [";
        for (;;) {
            scan::Token row;
            a.value(row);
            if (row.kind != scan::Kind::Object && row.kind != scan::Kind::Null) {
                out.resize(mark);
                return;
            }
            if (count > 0) out.push_back(',');
            out += "\n      ";
            if (!scan::writeCanonical(row.raw, out, true, 3)) {
                out.resize(mark);
                return;
            }
            ++count;
            if (!a.expect(',')) break;
        }
        out += "\n    ]";
    }
    out += ",\n    \"rowCount\": ";
    out += std::to_string(count);
}

}  // namespace

std::string Format(const std::vector<SQLExecuteResult>& results, bool asJSON) {
    return asJSON ? formatJSON(results) : formatText(results);
}

std::string formatJSON(const std::vector<SQLExecuteResult>& results) {
    std::string out = results.size() == 1 ? formatSingleJSON(results[0]) : formatMultiJSON(results);
    out.push_back('\n');
    return out;
}

std::string formatSingleJSON(const SQLExecuteResult& r) {
    if (r.SqlType == kDML) {
        return "{\"affectedRows\":" + std::to_string(r.AffectedRows.value_or(0)) + "}";
    }
    if (r.SqlType == kSelect) {
        if (!scan::valid(r.Data)) return r.Data;
        std::string out;
        // Indentation adds a few bytes per token; strings grow by their escapes.
        out.reserve(r.Data.size() + r.Data.size() / 2 + 16);
        scan::reindent(r.Data, out);
        return out;
    }
    return "{\"status\":\"ok\"}";
}

std::string formatMultiJSON(const std::vector<SQLExecuteResult>& results) {
    if (results.empty()) return "[]";
    std::string out;
    size_t hint = 64;
    for (const auto& r : results) hint += 96 + (r.SqlType == kSelect ? r.Data.size() * 2 : 0);
    out.reserve(hint);
    out += "[";
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        if (i > 0) out.push_back(',');
        out += "\n  {\n    \"index\": ";
        out += std::to_string(i);
        out += ",\n    \"type\": ";
        json::appendString(out, r.SqlType);
        if (r.SqlType == kDML) {
            if (r.AffectedRows) {
                out += ",\n    \"affectedRows\": ";
                out += std::to_string(*r.AffectedRows);
            }
        } else if (r.SqlType == kSelect) {
            appendMultiRows(r.Data, out);
        } else {
            // DDL and every other kind.
            out += ",\n    \"status\": \"ok\"";
        }
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

void appendText(const std::vector<SQLExecuteResult>& results, std::string& out) {
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        if (i > 0) out.push_back('\n');
        if (r.SqlType == kDDL) {
            out += "DDL executed successfully\n";
        } else if (r.SqlType == kDML) {
            const int64_t n = r.AffectedRows.value_or(0);
            if (n == 1) {
                out += "1 row affected\n";
            } else {
                out += std::to_string(n);
                out += " rows affected\n";
            }
        } else if (r.SqlType == kSelect) {
            appendTable(r.Data, out);
        } else {
            out += "OK\n";
        }
    }
}

std::string formatText(const std::vector<SQLExecuteResult>& results) {
    std::string out;
    appendText(results, out);
    return out;
}

std::string renderTable(std::string_view data) {
    std::string out;
    appendTable(data, out);
    return out;
}

}  // namespace pindra::formatter
