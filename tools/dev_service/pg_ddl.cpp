/*
 * Builds the SQL text that recreates a relation by reading PostgreSQL's catalogs over the given
 * connection; it changes nothing in the database. Views take a short path of their own, while a
 * table is put together from column and constraint lines gathered first. The pieces follow the
 * order a replay needs: sequences that defaults call, the table, the ownership of those sequences,
 * the remaining indexes, then the comments. Names are quoted by the server and those of the app's
 * own schema are left unqualified, so the text can be replayed into another schema.
 */
#include "pg_ddl.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace devsvc {

namespace {

// pg_sequence's columns, as text: type, start, increment, min, max, cache, cycle.
constexpr const char* kSequenceColumns =
    "format_type(q.seqtypid, NULL), q.seqstart::text, q.seqincrement::text, q.seqmin::text, q.seqmax::text, "
    "q.seqcache::text, q.seqcycle::text";

// The options of one sequence as numbers, so that they can be compared with the defaults of its
// type. sequenceAt sets each field, so the initial values here do not reach sequenceOptions.
struct Sequence {
    std::string type;
    std::int64_t start = 1, increment = 1, min = 1, max = 0, cache = 1;
    bool cycle = false;
};

// From the seven kSequenceColumns at row[from].
Sequence sequenceAt(const PgRow& row, std::size_t from) {
    // The columns were cast to text from bigint, so each fits std::stoll's 64 bits; a null reads
    // as 0.
    auto num = [&](std::size_t i) { return std::stoll(row[from + i].value_or("0")); };
    // A boolean cast to text in SQL reads "true" or "false", unlike libpq's plain "t" and "f",
    // hence the comparison with the whole word.
    return {row[from].value_or("bigint"), num(1), num(2), num(3), num(4), num(5), row[from + 6].value_or("") == "true"};
}

// The options in which a sequence differs from a new one of its type, e.g.
// "START WITH 100 INCREMENT BY 10"; empty when it differs in none.
std::string sequenceOptions(const Sequence& s) {
    // The default bounds depend on the type: 32767 for smallint, 2147483647 for integer, and the
    // 64-bit maximum for anything else, which is bigint.
    std::int64_t typeMax = s.type == "smallint" ? std::numeric_limits<std::int16_t>::max()
                           : s.type == "integer" ? std::numeric_limits<std::int32_t>::max()
                                                 : std::numeric_limits<std::int64_t>::max();
    // Negating first and then subtracting 1 stays in range even for bigint, whose minimum has no
    // positive counterpart.
    std::int64_t typeMin = -typeMax - 1;
    bool up = s.increment > 0;
    // An ascending sequence defaults to 1 up to the type's maximum, a descending one to the type's
    // minimum up to -1. An integer sequence with increment -1, bounds -2147483648 and -1 and start
    // -1 therefore yields only "INCREMENT BY -1".
    std::int64_t defMin = up ? 1 : typeMin, defMax = up ? typeMax : -1;
    std::vector<std::string> opts;
    // PostgreSQL starts at the sequence's own lower bound (upper when descending), not at the
    // type's default. A sequence with min 5 and start 5 thus needs "MINVALUE 5" but no START WITH.
    if (s.start != (up ? s.min : s.max)) opts.push_back("START WITH " + std::to_string(s.start));
    if (s.increment != 1) opts.push_back("INCREMENT BY " + std::to_string(s.increment));
    if (s.min != defMin) opts.push_back("MINVALUE " + std::to_string(s.min));
    if (s.max != defMax) opts.push_back("MAXVALUE " + std::to_string(s.max));
    if (s.cache != 1) opts.push_back("CACHE " + std::to_string(s.cache));
    if (s.cycle) opts.push_back("CYCLE");
    std::string text;
    for (const auto& o : opts) text += (text.empty() ? "" : " ") + o;
    return text;
}

// Handles both kinds of view. The query text comes from the server; its trailing semicolon and
// blanks are cut so that exactly one semicolon ends the statement. COMMENT ON must name the right
// kind, as PostgreSQL rejects VIEW for a materialised view.
std::string viewDDL(PGconn* c, const PgRelation& rel) {
    auto def = pgQuery(c, "SELECT pg_get_viewdef($1::oid, true)", {rel.oid});
    std::string body = def.rows.empty() ? "" : def.rows[0][0].value_or("");
    while (!body.empty() && (body.back() == ';' || body.back() == '\n' || body.back() == ' ')) body.pop_back();
    std::string text = std::string(rel.kind == "m" ? "CREATE MATERIALIZED VIEW " : "CREATE VIEW ") + rel.quoted +
                       " AS\n" + body + ";\n";
    if (rel.comment)
        text += std::string("COMMENT ON ") + (rel.kind == "m" ? "MATERIALIZED VIEW " : "VIEW ") + rel.quoted +
                " IS " + pgQuoteLiteral(*rel.comment) + ";\n";
    return text;
}

// The sequences the table's column defaults draw from (nextval, as serial
// columns have): made before the table, and given back to their owning
// column after it. IF NOT EXISTS: tables may share one.
void sequenceDDL(PGconn* c, const PgRelation& rel, std::string& before, std::string& after) {
    // Follows the dependency records from the table's defaults to sequences. DISTINCT folds two
    // columns that draw from the same one. Identity columns do not show up here, since their
    // sequence hangs on the column and not on a default; pgTableDDL writes those options inline.
    // Columns of the result: 0 the name, 1 to 7 kSequenceColumns, 8 the owning column.
    auto seqs = pgQuery(c,
                        std::string("SELECT DISTINCT CASE WHEN n.nspname = $2 THEN quote_ident(s.relname) ELSE "
                                    "quote_ident(n.nspname) || '.' || quote_ident(s.relname) END, ") +
                            kSequenceColumns +
                            ", quote_ident(oa.attname) FROM pg_attrdef d "
                            "JOIN pg_depend dep ON dep.classid = 'pg_attrdef'::regclass AND dep.objid = d.oid "
                            "AND dep.refclassid = 'pg_class'::regclass "
                            "JOIN pg_class s ON s.oid = dep.refobjid AND s.relkind = 'S' "
                            "JOIN pg_namespace n ON n.oid = s.relnamespace "
                            "JOIN pg_sequence q ON q.seqrelid = s.oid "
                            "LEFT JOIN pg_depend own ON own.classid = 'pg_class'::regclass AND own.objid = s.oid "
                            "AND own.refclassid = 'pg_class'::regclass AND own.refobjid = d.adrelid AND own.deptype = 'a' "
                            "LEFT JOIN pg_attribute oa ON oa.attrelid = own.refobjid AND oa.attnum = own.refobjsubid "
                            "WHERE d.adrelid = $1::oid ORDER BY 1",
                        {rel.oid, rel.schema});
    for (auto& r : seqs.rows) {
        std::string name = r[0].value_or("");
        Sequence s = sequenceAt(r, 1);
        std::string opts = sequenceOptions(s);
        before += "CREATE SEQUENCE IF NOT EXISTS " + name + " AS " + s.type + (opts.empty() ? "" : " " + opts) + ";\n";
        // Null when no column of this table owns the sequence, for example when it belongs to
        // another table or was made on its own. The statement goes to after because OWNED BY needs
        // the table to exist.
        if (r[8]) after += "ALTER SEQUENCE " + name + " OWNED BY " + rel.quoted + "." + *r[8] + ";\n";
    }
}

}  // namespace

// Removes each occurrence of the schema name and its dot. With schema "s1", "CREATE INDEX i ON
// s1.t" becomes "CREATE INDEX i ON t".
std::string pgUnqualify(std::string text, const std::string& schema) {
    const std::string prefix = schema + ".";
    // The search resumes at the same position, because the erase has moved the following text
    // there.
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}

// Needs rel.oid, kind, quoted and schema to be filled in; the oid selects the catalog rows, while
// quoted is what goes into the text.
std::string pgTableDDL(PGconn* c, const PgRelation& rel) {
    if (rel.kind == "v" || rel.kind == "m") return viewDDL(c, rel);
    std::vector<std::string> lines;
    std::vector<std::string> comments;
    // System columns have numbers below 1 and dropped columns keep their row, so both are filtered
    // out. The idd join finds the internal sequence behind an identity column; for other columns
    // the seven values from index 7 are null.
    auto cols = pgQuery(c,
                        std::string("SELECT quote_ident(a.attname), format_type(a.atttypid, a.atttypmod), "
                                    "a.attnotnull::text, pg_get_expr(d.adbin, d.adrelid), "
                                    "col_description(a.attrelid, a.attnum), a.attidentity::text, "
                                    "a.attgenerated::text, ") +
                            kSequenceColumns +
                            " FROM pg_attribute a "
                            "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                            "LEFT JOIN pg_depend idd ON a.attidentity IN ('a', 'd') AND idd.classid = 'pg_class'::regclass "
                            "AND idd.refclassid = 'pg_class'::regclass AND idd.refobjid = a.attrelid "
                            "AND idd.refobjsubid = a.attnum AND idd.deptype = 'i' "
                            "LEFT JOIN pg_sequence q ON q.seqrelid = idd.objid "
                            "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                        {rel.oid});
    for (auto& r : cols.rows) {
        std::string l = "  " + r[0].value_or("") + " " + r[1].value_or("");
        if (r[2].value_or("false") == "true") l += " NOT NULL";
        std::string identity = r[5].value_or(""), generated = r[6].value_or("");
        // The catalog keeps a generated column's expression in the same place as a default, so
        // r[3] means one or the other depending on attgenerated.
        if (generated == "s" && r[3]) {
            l += " GENERATED ALWAYS AS (" + *r[3] + ") STORED";
        } else if (r[3]) {
            l += " DEFAULT " + *r[3];
        }
        if (!identity.empty()) {
            l += identity == "a" ? " GENERATED ALWAYS AS IDENTITY" : " GENERATED BY DEFAULT AS IDENTITY";
            // An identity sequence with default options adds nothing; one that starts at 100 gives
            // "GENERATED BY DEFAULT AS IDENTITY (START WITH 100)".
            if (r[7]) {
                std::string opts = sequenceOptions(sequenceAt(r, 7));
                if (!opts.empty()) l += " (" + opts + ")";
            }
        }
        lines.push_back(l);
        if (r[4]) comments.push_back("COMMENT ON COLUMN " + rel.quoted + "." + r[0].value_or("") + " IS " +
                                     pgQuoteLiteral(*r[4]) + ";\n");
    }
    std::string text, owned;
    // text now opens with the CREATE SEQUENCE statements, which must precede the table whose
    // defaults call nextval on them; owned waits until the table is closed.
    sequenceDDL(c, rel, text, owned);
    // Primary keys, unique constraints and foreign keys come first, then checks and exclusions, by
    // name within each group, so an unchanged table gives the same text each time. NOT NULL is
    // already written with its column.
    auto cons = pgQuery(c,
                        "SELECT quote_ident(conname), pg_get_constraintdef(oid, true) FROM pg_constraint "
                        "WHERE conrelid = $1::oid AND contype IN ('p','u','f','c','x') ORDER BY "
                        "CASE contype WHEN 'p' THEN 0 WHEN 'u' THEN 1 WHEN 'f' THEN 2 ELSE 3 END, conname",
                        {rel.oid});
    for (auto& r : cons.rows) lines.push_back("  CONSTRAINT " + r[0].value_or("") + " " + r[1].value_or(""));
    text += "CREATE TABLE " + rel.quoted + " (\n";
    // Columns and constraints share one list, so the comma is left out only after its last entry.
    for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
    text += ");\n";
    text += owned;
    // Indexes that a constraint refers to are skipped: a primary key or unique constraint makes
    // its index itself, and a second CREATE INDEX of that name would fail.
    auto idx = pgQuery(c,
                       "SELECT pg_get_indexdef(ix.indexrelid) FROM pg_index ix JOIN pg_class ic ON ic.oid = "
                       "ix.indexrelid WHERE ix.indrelid = $1::oid AND NOT EXISTS (SELECT 1 FROM pg_constraint k "
                       "WHERE k.conindid = ix.indexrelid) ORDER BY ic.relname",
                       {rel.oid});
    for (auto& r : idx.rows) text += pgUnqualify(r[0].value_or(""), rel.schema) + ";\n";
    if (rel.comment) text += "COMMENT ON TABLE " + rel.quoted + " IS " + pgQuoteLiteral(*rel.comment) + ";\n";
    for (auto& cm : comments) text += cm;
    return text;
}

}  // namespace devsvc
