/*
 * Turns the JSON filters of a Mem0 request into an SQL condition by recursive descent.
 * compileFilters() hands the top object to compileObject(), which picks a handler for each key;
 * logical() calls back into compileObject() for nested filters. All of them append to one shared
 * Builder, so SQL text and parameters grow together. Values from the request go into the
 * parameters, while the SQL text is put together from fixed pieces and column names checked
 * beforehand. An Error with text is a reason that stops the whole compilation; nullopt means
 * success.
 */
#include "mem0_filters.h"

#include "timefmt.h"

namespace devsvc {

namespace {

using json = nlohmann::json;
using Error = std::optional<std::string>;

// Collects the SQL of one condition and its parameters.
struct Builder {
    std::string sql;
    // Refers to the params of the caller's SqlCondition, so values land there at once, even if a
    // later key fails.
    std::vector<SqlValue>& params;

    Builder& text(const std::string& s) {
        sql += s;
        return *this;
    }
    // Placeholder and value are added in one step: the nth "?" must belong to the nth parameter,
    // so write no "?" through text().
    Builder& param(SqlValue v) {
        sql += '?';
        params.push_back(std::move(v));
        return *this;
    }
    // "(?, ?, ...)" of the given strings.
    Builder& list(const std::vector<std::string>& values) {
        sql += '(';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) sql += ", ";
            param(values[i]);
        }
        sql += ')';
        return *this;
    }
};

// Declared ahead because logical() and compileObject() call each other.
Error compileObject(const json& f, Builder& b);

// An empty list passes; the callers turn it into a condition that is never true. On an error, out
// may hold the strings before the bad one.
Error strings(const json& v, const std::string& what, std::vector<std::string>& out) {
    if (!v.is_array()) return what + " takes a list of strings";
    for (auto& e : v) {
        if (!e.is_string()) return what + " takes a list of strings";
        out.push_back(e.get<std::string>());
    }
    return std::nullopt;
}

// key becomes part of the SQL unquoted, so it must be a column name, as compileObject() ensures.
// {"eq": "a", "in": ["a", "b"]} on user_id gives (m.user_id = ?) AND (m.user_id IN (?, ?)). "ne"
// uses IS NOT, so that memories with no value in the column match too; with <> the comparison
// would be NULL and drop them.
Error entity(const std::string& key, const json& v, Builder& b) {
    std::string col = "m." + key;
    if (v.is_string()) {
        if (v == "*") return b.text(col + " IS NOT NULL"), std::nullopt;
        return b.text(col + " = ").param(v.get<std::string>()), std::nullopt;
    }
    if (!v.is_object() || v.empty()) return key + " takes a string, \"*\" or an object of eq, ne, in";
    bool first = true;
    for (auto& [op, arg] : v.items()) {
        b.text(first ? "(" : " AND (");
        first = false;
        if ((op == "eq" || op == "ne") && arg.is_string()) {
            if (arg == "*") b.text(col + (op == "eq" ? " IS NOT NULL" : " IS NULL"));
            else b.text(col + (op == "eq" ? " = " : " IS NOT ")).param(arg.get<std::string>());
        } else if (op == "in") {
            std::vector<std::string> values;
            if (auto e = strings(arg, key + " in", values)) return e;
            if (values.empty()) b.text("0");
            else b.text(col + " IN ").list(values);
        } else {
            return key + ": unknown operator or value \"" + op + "\" (eq, ne and in take strings)";
        }
        b.text(")");
    }
    return std::nullopt;
}

// Gives milliseconds, the unit of the stored times: 1700000000 becomes 1700000000000. Fractional
// numbers are refused.
std::optional<std::int64_t> timeOf(const json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>() * 1000;  // seconds since the epoch
    if (!v.is_string()) return std::nullopt;
    std::string s = v.get<std::string>();
    // A bare date means its first instant, so {"lte": "2025-01-31"} leaves out the rest of that
    // day. The zone is looked for from position 19, after the seconds, since the hyphens of the
    // date would otherwise pass for an offset.
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') s += "T00:00:00Z";
    // A time without zone is taken as UTC.
    else if (s.size() >= 19 && s.find_first_of("Zz+", 19) == std::string::npos && s.find('-', 19) == std::string::npos)
        s += "Z";
    return parseTime(s);
}

Error time(const std::string& key, const json& v, Builder& b) {
    static const std::vector<std::pair<std::string, std::string>> ops = {
        {"gt", " > "}, {"gte", " >= "}, {"lt", " < "}, {"lte", " <= "}};
    if (!v.is_object() || v.empty()) return key + " takes an object of gt, gte, lt, lte";
    bool first = true;
    for (auto& [op, arg] : v.items()) {
        std::string sqlOp;
        for (auto& [name, s] : ops)
            if (name == op) sqlOp = s;
        // sqlOp is still empty when no name in the table matched.
        if (sqlOp.empty()) return key + ": unknown operator \"" + op + "\" (gt, gte, lt, lte)";
        auto t = timeOf(arg);
        if (!t) return key + ": " + op + " takes an ISO-8601 time or a date (2025-01-31)";
        b.text(first ? "" : " AND ").text("m." + key + sqlOp).param(*t);
        first = false;
    }
    return std::nullopt;
}

// JSON path of one metadata member: $."key".
Error metadataPath(const std::string& key, std::string& path) {
    // The key is quoted in the path so that "a.b" names one member, not b inside a; a quote in the
    // key would end it early.
    if (key.find('"') != std::string::npos) return "metadata keys with a double quote cannot be filtered on";
    path = "$.\"" + key + "\"";
    return std::nullopt;
}

Error metadata(const json& v, Builder& b) {
    if (!v.is_object() || v.empty()) return "metadata takes an object";
    // "contains" and "eq" count as operators only when they stand alone; beside other keys they
    // are ordinary metadata names.
    bool contains = v.size() == 1 && v.contains("contains");
    const json& pairs = v.size() == 1 && v.contains("eq") ? v["eq"] : contains ? v["contains"] : v;
    // A plain string is searched for in the stored JSON text, so it can match key names as well as
    // values.
    if (contains && pairs.is_string())
        return b.text("instr(m.metadata, ").param(pairs.get<std::string>()).text(") > 0"), std::nullopt;
    if (!pairs.is_object() || pairs.empty()) return "metadata eq and contains take an object of keys and values";
    bool first = true;
    for (auto& [key, want] : pairs.items()) {
        std::string path;
        if (auto e = metadataPath(key, path)) return e;
        b.text(first ? "" : " AND ");
        first = false;
        if (contains) {
            std::string part = want.is_string() ? want.get<std::string>() : want.dump();
            // The cast lets numbers be searched as text: "5" is found in 15.
            b.text("instr(CAST(json_extract(m.metadata, ").param(path).text(") AS TEXT), ").param(part).text(") > 0");
        } else {
            // The wanted value passes through json_extract too, so both sides get the same SQL
            // type: 5 matches a stored 5 but not "5".
            b.text("json_extract(m.metadata, ").param(path).text(") = json_extract(").param(want.dump()).text(", '$')");
        }
    }
    return std::nullopt;
}

Error keywords(const json& v, Builder& b) {
    if (!v.is_object() || v.size() != 1) return "keywords takes {\"contains\": text} or {\"icontains\": text}";
    auto [op, arg] = *v.items().begin();
    if (!arg.is_string() || (op != "contains" && op != "icontains"))
        return "keywords takes {\"contains\": text} or {\"icontains\": text}";
    if (op == "contains") b.text("instr(m.memory, ").param(arg.get<std::string>()).text(") > 0");
    else b.text("instr(lower(m.memory), lower(").param(arg.get<std::string>()).text(")) > 0");
    return std::nullopt;
}

Error memoryIds(const json& v, Builder& b) {
    const json& list = v.is_object() && v.size() == 1 && v.contains("in") ? v["in"] : v;
    std::vector<std::string> ids;
    if (auto e = strings(list, "memory_ids", ids)) return e;
    if (ids.empty()) b.text("0");
    else b.text("m.id IN ").list(ids);
    return std::nullopt;
}

// One shared name is enough: ["a", "b"] matches a memory with categories ["b", "c"]. "contains"
// takes a single string.
Error categories(const json& v, Builder& b) {
    std::vector<std::string> names;
    if (v.is_object() && v.size() == 1 && v.contains("contains") && v["contains"].is_string()) {
        names.push_back(v["contains"].get<std::string>());
    } else {
        const json& list = v.is_object() && v.size() == 1 && v.contains("in") ? v["in"] : v;
        if (auto e = strings(list, "categories", names)) return e;
    }
    if (names.empty()) return b.text("0"), std::nullopt;
    b.text("EXISTS (SELECT 1 FROM json_each(m.categories) WHERE value IN ").list(names).text(")");
    return std::nullopt;
}

// AND, OR: a list of filter objects; NOT: one object or a list, all of it negated.
Error logical(const std::string& key, const json& v, Builder& b) {
    if (key == "NOT" && v.is_object()) {
        b.text("NOT (");
        if (auto e = compileObject(v, b)) return e;
        return b.text(")"), std::nullopt;
    }
    if (!v.is_array() || v.empty()) return key + " takes a non-empty list of filters";
    // The inner brackets hold one filter each, the outer ones the whole list: OR of A and B gives
    // ((A) OR (B)). NOT gives NOT ((A) AND (B)), so a memory matching only A is still returned.
    b.text(key == "NOT" ? "NOT ((" : "((");
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) b.text(key == "OR" ? ") OR (" : ") AND (");
        if (auto e = compileObject(v[i], b)) return e;
    }
    b.text("))");
    return std::nullopt;
}

// Each key's condition gets its own brackets, which keeps an OR inside it from mixing with the
// ANDs around it. Keys come in sorted order: {"user_id": "u", "created_at": {"gte": 0}} gives
// (m.created_at >= ?) AND (m.user_id = ?) with parameters 0 and "u". An empty object matches
// everything.
Error compileObject(const json& f, Builder& b) {
    if (!f.is_object()) return "filters must be an object";
    if (f.empty()) return b.text("1"), std::nullopt;
    bool first = true;
    for (auto& [key, v] : f.items()) {
        b.text(first ? "(" : " AND (");
        first = false;
        Error e;
        if (key == "AND" || key == "OR" || key == "NOT") e = logical(key, v, b);
        else if (key == "user_id" || key == "agent_id" || key == "app_id" || key == "run_id") e = entity(key, v, b);
        else if (key == "created_at" || key == "updated_at") e = time(key, v, b);
        else if (key == "metadata") e = metadata(v, b);
        else if (key == "keywords") e = keywords(v, b);
        else if (key == "memory_ids") e = memoryIds(v, b);
        else if (key == "categories") e = categories(v, b);
        else e = "unknown filter key \"" + key + "\"";
        if (e) return e;
        b.text(")");
    }
    return std::nullopt;
}

}  // namespace

// The SQL is copied to out only on success. After an error out.params may hold values without
// placeholders, so out must not be used then.
std::optional<std::string> compileFilters(const json& filters, SqlCondition& out) {
    out = SqlCondition{};
    if (filters.is_null()) return std::nullopt;
    Builder b{"", out.params};
    if (auto e = compileObject(filters, b)) return e;
    out.sql = b.sql;
    return std::nullopt;
}

}  // namespace devsvc
