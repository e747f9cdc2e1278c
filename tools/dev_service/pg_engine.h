#pragma once
// PostgreSQL engine: one schema per app in the database the DSN names.
// The platform's own database is PostgreSQL, so this engine also reports
// enums, sequences, views, materialised views, array columns and comments.
#include "sql_engine.h"

namespace devsvc {

class PgEngine : public SqlEngine {
public:
    explicit PgEngine(std::string dsn);
    std::string name() const override { return "postgresql"; }
    // Connects once; returns an error text when the server cannot be reached.
    std::optional<std::string> probe() const;
    Answer<nlohmann::ordered_json> init(const std::string& app, const std::string& branch) override;
    ExecOutcome execute(const std::string& app, const std::string& sql) override;
    Answer<nlohmann::ordered_json> schema(const std::string& app, const std::vector<std::string>& names) override;
    Answer<nlohmann::ordered_json> ddl(const std::string& app, const std::vector<std::string>& names) override;

    static std::string schemaOf(const std::string& app) { return "app_" + appStem(app); }

private:
    std::string dsn_;
};

}  // namespace devsvc
