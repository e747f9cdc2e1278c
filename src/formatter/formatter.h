#pragma once
// What `db sql` and `db schema` print: SQL results as psql-style tables or
// JSON, and schemas as DDL or JSON. SQL results can be written to an Output
// in pieces as they are rendered; the string forms return the whole text.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formatter/output.h"
#include "types/db.h"

namespace pindra::formatter {

// SQL results: JSON when asJSON, else text.
void format(const std::vector<types::SQLExecuteResult>& results, bool asJSON, Output& out);
std::string format(const std::vector<types::SQLExecuteResult>& results, bool asJSON);

// Schemas.
std::string formatDdl(const std::optional<std::map<std::string, std::string>>& ddl,
                      const std::vector<std::string>& names);
std::string formatSchemaJson(const types::GetSchemaData& data, const std::vector<std::string>& names);

}  // namespace pindra::formatter
