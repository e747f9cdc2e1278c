#pragma once
// PostgreSQL engine: one schema per app in one database, reached through a
// connection pool.
// The platform's own database is PostgreSQL, so this engine also reports
// enums, sequences, views, materialised views, array columns and comments.
#include "pg_sessions.h"
#include "sql_engine.h"

namespace devsvc {

class PgEngine : public SqlEngine {
public:
    // roles: nullopt runs every app as the connection string's role.
    PgEngine(std::string conninfo, std::size_t poolSize, std::optional<AppRoles> roles = std::nullopt);
    PgSessions& sessions() { return sessions_; }
    std::string name() const override { return "postgresql"; }
    std::optional<std::string> health() override;
    Answer<nlohmann::ordered_json> init(const std::string& app, const std::string& branch) override;
    ExecOutcome execute(const std::string& app, const std::string& sql) override;
    Answer<nlohmann::ordered_json> schema(const std::string& app, const std::vector<std::string>& names) override;
    Answer<nlohmann::ordered_json> ddl(const std::string& app, const std::vector<std::string>& names) override;

    static std::string schemaOf(const std::string& app) { return "app_" + appStem(app); }

private:
    // A pooled connection searching the app's schema, which must exist.
    std::optional<PgPool::Lease> session(const std::string& app, std::optional<BusinessError>& err);

    PgSessions sessions_;
};

}  // namespace devsvc
