// What `db schema` prints: DDL text per table, or the table records as JSON.
#include <set>

#include "formatter/formatter.h"
#include "formatter/steps.h"
#include "json/record.h"

namespace pindra::formatter {

// With no DDL at all, the names asked for share one "table not found" line; otherwise each missing
// name gets its own "-- table" line amid the DDL. Texts follow the order of names, and a repeated
// name prints its text again.
std::string formatDdl(const std::optional<std::map<std::string, std::string>>& ddl,
                      const std::vector<std::string>& names) {
    if (!ddl || ddl->empty()) {
        if (names.empty()) return "(0 tables)\n";
        std::string out = "table not found: ";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ", ";
            out += names[i];
        }
        out.push_back('\n');
        return out;
    }
    std::vector<std::string> chosen = names;
    if (chosen.empty()) {
        // std::map keeps its keys in ascending byte order.
        for (const auto& entry : *ddl) chosen.push_back(entry.first);
    }
    std::string out;
    for (size_t i = 0; i < chosen.size(); ++i) {
        // Each entry ends in a line feed, so this one leaves a blank line between entries.
        if (i > 0) out.push_back('\n');
        auto it = ddl->find(chosen[i]);
        if (it == ddl->end()) {
            out += "-- table \"" + chosen[i] + "\" not found\n";
            continue;
        }
        out += it->second;
        // The empty check must come first, since back() on an empty string is undefined.
        if (it->second.empty() || it->second.back() != '\n') out.push_back('\n');
    }
    return out;
}

// Results follow the schema's order, tables before views before materialized views, not the order
// of names. A repeated name adds nothing, a name found in two groups yields both records, and an
// unmatched name is dropped silently.
std::vector<types::TableInfo> findTables(const types::GetSchemaData& data, const std::vector<std::string>& names) {
    const std::set<std::string> wanted(names.begin(), names.end());
    std::vector<types::TableInfo> found;
    for (const types::TableData* group :
         {&data.schema.tables, &data.schema.views, &data.schema.materializedViews}) {
        if (!group->data) continue;
        for (const types::TableInfo& t : *group->data) {
            if (wanted.count(t.tableName) > 0) found.push_back(t);
        }
    }
    return found;
}

std::string formatSchemaJson(const types::GetSchemaData& data, const std::vector<std::string>& names) {
    std::vector<types::TableInfo> selected;
    if (!names.empty()) {
        selected = findTables(data, names);
    } else {
        for (const types::TableData* group :
             {&data.schema.tables, &data.schema.views, &data.schema.materializedViews}) {
            if (group->data) selected.insert(selected.end(), group->data->begin(), group->data->end());
        }
    }
    if (selected.empty()) return "[]\n";
    std::string out;
    json::Writer w(out, true);
    // The shape depends on how many were selected, not how many were named: two names with one
    // match print a bare record, two matches an array.
    if (selected.size() == 1) {
        json::write(w, selected[0]);
    } else {
        w.beginArray();
        for (const auto& t : selected) json::write(w, t);
        w.endArray();
    }
    out.push_back('\n');
    return out;
}

}  // namespace pindra::formatter
