#pragma once
// What `db sql` and `db schema` print: SQL results as psql-style tables or
// JSON, and schemas as DDL or JSON. Every function returns the complete text;
// the caller writes it to standard output unchanged.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/db.h"

namespace pindra::formatter {

// SQL results: JSON when asJSON, else text.
std::string Format(const std::vector<types::SQLExecuteResult>& results, bool asJSON);

// The steps of Format, exposed for tests.
std::string formatJSON(const std::vector<types::SQLExecuteResult>& results);
std::string formatSingleJSON(const types::SQLExecuteResult& result);
std::string formatMultiJSON(const std::vector<types::SQLExecuteResult>& results);
std::string formatText(const std::vector<types::SQLExecuteResult>& results);
std::string renderTable(std::string_view data);
// Appending forms, so large outputs are built in one buffer.
void appendText(const std::vector<types::SQLExecuteResult>& results, std::string& out);
void appendTable(std::string_view data, std::string& out);

// Cell text of one JSON value given as text (which must be valid JSON):
// "<null>", the string itself, an integer, %g, t/f, or compact JSON for
// lists and objects. False when the value cannot be decoded (a number beyond
// the range of a 64-bit float).
bool formatValue(std::string_view rawValue, std::string& out);

// Schemas.
std::string FormatDDL(const std::optional<std::map<std::string, std::string>>& ddl,
                      const std::vector<std::string>& names);
std::string FormatSchemaJSON(const types::GetSchemaData& data, const std::vector<std::string>& names);
std::vector<types::TableInfo> findTables(const types::GetSchemaData& data, const std::vector<std::string>& names);

}  // namespace pindra::formatter
