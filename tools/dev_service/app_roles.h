#pragma once
// Apps kept apart on PostgreSQL: each app's schema is owned by a role of the
// same name, a member of nothing, and the app's SQL runs logged in as that
// role. Other apps' schemas grant it nothing (no USAGE, no CREATE), and a
// role that is a member of nothing has no other role to SET ROLE to.
#include <optional>
#include <string>

#include <libpq-fe.h>

#include "pg_pool.h"

namespace devsvc {

class AppRoles {
public:
    // passwordKey "": the roles log in without a password (over the private
    // cluster's socket, which the server trusts); else each role's password
    // is derived from the key.
    explicit AppRoles(std::string passwordKey) : key_(std::move(passwordKey)) {}

    PgLogin loginOf(const std::string& schema) const;
    // Makes the app's role and its schema when missing and hands the role
    // the schema and everything in it. admin: a connection of the service's
    // own role (superuser, or CREATEROLE with CREATE on the database).
    std::optional<std::string> ensure(PGconn* admin, const std::string& schema) const;
    // Gives every app schema still owned by legacyOwner (the one role all
    // apps ran as before) its own role.
    std::optional<std::string> adoptSchemasOf(PGconn* admin, const std::string& legacyOwner) const;
    // Whether a role made this way can log in through conninfo: a role
    // kLoginCheckRole, with no rights but CONNECT, tries. The error when not.
    std::optional<std::string> checkLogin(PGconn* admin, const std::string& conninfo) const;

    static constexpr const char* kLoginCheckRole = "pindra_login_check";

private:
    // Appends the statement giving role its password, when roles have one.
    std::optional<std::string> setPassword(PGconn* admin, const std::string& role, std::string& sql) const;

    std::string key_;
};

// The private cluster's database: PUBLIC may not connect, create schemas,
// temporary tables or objects in schema public; each app role is granted
// CONNECT and TEMPORARY by ensure(). The legacy role may not log in any more.
std::optional<std::string> closeDatabaseToPublic(PGconn* admin, const std::string& legacyRole);

// Whether the connection's role may make app roles and schemas: "" when it
// may, else the reason it may not.
std::string missingRightsForRoles(PGconn* admin);

}  // namespace devsvc
