#pragma once
// The service's data directory: everything that lasts between runs.
//
//   DATA/access-secret   the token secret when none is given (0600)
//   DATA/state.sqlite3   Mem0 credentials, uploaded memories, execution reports
//   DATA/sqlite/         the SQLite engine's databases, one file per app
//   DATA/postgres/, run/ the private PostgreSQL cluster (see pg_cluster.h)
//   DATA/pg-role-key     derives the app roles' passwords on an external server (0600)
//   DATA/service.lock    held while a service runs on the directory
//   DATA/service.json    address and secret of the running service (0600), for `env`
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devsvc {

// /var/lib/pindra-dev-service for root, else $XDG_STATE_HOME/pindra-dev-service
// (~/.local/state/pindra-dev-service).
std::string defaultDataDir();

// Creates the directory when missing: 0711 for root (the PostgreSQL server's
// account must enter it, not list it), 0700 otherwise. Returns an error text.
std::optional<std::string> prepareDataDir(const std::string& dir);

// Takes the directory's lock for the life of the process; an error text
// naming the other service's pid when it is taken.
std::optional<std::string> lockDataDir(const std::string& dir);

// The secret kept in DATA/access-secret, made on first use.
std::optional<std::string> loadOrCreateSecret(const std::string& dir, std::string& secret);
// A random key kept in the file at path (0600), made on first use.
std::optional<std::string> loadOrCreateKeyFile(const std::string& path, std::string& key);

// What `env` needs of a running service: {"pid", "url", "engine", "accessSecret"}.
std::optional<std::string> writeRuntimeInfo(const std::string& dir, const nlohmann::json& info);
std::optional<nlohmann::json> readRuntimeInfo(const std::string& dir);
void removeRuntimeInfo(const std::string& dir);

}  // namespace devsvc
