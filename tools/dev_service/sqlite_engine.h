/*
 * Declares an engine that holds a directory path and no open connection, so a call that needs a
 * database opens it anew.
 */
#pragma once
// Embedded engine: one SQLite file per app in one directory.
#include "sql_engine.h"

namespace devsvc {

class SqliteEngine : public SqlEngine {
public:
    // The directory must already exist: init creates files in it, not the directory.
    explicit SqliteEngine(std::string dir);
    std::string name() const override { return "sqlite"; }
    std::optional<std::string> health() override;
    Answer<nlohmann::ordered_json> init(const std::string& app, const std::string& branch) override;
    ExecOutcome execute(const std::string& app, const std::string& sql) override;
    Answer<nlohmann::ordered_json> schema(const std::string& app, const std::vector<std::string>& names) override;
    Answer<nlohmann::ordered_json> ddl(const std::string& app, const std::vector<std::string>& names) override;

private:
    // Adds the slash between directory and file name itself.
    std::string pathOf(const std::string& app) const;
    std::string dir_;
};

}  // namespace devsvc
