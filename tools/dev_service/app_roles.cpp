/*
 * Gives each app schema a PostgreSQL login role of the same name that owns the schema and the
 * objects in it. Passwords are derived from one key and the role name, so they can be computed
 * again whenever a login is needed. Changes are assembled as SQL text and run in one transaction
 * under a shared advisory lock, so a role is prepared completely or not at all. The remaining
 * functions check that such a login works, move schemas over from an earlier owner, close the
 * database to other roles and report rights the service lacks.
 */
#include "app_roles.h"

#include "crypto.h"
#include "pg_util.h"

namespace devsvc {

namespace {

// Runs statements in one transaction, holding a lock that serialises the
// service's changes of roles (two first calls of one app may race).
std::optional<std::string> inLockedTransaction(PGconn* c, const std::string& sql) {
    // PQexec returns the result of the last statement run and stops at the first error. Success
    // therefore means that COMMIT itself was reached; the advisory lock is released when the
    // transaction ends, either way.
    PgResult r(PQexec(c, ("BEGIN; SELECT pg_advisory_xact_lock(hashtext('pindra app roles')); " + sql + "; COMMIT")
                             .c_str()));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) return std::nullopt;
    // Read before the ROLLBACK, because the next PQexec on the connection overwrites the message.
    // The ROLLBACK is needed since the skipped COMMIT leaves the session in a failed transaction.
    std::string err = pgError(c);
    PgResult rollback(PQexec(c, "ROLLBACK"));
    return err;
}

// Hands the schema and every object in it to the role of the same name.
// Indexes and sequences owned by a column follow their table.
constexpr const char* kHandOver = R"SQL(
DO $$
DECLARE
  s text := :name;
  ns oid := (SELECT oid FROM pg_namespace WHERE nspname = s);
  ro oid := (SELECT oid FROM pg_roles WHERE rolname = s);
  o record;
BEGIN
  EXECUTE format('ALTER SCHEMA %I OWNER TO %I', s, s);
  FOR o IN SELECT c.oid::regclass AS obj, c.relkind FROM pg_class c
           WHERE c.relnamespace = ns AND c.relowner <> ro AND c.relkind IN ('r','p','v','m','f') LOOP
    EXECUTE format('ALTER %s %s OWNER TO %I', CASE o.relkind WHEN 'v' THEN 'VIEW' WHEN 'm' THEN 'MATERIALIZED VIEW'
                   WHEN 'f' THEN 'FOREIGN TABLE' ELSE 'TABLE' END, o.obj, s);
  END LOOP;
  FOR o IN SELECT c.oid::regclass AS obj FROM pg_class c
           WHERE c.relnamespace = ns AND c.relowner <> ro AND c.relkind = 'S' LOOP
    EXECUTE format('ALTER SEQUENCE %s OWNER TO %I', o.obj, s);
  END LOOP;
  FOR o IN SELECT t.oid::regtype AS obj, t.typtype FROM pg_type t
           WHERE t.typnamespace = ns AND t.typowner <> ro AND t.typtype IN ('e','d','r','c')
             AND (t.typrelid = 0 OR (SELECT relkind FROM pg_class WHERE oid = t.typrelid) = 'c')
             AND NOT EXISTS (SELECT 1 FROM pg_type e WHERE e.typarray = t.oid) LOOP
    EXECUTE format('ALTER %s %s OWNER TO %I', CASE o.typtype WHEN 'd' THEN 'DOMAIN' ELSE 'TYPE' END, o.obj, s);
  END LOOP;
  FOR o IN SELECT p.oid::regprocedure AS obj, p.prokind FROM pg_proc p
           WHERE p.pronamespace = ns AND p.proowner <> ro LOOP
    EXECUTE format('ALTER %s %s OWNER TO %I', CASE o.prokind WHEN 'a' THEN 'AGGREGATE' ELSE 'ROUTINE' END, o.obj, s);
  END LOOP;
END $$)SQL";

// Can be run again for a role that exists. The role comes before the schema, because AUTHORIZATION
// has to name an existing role.
constexpr const char* kMakeRole = R"SQL(
DO $$
DECLARE
  r text := :name;
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = r) THEN
    EXECUTE format('CREATE ROLE %I LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOREPLICATION NOBYPASSRLS', r);
  END IF;
  EXECUTE format('GRANT CONNECT, TEMPORARY ON DATABASE %I TO %I', current_database(), r);
  -- Not a superuser, the service must be a member to hand the role a schema.
  IF NOT (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) AND NOT pg_has_role(r, 'USAGE') THEN
    EXECUTE format('GRANT %I TO %I', r, current_user);
  END IF;
  EXECUTE format('CREATE SCHEMA IF NOT EXISTS %I AUTHORIZATION %I', r, r);
END $$)SQL";

// The texts above with :name replaced by the name as a literal.
std::string withName(const char* text, const std::string& name) {
    std::string out = text;
    std::string literal = pgQuoteLiteral(name);
    // The search resumes behind the inserted literal, so a name that itself contained ":name"
    // would not be replaced again.
    for (auto at = out.find(":name"); at != std::string::npos; at = out.find(":name", at + literal.size()))
        out.replace(at, 5, literal);
    return out;
}

}  // namespace

// The same key and schema give the same password each time. A change to the key or to the text
// before the name changes every password, and logins fail until setPassword has been applied to
// the roles again. Without a key the password is empty.
PgLogin AppRoles::loginOf(const std::string& schema) const {
    if (key_.empty()) return {schema, ""};
    return {schema, base64UrlEncode(hmacSha256(key_, "role password " + schema))};
}

// Only appends to sql and runs nothing but the encryption. The appended text starts with a
// semicolon, so sql must already hold a statement. Without a key nothing is added and the role
// keeps whatever password it has.
std::optional<std::string> AppRoles::setPassword(PGconn* admin, const std::string& role, std::string& sql) const {
    if (key_.empty()) return std::nullopt;
    // Sent as a verifier, so that no server log shows the password itself.
    char* verifier = PQencryptPasswordConn(admin, loginOf(role).password.c_str(), role.c_str(), nullptr);
    if (!verifier) return "cannot encrypt the password of role " + role + ": " + pgError(admin);
    sql += "; ALTER ROLE " + pgQuoteIdent(role) + " PASSWORD " + pgQuoteLiteral(verifier);
    // The verifier was allocated by libpq and must be released with its own function, after the
    // text has been copied into sql.
    PQfreemem(verifier);
    return std::nullopt;
}

// Safe to repeat: the role and schema are created only if absent, and the handover skips objects
// the role already owns. kMakeRole must come first, since kHandOver looks the role up.
std::optional<std::string> AppRoles::ensure(PGconn* admin, const std::string& schema) const {
    std::string sql = withName(kMakeRole, schema) + "; " + withName(kHandOver, schema);
    if (auto e = setPassword(admin, schema, sql)) return e;
    if (auto e = inLockedTransaction(admin, sql)) return "cannot prepare the role of " + schema + ": " + *e;
    return std::nullopt;
}

std::optional<std::string> AppRoles::checkLogin(PGconn* admin, const std::string& conninfo) const {
    std::string role = kLoginCheckRole;
    // PostgreSQL has no CREATE ROLE IF NOT EXISTS, hence the DO block.
    std::string sql = "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " + pgQuoteLiteral(role) +
                      ") THEN CREATE ROLE " + pgQuoteIdent(role) + " LOGIN; END IF; END $$; GRANT CONNECT ON DATABASE " +
                      pgQuoteIdent(PQdb(admin)) + " TO " + pgQuoteIdent(role);
    if (auto e = setPassword(admin, role, sql)) return e;
    if (auto e = inLockedTransaction(admin, sql)) return e;
    std::string err;
    // Tries a real login over a second connection. The transaction has to be committed by now, as
    // another session cannot see an uncommitted role.
    if (!pgConnect(conninfo, loginOf(role), err)) return err;
    return std::nullopt;
}

std::optional<std::string> AppRoles::adoptSchemasOf(PGconn* admin, const std::string& legacyOwner) const {
    // Only schemas named as this service names them: an external database may hold others.
    auto r = pgQuery(admin,
                     "SELECT nspname FROM pg_namespace WHERE nspname ~ '^app_[a-z0-9_]{0,32}_[0-9a-f]{10}$' "
                     "AND pg_get_userbyid(nspowner) = $1 ORDER BY nspname",
                     {legacyOwner});
    if (r.error) return "cannot list the app schemas: " + *r.error;
    // Each schema is handed over in a transaction of its own. A failure stops the loop but keeps
    // the earlier ones, and a second run lists only the schemas still belonging to legacyOwner.
    for (auto& row : r.rows)
        if (auto e = ensure(admin, row[0].value_or(""))) return e;
    return std::nullopt;
}

// With the rights of PUBLIC gone, an ordinary role needs a grant of its own to connect to the
// database postgres. The legacy role is handled only if it exists, because naming a missing role
// would fail and undo the revokes too. NOLOGIN refuses new logins but does not end sessions
// already open.
std::optional<std::string> closeDatabaseToPublic(PGconn* admin, const std::string& legacyRole) {
    std::string sql =
        "REVOKE ALL ON DATABASE postgres FROM PUBLIC; REVOKE CREATE ON SCHEMA public FROM PUBLIC; "
        "DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " + pgQuoteLiteral(legacyRole) + ") THEN "
        "REVOKE ALL ON DATABASE postgres FROM " + pgQuoteIdent(legacyRole) + "; ALTER ROLE " +
        pgQuoteIdent(legacyRole) + " NOLOGIN; END IF; END $$";
    if (auto e = inLockedTransaction(admin, sql)) return "cannot close the database to other roles: " + *e;
    return std::nullopt;
}

// An empty string means that nothing is missing; otherwise the text names the first gap found. A
// superuser passes at once, since the other two rights are implied.
std::string missingRightsForRoles(PGconn* admin) {
    auto r = pgQuery(admin,
                     "SELECT rolsuper::text, rolcreaterole::text, "
                     "has_database_privilege(current_database(), 'CREATE')::text, current_user FROM pg_roles "
                     "WHERE rolname = current_user");
    if (r.error || r.rows.empty()) return "cannot read the rights of the connection's role: " + r.error.value_or("");
    auto& row = r.rows[0];
    if (row[0] == "true") return "";
    std::string who = "role " + row[3].value_or("");
    if (row[1] != "true") return who + " lacks CREATEROLE";
    if (row[2] != "true") return who + " may not create schemas in the database";
    return "";
}

}  // namespace devsvc
