#pragma once
// DDL text of a table, view or materialised view of an app's schema, written
// so that it replays on an empty database: identity and generated columns
// as such, and the sequences that column defaults draw from made first.
#include <optional>
#include <string>

#include "pg_util.h"

namespace devsvc {

struct PgRelation {
    std::string oid, name, kind, quoted;
    std::optional<std::string> comment;
    std::string schema;
};

std::string pgTableDDL(PGconn* c, const PgRelation& rel);

// pg_get_indexdef always names the schema; the app's schema is its whole world.
std::string pgUnqualify(std::string text, const std::string& schema);

}  // namespace devsvc
