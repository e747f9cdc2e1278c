#include "formatter/formatter.h"

#include <string>

#include "formatter/values.h"
#include "json/escape.h"
#include "json/numbers.h"
#include "json/tokenizer.h"

namespace pindra::formatter {

namespace {

using types::SQLExecuteResult;
using json::Kind;
using json::Token;

constexpr std::string_view kSelect = "SELECT";
constexpr std::string_view kDML = "DML";
constexpr std::string_view kDDL = "DDL";

// The rows of a SELECT result for the multi-result form, counted: null for
// none, else an array of objects (or null elements), every number within the
// range of a double. -1 when the data is anything else.
long countRows(std::string_view data) {
    json::Tokenizer tok(data);
    Token t;
    long rows = 0;
    if (!tok.next(t)) return -1;
    if (t.kind == Kind::Null) return tok.next(t) && t.kind == Kind::End ? 0 : -1;
    if (t.kind != Kind::BeginArray) return -1;
    double unused = 0;
    for (;;) {
        const size_t depth = tok.depth();
        if (!tok.next(t)) return -1;
        if (t.kind == Kind::End) return rows;
        if (depth == 1 && t.kind != Kind::EndArray) {
            if (t.kind != Kind::BeginObject && t.kind != Kind::Null) return -1;
            ++rows;
        }
        if (t.kind == Kind::Number && !json::parseDouble(t.raw, unused)) return -1;
    }
}

// "rows" (when there are any) and "rowCount" of a SELECT item, indented as
// members of the item; nothing when the data is not an array of objects.
void appendMultiRows(std::string_view data, Output& out) {
    const long rows = countRows(data);
    if (rows < 0) return;
    std::string& o = out.text();
    if (rows > 0) {
        o += ",\n    \"rows\": [";
        json::Tokenizer tok(data);
        Token t;
        tok.next(t);  // '['
        CanonicalWriter canonical;
        for (long i = 0; i < rows; ++i) {
            std::string_view row;
            tok.next(t);
            tok.skipValue(t, row);
            if (i > 0) o.push_back(',');
            o += "\n      ";
            json::Writer w(o, true, 3);
            canonical.write(row, w);
            out.piece();
        }
        o += "\n    ]";
    }
    o += ",\n    \"rowCount\": ";
    o += std::to_string(rows);
}

void appendSingleJSON(const SQLExecuteResult& r, Output& out) {
    if (r.SqlType == kDML) {
        out.text() += "{\"affectedRows\":" + std::to_string(r.AffectedRows.value_or(0)) + "}";
    } else if (r.SqlType == kSelect) {
        if (!json::validate(r.Data).ok()) {
            out.text() += r.Data.view();  // not JSON: shown as it came
        } else {
            reindent(r.Data, out);
        }
    } else {
        out.text() += "{\"status\":\"ok\"}";
    }
}

void appendMultiJSON(const std::vector<SQLExecuteResult>& results, Output& out) {
    if (results.empty()) {
        out.text() += "[]";
        return;
    }
    std::string& o = out.text();
    o += "[";
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        if (i > 0) o.push_back(',');
        o += "\n  {\n    \"index\": ";
        o += std::to_string(i);
        o += ",\n    \"type\": ";
        json::appendString(o, r.SqlType);
        if (r.SqlType == kDML) {
            if (r.AffectedRows) {
                o += ",\n    \"affectedRows\": ";
                o += std::to_string(*r.AffectedRows);
            }
        } else if (r.SqlType == kSelect) {
            appendMultiRows(r.Data, out);
        } else {
            o += ",\n    \"status\": \"ok\"";  // DDL and every other kind
        }
        o += "\n  }";
    }
    o += "\n]";
}

void appendJSON(const std::vector<SQLExecuteResult>& results, Output& out) {
    if (results.size() == 1) {
        appendSingleJSON(results[0], out);
    } else {
        appendMultiJSON(results, out);
    }
    out.text().push_back('\n');
}

void appendText(const std::vector<SQLExecuteResult>& results, Output& out) {
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        std::string& o = out.text();
        if (i > 0) o.push_back('\n');
        if (r.SqlType == kDDL) {
            o += "DDL executed successfully\n";
        } else if (r.SqlType == kDML) {
            const int64_t n = r.AffectedRows.value_or(0);
            o += n == 1 ? std::string("1 row affected\n") : std::to_string(n) + " rows affected\n";
        } else if (r.SqlType == kSelect) {
            appendTable(r.Data, out);
        } else {
            o += "OK\n";
        }
        out.piece();
    }
}

template <class Fn>
std::string gathered(Fn fn) {
    Output out;
    fn(out);
    return out.take();
}

}  // namespace

void Format(const std::vector<SQLExecuteResult>& results, bool asJSON, Output& out) {
    if (asJSON) {
        appendJSON(results, out);
    } else {
        appendText(results, out);
    }
}

std::string Format(const std::vector<SQLExecuteResult>& results, bool asJSON) {
    return gathered([&](Output& out) { Format(results, asJSON, out); });
}

std::string formatJSON(const std::vector<SQLExecuteResult>& results) {
    return gathered([&](Output& out) { appendJSON(results, out); });
}

std::string formatSingleJSON(const SQLExecuteResult& result) {
    return gathered([&](Output& out) { appendSingleJSON(result, out); });
}

std::string formatMultiJSON(const std::vector<SQLExecuteResult>& results) {
    return gathered([&](Output& out) { appendMultiJSON(results, out); });
}

std::string formatText(const std::vector<SQLExecuteResult>& results) {
    return gathered([&](Output& out) { appendText(results, out); });
}

}  // namespace pindra::formatter
