#include "pg_rows.h"

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_text.h"
#include "sql_engine.h"

namespace devsvc {

namespace {

// How a value's text becomes JSON.
enum class Kind {
    Text,     // a string
    Boolean,  // t / f
    Integer,  // its digits
    Float,    // the shortest form of the double it reads as
    Exact,    // numeric: its digits as they are; NaN and the infinities as strings
    Json,     // json: the document as the JSON library reads it
    Jsonb,    // jsonb: the document without its blanks, numbers as they are
};

Kind kindOf(Oid t) {
    switch (t) {
    case 16: return Kind::Boolean;
    case 20: case 21: case 23: case 26: return Kind::Integer;
    case 700: case 701: return Kind::Float;
    case 1700: return Kind::Exact;
    case 114: return Kind::Json;
    case 3802: return Kind::Jsonb;
    default: return Kind::Text;
    }
}

// Element type of the array types answered as JSON arrays; 0 for the others.
Oid arrayElement(Oid t) {
    switch (t) {
    case 1000: return 16;    // bool[]
    case 1005: return 21;    // int2[]
    case 1007: return 23;    // int4[]
    case 1016: return 20;    // int8[]
    case 1021: return 700;   // float4[]
    case 1022: return 701;   // float8[]
    case 1231: return 1700;  // numeric[]
    case 1009: return 25;    // text[]
    case 1015: return 1043;  // varchar[]
    default: return 0;
    }
}

// Text read back as JSON and written in the library's form; a string when it is not the JSON expected.
void appendReparsed(std::string& out, std::string_view v, bool numberOnly) {
    auto j = nlohmann::ordered_json::parse(v, nullptr, false);
    if (j.is_discarded() || (numberOnly && !j.is_number())) return appendJsonString(out, v);
    out += dumpJson(j);
}

// jsonb's text has unique keys, in its own order, and escapes its strings as
// the JSON library does; only the blanks between tokens go. Its numbers are
// numeric's, which a double would change.
void appendMinified(std::string& out, std::string_view v) {
    if (!isUtf8(v)) return appendReparsed(out, v, false);
    bool inString = false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < v.size()) out += v[++i];
            else if (c == '"') inString = false;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
            inString = c == '"';
        }
    }
}

void appendScalar(std::string& out, Kind kind, std::string_view v) {
    switch (kind) {
    case Kind::Boolean:
        out += v == "t" || v == "true" ? "true" : "false";
        return;
    case Kind::Float:
        return appendReparsed(out, v, true);
    case Kind::Integer:
    case Kind::Exact:
        if (isJsonNumber(v)) out += v;
        else appendJsonString(out, v);
        return;
    case Kind::Json:
        return appendReparsed(out, v, false);
    case Kind::Jsonb:
        return appendMinified(out, v);
    case Kind::Text:
        return appendJsonString(out, v);
    }
}

// Items of a one-dimensional array literal such as {1,2,NULL} or {"a b",c}
// (nullopt for NULL); nothing when nested or odd.
std::optional<std::vector<std::optional<std::string>>> arrayItems(std::string_view s) {
    if (s.size() < 2 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::vector<std::optional<std::string>> items;
    std::size_t i = 1, n = s.size() - 1;
    if (i == n) return items;
    while (i <= n) {
        std::string item;
        bool quoted = false;
        if (i < n && s[i] == '{') return std::nullopt;
        if (i < n && s[i] == '"') {
            quoted = true;
            ++i;
            while (i < n && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < n) ++i;
                item += s[i++];
            }
            if (i >= n) return std::nullopt;
            ++i;
        } else {
            while (i < n && s[i] != ',') item += s[i++];
        }
        if (!quoted && item == "NULL") items.emplace_back(std::nullopt);
        else items.emplace_back(std::move(item));
        if (i == n) break;
        if (s[i] != ',') return std::nullopt;
        ++i;
    }
    return items;
}

struct Column {
    std::string key;  // "name":
    int source;       // the result column whose value it shows
    Kind kind;
    std::optional<Kind> element;  // set for the arrays answered as JSON arrays
};

// Output columns: a name given twice is one key, at its first place, with the
// value of its last column (as a JSON object built column by column has it).
std::vector<Column> columnsOf(const PGresult* r) {
    int n = PQnfields(r);
    std::vector<Column> out;
    for (int j = 0; j < n; ++j) {
        std::string_view name = PQfname(r, j);
        bool seen = false;
        for (int k = 0; k < j && !seen; ++k) seen = name == PQfname(r, k);
        if (seen) continue;
        int source = j;
        for (int k = j + 1; k < n; ++k)
            if (name == PQfname(r, k)) source = k;
        Column c{"", source, kindOf(PQftype(r, source)), std::nullopt};
        if (Oid e = arrayElement(PQftype(r, source))) c.element = kindOf(e);
        appendJsonString(c.key, name);
        c.key += ':';
        out.push_back(std::move(c));
    }
    return out;
}

void appendCell(std::string& out, const PGresult* r, int row, const Column& c) {
    if (PQgetisnull(r, row, c.source)) {
        out += "null";
        return;
    }
    std::string_view v(PQgetvalue(r, row, c.source), static_cast<std::size_t>(PQgetlength(r, row, c.source)));
    if (!c.element) return appendScalar(out, c.kind, v);
    auto items = arrayItems(v);
    if (!items) return appendJsonString(out, v);
    out += '[';
    for (std::size_t i = 0; i < items->size(); ++i) {
        if (i) out += ',';
        if (const auto& item = (*items)[i]) appendScalar(out, *c.element, *item);
        else out += "null";
    }
    out += ']';
}

}  // namespace

std::string pgRowsJson(const PGresult* r) {
    auto columns = columnsOf(r);
    int rows = PQntuples(r);
    // Values, keys and punctuation; escapes are few, so one allocation mostly suffices.
    std::size_t size = 2, keys = 0;
    for (const auto& c : columns) keys += c.key.size() + 1;
    for (int i = 0; i < rows; ++i) {
        size += keys + 2;
        for (const auto& c : columns) size += static_cast<std::size_t>(PQgetlength(r, i, c.source)) + 6;
    }
    std::string out;
    out.reserve(size + size / 16);
    out += '[';
    for (int i = 0; i < rows; ++i) {
        out += i ? ",{" : "{";
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j) out += ',';
            out += columns[j].key;
            appendCell(out, r, i, columns[j]);
        }
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace devsvc
