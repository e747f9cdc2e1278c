#pragma once
// The engines the service tests run on:
//  - "sqlite": the embedded engine;
//  - "postgresql": the external server that scripts/with-postgres.sh starts
//    for the whole test run (PINDRA_TEST_PG_DSN), given through --pg-dsn-file
//    since its connection string carries a password;
//  - "default": no engine flag, i.e. a private PostgreSQL cluster made in the
//    service's data directory.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testlib/tempdir.h"

namespace pindra::testing {

inline bool postgresInstalled() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (access((e.path() / "bin/initdb").c_str(), X_OK) == 0) return true;
    return false;
}

// The service flags of an engine, or nullopt with the reason to skip.
inline std::optional<std::vector<std::string>> engineArgs(const std::string& engine, std::string& skip) {
    if (engine == "sqlite") return std::vector<std::string>{"--engine", "sqlite"};
    if (engine == "default") {
        if (!postgresInstalled()) {
            skip = "PostgreSQL is not installed";
            return std::nullopt;
        }
        return std::vector<std::string>{"--engine", "auto"};
    }
    const char* dsn = std::getenv("PINDRA_TEST_PG_DSN");
    if (!dsn || !*dsn) {
        skip = "PINDRA_TEST_PG_DSN not set (scripts/with-postgres.sh sets it)";
        return std::nullopt;
    }
    static TempDir dir;
    static const std::string file = dir.write("pg-dsn", dsn, 0600);
    return std::vector<std::string>{"--pg-dsn-file", file};
}

}  // namespace pindra::testing
