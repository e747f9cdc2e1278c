/*
 * Answers an app's database requests: making its schema, running its SQL and reporting its
 * structure as JSON or DDL text. The app's name is turned into a schema name, a connection is
 * leased from sessions_, and the raw connection is used only while that lease lives. Structure
 * requests list the relations once and then query the catalogs for each wanted one, with the DDL
 * text coming from pg_ddl. Failures travel back as BusinessError values beside an empty answer.
 * While SQL runs, the server's notices are diverted into the outcome of that request.
 */
#include "pg_engine.h"

#include <libpq-fe.h>
#include <malloc.h>

#include <memory>

#include "pg_ddl.h"
#include "pg_rows.h"
#include "pg_util.h"

namespace devsvc {

namespace {

using ojson = nlohmann::ordered_json;

// At most this many notices are kept per request: a loop that raises one per
// row must not fill the log line (the count of the others is kept).
constexpr std::size_t kNoticesKept = 20;

// The vector belongs to the caller and must outlive the sink. dropped counts what came after the
// limit: of 25 notices 20 are kept and 5 counted.
struct NoticeSink {
    std::vector<std::string>* notices;
    std::size_t dropped = 0;
};

// Called by libpq while it reads from the connection; arg is the sink registered by NoticeCapture.
// The texts are copied into a string because they belong to r, which libpq frees after the call.
void collectNotice(void* arg, const PGresult* r) {
    auto* sink = static_cast<NoticeSink*>(arg);
    if (sink->notices->size() >= kNoticesKept) {
        ++sink->dropped;
        return;
    }
    // PQresultErrorField gives null for a field the message lacks, and a std::string must not be
    // built from null.
    const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
    const char* text = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    std::string notice = std::string(severity ? severity : "NOTICE") + ": " + (text ? text : "");
    sink->notices->push_back(std::move(notice));
}

// Notices of a connection go to the sink while it lives.
class NoticeCapture {
public:
    // libpq keeps the address of sink_ from here on, so the object must stay where it is until
    // close().
    NoticeCapture(PGconn* c, std::vector<std::string>& notices) : conn_(c), sink_{&notices} {
        previous_ = PQsetNoticeReceiver(c, collectNotice, &sink_);
    }
    ~NoticeCapture() { close(); }
    // Puts the earlier receiver back, so that the next user of a pooled connection does not write
    // into a sink that is gone. The count of dropped notices is added as a last line. A second
    // call does nothing, which lets execute() close early and the destructor run afterwards.
    void close() {
        if (!conn_) return;
        PQsetNoticeReceiver(conn_, previous_, nullptr);
        conn_ = nullptr;
        if (sink_.dropped) sink_.notices->push_back("(" + std::to_string(sink_.dropped) + " more notices)");
    }
    // A copy would leave libpq pointing at the sink of the original and would restore the receiver
    // twice.
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;

private:
    PGconn* conn_;
    NoticeSink sink_;
    PQnoticeReceiver previous_;
};

// Takes the server's command tag, such as "INSERT 0 3", and looks only at its first word. Whatever
// does not change rows is reported as DDL, including commands such as SET or BEGIN.
std::string sqlTypeOf(const std::string& cmdStatus) {
    std::string kw = leadingKeyword(cmdStatus);
    if (kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "MERGE" || kw == "COPY") return "DML";
    return "DDL";
}

// Maps the one-letter codes of pg_constraint's confupdtype and confdeltype; "a" takes the last
// line.
const char* actionName(const std::string& code) {
    if (code == "r") return "RESTRICT";
    if (code == "c") return "CASCADE";
    if (code == "n") return "SET NULL";
    if (code == "d") return "SET DEFAULT";
    return "NO ACTION";
}

// json_agg over no rows gives null, which becomes an empty array. Parsing runs with exceptions
// off, so malformed text gives a discarded value that fails is_array() and also ends up as an
// empty array.
ojson jsonList(const std::optional<std::string>& text) {
    if (!text) return ojson::array();
    auto j = ojson::parse(*text, nullptr, false);
    return j.is_array() ? j : ojson::array();
}

// Lists ordinary and partitioned tables, views and materialised views, sorted by name. toRelations
// reads these columns by position, so the two must change together.
PgRows relationsOf(PGconn* c, const std::string& schema) {
    return pgQuery(c,
                 "SELECT c.oid::text, c.relname, c.relkind::text, obj_description(c.oid, 'pg_class'), "
                 "quote_ident(c.relname) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                 "WHERE n.nspname = $1 AND c.relkind IN ('r','p','v','m') ORDER BY c.relname",
                 {schema});
}

// Collects columns, indexes and foreign keys with one query each, then adds the DDL text. The JSON
// type keeps insertion order, so the order of the assignments is the order of the keys in the
// answer.
ojson describe(PGconn* c, const PgRelation& rel) {
    ojson fields = ojson::array();
    // isPrimary holds for each column of a composite key, but isUnique only for a column that is
    // the sole key of a unique index: UNIQUE (a, b) marks neither a nor b. For an array the enum
    // test looks at the element type, so an array of an enum is both isArray and isEnum.
    auto cols = pgQuery(
        c,
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), (NOT a.attnotnull)::text, "
        "pg_get_expr(d.adbin, d.adrelid), col_description(a.attrelid, a.attnum), "
        "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary AND "
        "a.attnum = ANY(i.indkey))::text, "
        "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisunique AND NOT i.indisprimary "
        "AND i.indnkeyatts = 1 AND i.indkey[0] = a.attnum)::text, "
        "(t.typcategory = 'A')::text, (t.typtype = 'e' OR COALESCE(et.typtype = 'e', false))::text, "
        "CASE WHEN t.typcategory = 'A' THEN format_type(t.typelem, NULL) END "
        "FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
        "LEFT JOIN pg_type et ON et.oid = t.typelem AND t.typcategory = 'A' "
        "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
        {rel.oid});
    // Keeps a missing value as JSON null, distinct from an empty string.
    auto opt = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
    for (auto& r : cols.rows) {
        ojson f = ojson::object();
        f["fieldName"] = r[0].value_or("");
        f["type"] = r[1].value_or("");
        f["isNullable"] = r[2].value_or("true") == "true";
        f["defaultValue"] = opt(r[3]);
        f["comment"] = opt(r[4]);
        f["isPrimary"] = r[5].value_or("false") == "true";
        f["isUnique"] = r[6].value_or("false") == "true";
        f["isArray"] = r[7].value_or("false") == "true";
        f["isEnum"] = r[8].value_or("false") == "true";
        f["arrayElementType"] = opt(r[9]);
        fields.push_back(std::move(f));
    }
    ojson indexes = ojson::array();
    // Asks for the index definition one key at a time, so that an expression appears as its text.
    // The series stops at indnkeyatts, which leaves INCLUDE columns out of indexColumns.
    auto idx = pgQuery(c,
                     "SELECT ic.relname, am.amname, pg_get_indexdef(ix.indexrelid), "
                     "(SELECT json_agg(pg_get_indexdef(ix.indexrelid, k, true) ORDER BY k) "
                     "FROM generate_series(1, ix.indnkeyatts) k)::text "
                     "FROM pg_index ix JOIN pg_class ic ON ic.oid = ix.indexrelid JOIN pg_am am ON am.oid = ic.relam "
                     "WHERE ix.indrelid = $1::oid ORDER BY ic.relname",
                     {rel.oid});
    for (auto& r : idx.rows) {
        ojson j = ojson::object();
        j["indexName"] = r[0].value_or("");
        j["indexColumns"] = jsonList(r[3]);
        j["indexType"] = r[1].value_or("");
        j["indexDef"] = pgUnqualify(r[2].value_or(""), rel.schema);
        indexes.push_back(std::move(j));
    }
    ojson rels = ojson::array();
    // WITH ORDINALITY keeps both column lists in the constraint's order, so equal positions belong
    // together: FOREIGN KEY (a, b) REFERENCES t (x, y) gives ["a","b"] and ["x","y"]. Sorting by
    // column number instead would break the pairs.
    auto fks = pgQuery(c,
                     "SELECT con.conname, "
                     "(SELECT json_agg(a.attname ORDER BY u.ord) FROM unnest(con.conkey) WITH ORDINALITY u(attnum, "
                     "ord) JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = u.attnum)::text, "
                     "ref.relname, "
                     "(SELECT json_agg(a.attname ORDER BY u.ord) FROM unnest(con.confkey) WITH ORDINALITY u(attnum, "
                     "ord) JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = u.attnum)::text, "
                     "con.confupdtype::text, con.confdeltype::text "
                     "FROM pg_constraint con JOIN pg_class ref ON ref.oid = con.confrelid "
                     "WHERE con.conrelid = $1::oid AND con.contype = 'f' ORDER BY con.conname",
                     {rel.oid});
    for (auto& r : fks.rows) {
        ojson j = ojson::object();
        j["fkName"] = r[0].value_or("");
        j["fieldName"] = jsonList(r[1]);
        j["fkTableName"] = r[2].value_or("");
        j["fkFieldName"] = jsonList(r[3]);
        j["updateMethod"] = actionName(r[4].value_or("a"));
        j["removeMethod"] = actionName(r[5].value_or("a"));
        rels.push_back(std::move(j));
    }
    ojson t = ojson::object();
    t["tableName"] = rel.name;
    t["comment"] = rel.comment ? ojson(*rel.comment) : ojson(nullptr);
    t["type"] = rel.kind == "v" ? "view" : rel.kind == "m" ? "materialized_view" : "table";
    t["fields"] = std::move(fields);
    t["indexes"] = std::move(indexes);
    t["relationships"] = std::move(rels);
    // Runs further queries on the same connection, which is free again because the results above
    // were read in full.
    t["tableDef"] = pgTableDDL(c, rel);
    return t;
}

// The fields are filled in PgRelation's order, which differs from the query's: the quoted name is
// column 4 and the comment column 3. The comment stays optional, so a relation without one gets no
// COMMENT statement.
std::vector<PgRelation> toRelations(const PgRows& rows, const std::string& schema) {
    std::vector<PgRelation> out;
    for (auto& r : rows.rows)
        out.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or(""), r[4].value_or(""), r[3], schema});
    return out;
}

}  // namespace

namespace {

// A large answer takes tens of MB twice over (libpq's result, the JSON text)
// and frees them at once. Left to its defaults, malloc hands those pages back
// to the system and each worker thread's arena takes fresh ones for the next
// answer: every page is faulted in anew, which costs more than writing the
// JSON. One shared arena that keeps up to 128 MB free, with blocks below
// 32 MB (malloc's largest threshold) taken from it, serves the next answer
// from memory already mapped.
void keepMemoryForAnswers() {
    // These settings hold for the whole process, not just for this engine. Setting the two
    // thresholds also stops glibc from adjusting them by itself as large blocks are freed.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace

PgEngine::PgEngine(std::string conninfo, std::size_t poolSize, std::optional<AppRoles> roles)
    : sessions_(std::move(conninfo), poolSize, std::move(roles)) {
    keepMemoryForAnswers();
}

std::optional<std::string> PgEngine::health() { return sessions_.health(); }

// The shared way to a connection for requests on an existing app. When it returns nullopt, err
// holds the reason and the callers pass it on unchanged.
std::optional<PgPool::Lease> PgEngine::session(const std::string& app, std::optional<BusinessError>& err) {
    return sessions_.forApp(schemaOf(app), app, err);
}

// Unlike the other requests this one goes through makeSchema instead of session(), since the
// schema may not exist yet. The connection it returns is used only to read where the database is.
Answer<ojson> PgEngine::init(const std::string& app, const std::string& branch) {
    std::optional<BusinessError> err;
    std::string schema = schemaOf(app);
    auto c = sessions_.makeSchema(schema, err);
    if (!c) return {std::nullopt, err};
    ojson d = ojson::object();
    d["apiID"] = app;
    d["name"] = schema;
    PGconn* pc = c->get();
    std::string host = PQhost(pc) ? PQhost(pc) : "";
    if (!host.empty() && host.front() == '/') host = "localhost";
    // No user name or password: only where the database is.
    d["sandboxDatabaseURL"] = "postgresql://" + host + ":" + (PQport(pc) ? PQport(pc) : "") + "/" +
                              (PQdb(pc) ? PQdb(pc) : "") + "?schema=" + schema;
    d["onlineDatabaseURL"] = "";
    d["sandboxBranchName"] = branch;
    return {d, std::nullopt};
}

// Runs one or more statements and returns either a result for each or a single error, with the
// notices in both cases. SQL that unsendableSql turns down is answered before a connection is
// taken.
ExecOutcome PgEngine::execute(const std::string& app, const std::string& sql) {
    ExecOutcome out;
    if ((out.error = unsendableSql(sql))) return out;
    std::optional<BusinessError> err;
    auto lease = session(app, err);
    if (!lease) {
        out.error = err;
        return out;
    }
    PGconn* c = lease->get();
    // Declared after the lease, so it is destroyed first and the receiver is restored while the
    // connection is still held.
    NoticeCapture capture(c, out.notices);
    // The simple-query protocol runs the statements as one implicit
    // transaction and answers one result per statement.
    if (!PQsendQuery(c, sql.c_str())) {
        out.error = BusinessError{kCodeUnavailable, pgError(c)};
        return out;
    }
    std::optional<BusinessError> failure;
    // libpq requires reading until PQgetResult returns null before the connection accepts another
    // command. A failure is therefore only remembered and the loop goes on, otherwise the next
    // user of the connection would find it busy.
    while (PGresult* raw = PQgetResult(c)) {
        PgResult r(raw);
        switch (PQresultStatus(raw)) {
        // Chosen by the kind of answer, not by the statement: INSERT ... RETURNING also lands here
        // and is reported with its returned rows.
        case PGRES_TUPLES_OK: {
            StatementResult s;
            s.sqlType = "SELECT";
            s.recordCount = PQntuples(raw);
            s.data = pgRowsJson(raw);
            out.results.push_back(std::move(s));
            break;
        }
        case PGRES_COMMAND_OK: {
            StatementResult s;
            s.sqlType = sqlTypeOf(PQcmdStatus(raw));
            if (s.sqlType == "DML") {
                // PQcmdTuples gives the count as text, "3" for the tag "INSERT 0 3", and an empty
                // string when the command has none, which std::stoll would throw on.
                const char* n = PQcmdTuples(raw);
                s.affectedRows = n && *n ? std::stoll(n) : 0;
            }
            out.results.push_back(std::move(s));
            break;
        }
        // Sent for text without a statement, such as only a comment; it adds no entry to the
        // results.
        case PGRES_EMPTY_QUERY:
            break;
        // The server is now waiting for data that will not come. Ending the copy with a message
        // makes the server fail the statement, and that error arrives as the next result, handled
        // by the default case.
        case PGRES_COPY_IN:
            PQputCopyEnd(c, "COPY FROM STDIN is not supported");
            break;
        // The rows must be read off the connection before PQgetResult can go on; each buffer is
        // allocated by libpq and freed with PQfreemem.
        case PGRES_COPY_OUT: {
            char* buf = nullptr;
            while (PQgetCopyData(c, &buf, 0) > 0) PQfreemem(buf);
            failure = BusinessError{kCodeExecution, "COPY TO STDOUT is not supported"};
            break;
        }
        default: {
            // Keeps the first failure, which names the cause; errors that follow it would only
            // hide that.
            if (!failure) {
                const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                std::string msg = PQresultErrorMessage(raw);
                while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
                // Cuts the eight characters of the severity prefix, leaving "relation "t" does not
                // exist" and the like. Other severities, such as FATAL, stay in the text.
                if (msg.rfind("ERROR:  ", 0) == 0) msg = msg.substr(8);
                std::string code = state && std::string(state) == "42601" ? kCodeSyntax : kCodeExecution;
                // The server gone or going (connection lost, shut down, restarting): not the SQL's fault.
                std::string st = state ? state : "";
                // Class 08 covers connection errors and 57P a server shutting down or starting up.
                // An error raised by libpq itself may carry no SQLSTATE, so the connection's
                // status is checked too. This comes after the syntax test and overrides its code.
                if (st.rfind("08", 0) == 0 || st.rfind("57P", 0) == 0 || PQstatus(c) == CONNECTION_BAD)
                    code = kCodeUnavailable;
                failure = BusinessError{code, msg};
            }
            break;
        }
        }
    }
    // Must happen before the return: it may still add the line on dropped notices to out.notices,
    // which the destructor could do too late, after out has been moved to the caller.
    capture.close();
    if (failure) {
        // Results gathered before the failure are dropped, so a caller does not take them for work
        // that was kept; the notices stay, as they may help to explain the error.
        out.results.clear();
        out.error = failure;
    }
    return out;
}

// Reports the structure of the app's schema. The names filter applies to tables and views only;
// enums and sequences are listed in full.
Answer<ojson> PgEngine::schema(const std::string& app, const std::vector<std::string>& names) {
    std::string schema = schemaOf(app);
    std::optional<BusinessError> err;
    auto lease = session(app, err);
    if (!lease) return {std::nullopt, err};
    PGconn* c = lease->get();
    auto rels = relationsOf(c, schema);
    if (rels.error) return {std::nullopt, BusinessError{kCodeUnavailable, *rels.error}};
    ojson tables = ojson::array(), views = ojson::array(), mviews = ojson::array();
    // Each wanted relation costs several queries on the one leased connection. Partitioned tables,
    // kind "p", are filed with the ordinary ones.
    for (auto& rel : toRelations(rels, schema)) {
        if (!wanted(names, rel.name)) continue;
        ojson t = describe(c, rel);
        (rel.kind == "v" ? views : rel.kind == "m" ? mviews : tables).push_back(std::move(t));
    }
    ojson enums = ojson::array();
    // Labels follow enumsortorder, the order in which PostgreSQL compares the values, which need
    // not be alphabetical. The inner join leaves out an enum without labels.
    auto er = pgQuery(c,
                    "SELECT t.typname, obj_description(t.oid, 'pg_type'), "
                    "json_agg(e.enumlabel ORDER BY e.enumsortorder)::text FROM pg_type t "
                    "JOIN pg_namespace n ON n.oid = t.typnamespace JOIN pg_enum e ON e.enumtypid = t.oid "
                    "WHERE n.nspname = $1 GROUP BY t.oid, t.typname ORDER BY t.typname",
                    {schema});
    for (auto& r : er.rows) {
        ojson e = ojson::object();
        e["enumName"] = r[0].value_or("");
        e["comment"] = r[1] ? ojson(*r[1]) : ojson(nullptr);
        ojson values = ojson::array();
        for (auto& v : jsonList(r[2])) values.push_back(ojson{{"enumValueName", v}});
        e["enumValues"] = std::move(values);
        enums.push_back(std::move(e));
    }
    ojson seqs = ojson::array();
    // Includes the sequences behind serial and identity columns. Numbers are passed on as strings,
    // because a limit such as 9223372036854775807 would lose digits in a JSON reader that uses
    // doubles.
    auto sr = pgQuery(c,
                    "SELECT sequencename, data_type::text, start_value::text, min_value::text, max_value::text, "
                    "increment_by::text FROM pg_sequences WHERE schemaname = $1 ORDER BY sequencename",
                    {schema});
    for (auto& r : sr.rows) {
        ojson s = ojson::object();
        s["sequenceName"] = r[0].value_or("");
        s["dataType"] = r[1].value_or("");
        s["startValue"] = r[2].value_or("");
        s["minValue"] = r[3].value_or("");
        s["maxValue"] = r[4].value_or("");
        s["increment"] = r[5].value_or("");
        seqs.push_back(std::move(s));
    }
    ojson out = ojson::object();
    out["tables"] = tableData(std::move(tables));
    out["views"] = tableData(std::move(views));
    out["materializedViews"] = tableData(std::move(mviews));
    out["enums"] = std::move(enums);
    out["sequences"] = std::move(seqs);
    return {out, std::nullopt};
}

// Returns an object from relation name to DDL text, in name order. Each text stands for one
// relation and that order ignores dependencies, so a view can come before the table it reads.
Answer<ojson> PgEngine::ddl(const std::string& app, const std::vector<std::string>& names) {
    std::string schema = schemaOf(app);
    std::optional<BusinessError> err;
    auto lease = session(app, err);
    if (!lease) return {std::nullopt, err};
    PGconn* c = lease->get();
    auto rels = relationsOf(c, schema);
    if (rels.error) return {std::nullopt, BusinessError{kCodeUnavailable, *rels.error}};
    ojson out = ojson::object();
    for (auto& rel : toRelations(rels, schema))
        if (wanted(names, rel.name)) out[rel.name] = pgTableDDL(c, rel);
    return {out, std::nullopt};
}

}  // namespace devsvc
