#pragma once
// The steps of formatter.h's forms, each on its own: for the formatter's
// files, its tests and its fuzz targets.
#include <string>
#include <string_view>
#include <vector>

#include "formatter/output.h"
#include "formatter/row_tape.h"
#include "types/db.h"

namespace pindra::formatter {

std::string formatJSON(const std::vector<types::SQLExecuteResult>& results);
std::string formatSingleJSON(const types::SQLExecuteResult& result, size_t tapeBytes = RowTape::kBytes);
std::string formatMultiJSON(const std::vector<types::SQLExecuteResult>& results, size_t tapeBytes = RowTape::kBytes);
std::string formatText(const std::vector<types::SQLExecuteResult>& results);
// The text table; its passes tape up to tapeBytes of cells (row_tape.h).
std::string renderTable(std::string_view data, size_t tapeBytes = RowTape::kBytes);
void appendTable(std::string_view data, Output& out, size_t tapeBytes = RowTape::kBytes);

// Cell text of one JSON value given as text (which must be valid JSON):
// "<null>", the string itself, an integer, %g, t/f, or compact JSON for
// lists and objects. False when the value cannot be decoded (a number beyond
// the range of a 64-bit float).
bool formatValue(std::string_view rawValue, std::string& out);

// Re-indents a well-formed JSON text token by token, keeping member order,
// number texts and string escapes; only <, >, & and U+2028/U+2029 inside
// strings are rewritten as \u escapes.
void reindent(std::string_view text, Output& out);

// The tables (views, materialized views) of a schema among those named.
std::vector<types::TableInfo> findTables(const types::GetSchemaData& data, const std::vector<std::string>& names);

}  // namespace pindra::formatter
