#pragma once
// Mem0 search and list filters as an SQL condition over the stored
// memories (table alias m).
//
//   {"user_id": "u"}                        flat keys are ANDed
//   {"AND": [...]}, {"OR": [...]}, {"NOT": [...] or {...}}
//   user_id, agent_id, app_id, run_id       "v", "*" (any value), {"eq"|"ne": v}, {"in": [...]}
//   created_at, updated_at                  {"gt"|"gte"|"lt"|"lte": time}
//   metadata                                {"k": v} or {"eq": {"k": v}}: equal values;
//                                           {"contains": {"k": "part"}} or {"contains": "part"}
//   keywords                                {"contains"|"icontains": "text"}
//   memory_ids                              [...] or {"in": [...]}
//   categories                              [...] or {"in": [...]}, {"contains": "c"}
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsvc {

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct SqlCondition {
    std::string sql = "1";           // placeholders are "?", in the order of params
    std::vector<SqlValue> params;
};

// The condition for filters (null: everything); the reason when they are malformed.
std::optional<std::string> compileFilters(const nlohmann::json& filters, SqlCondition& out);

}  // namespace devsvc
