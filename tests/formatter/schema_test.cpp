/*
 * Checks how table definitions and schema details are printed. formatDdl turns a map of names to
 * DDL text into SQL, and findTables picks entries from tables, views and materialized views.
 * formatSchemaJson prints such a selection as JSON whose outer shape depends on how many entries
 * match. The lookup and selection tests share one small schema in which a table and a view have
 * the same name.
 */
#include <gtest/gtest.h>

#include "formatter/formatter.h"
#include "formatter/steps.h"

namespace pindra::formatter {
namespace {

using DDLMap = std::optional<std::map<std::string, std::string>>;

TEST(FormatDDL, Cases) {
    // One text ends in a newline and the other does not, yet both print with exactly one, followed
    // by a blank line between entries.
    const DDLMap two = std::map<std::string, std::string>{{"users", "CREATE TABLE users (id int);\n"},
                                                          {"orders", "CREATE TABLE orders (id int);"}};
    struct Case {
        const char* name;
        DDLMap ddl;
        std::vector<std::string> names;
        std::string want;
    };
    // A missing name becomes an SQL comment in its place as long as the dictionary has entries;
    // with an empty dictionary the names are joined into one message instead. Empty DDL text still
    // takes its line: "" and "X" give "\n", the separating "\n", then "X\n".
    const Case cases[] = {
        {"all tables in byte order", two, {},
         "CREATE TABLE orders (id int);\n\nCREATE TABLE users (id int);\n"},
        {"requested order kept, repeats printed", two, {"users", "orders", "users"},
         "CREATE TABLE users (id int);\n\nCREATE TABLE orders (id int);\n\nCREATE TABLE users (id int);\n"},
        {"missing table", two, {"users", "missing"},
         "CREATE TABLE users (id int);\n\n-- table \"missing\" not found\n"},
        {"case-sensitive names", two, {"Users"}, "-- table \"Users\" not found\n"},
        {"absent dictionary", std::nullopt, {}, "(0 tables)\n"},
        {"empty dictionary", std::map<std::string, std::string>{}, {}, "(0 tables)\n"},
        {"empty dictionary with names", std::map<std::string, std::string>{}, {"a", "b"}, "table not found: a, b\n"},
        {"empty DDL text", std::map<std::string, std::string>{{"t", ""}, {"u", "X"}}, {}, "\n\nX\n"},
        {"byte order puts upper case first", std::map<std::string, std::string>{{"b", "B"}, {"Z", "z"}, {"a", "A"}},
         {}, "z\n\nA\n\nB\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDdl(c.ddl, c.names), c.want) << c.name;
}

// The remaining fields keep their defaults, which the JSON test below sees as null members and an
// empty tableDef.
types::TableInfo table(std::string name, std::string type) {
    types::TableInfo t;
    t.tableName = std::move(name);
    t.type = std::move(type);
    return t;
}

// "users" is both a table and a view, and the tables are deliberately unsorted, so results show
// schema order rather than name order.
types::GetSchemaData schema() {
    types::GetSchemaData d;
    d.schema.tables.data = std::vector<types::TableInfo>{table("users", "table"), table("orders", "table")};
    d.schema.views.data = std::vector<types::TableInfo>{table("active_users", "view"), table("users", "view")};
    d.schema.materializedViews.data = std::vector<types::TableInfo>{table("stats", "materialized view")};
    return d;
}

std::vector<std::string> namesAndTypes(const std::vector<types::TableInfo>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.tableName + "/" + t.type);
    return out;
}

TEST(FindTables, SchemaOrderTablesThenViewsThenMaterialized) {
    const auto d = schema();
    // The names act as a filter, not as an order: "stats" is asked for first but comes last.
    // Asking for "users" twice does not double it, though it matches both the table and the view,
    // and the unknown name is skipped silently.
    EXPECT_EQ(namesAndTypes(findTables(d, {"stats", "users", "orders", "users", "nothing"})),
              (std::vector<std::string>{"users/table", "orders/table", "users/view", "stats/materialized view"}));
    EXPECT_TRUE(findTables(d, {"USERS"}).empty());
    EXPECT_TRUE(findTables(types::GetSchemaData{}, {"users"}).empty());
}

TEST(FormatSchemaJSON, SelectionShapes) {
    const auto d = schema();
    // No match gives an empty array, one match a bare object, and more an array.
    EXPECT_EQ(formatSchemaJson(d, {"nothing"}), "[]\n");
    EXPECT_EQ(formatSchemaJson(types::GetSchemaData{}, {}), "[]\n");

    // The unknown name does not count towards the shape, so two names with one match still give an
    // object.
    const std::string single = formatSchemaJson(d, {"orders", "nothing"});
    EXPECT_EQ(single,
              "{\n"
              "  \"tableName\": \"orders\",\n"
              "  \"comment\": null,\n"
              "  \"type\": \"table\",\n"
              "  \"fields\": null,\n"
              "  \"indexes\": null,\n"
              "  \"relationships\": null,\n"
              "  \"tableDef\": \"\"\n"
              "}\n");

    const std::string all = formatSchemaJson(d, {});
    ASSERT_EQ(all.front(), '[');
    std::vector<size_t> at;
    // The quotes are part of the search text, which keeps "users" from matching inside
    // "active_users".
    for (const char* n : {"\"users\"", "\"orders\"", "\"active_users\"", "\"stats\""}) at.push_back(all.find(n));
    for (size_t i = 0; i + 1 < at.size(); ++i) EXPECT_LT(at[i], at[i + 1]);
    // The search starts at "orders", past the table called users, so a hit has to be the later
    // view.
    EXPECT_NE(all.find("\"users\"", at[1]), std::string::npos);  // the view of the same name follows

    const std::string two = formatSchemaJson(d, {"orders", "active_users"});
    // These six characters are the opening bracket and the first indented object, enough to tell
    // the array shape from a bare object.
    EXPECT_EQ(two.substr(0, 6), "[\n  {\n");
    EXPECT_LT(two.find("orders"), two.find("active_users"));
}

TEST(FormatSchemaJSON, FieldsIndentedWithEscapes) {
    types::GetSchemaData d;
    types::TableInfo t = table("t", "table");
    t.comment = "a <b> & c";
    types::FieldInfo f;
    f.fieldName = "id";
    f.type = "int4";
    f.defaultValue = "nextval('t_id_seq'::regclass)";
    f.isPrimary = true;
    t.fields = std::vector<types::FieldInfo>{f};
    // An empty list prints as [], while relationships, left unset, prints as null.
    t.indexes = std::vector<types::IndexInfo>{};
    t.tableDef = "CREATE TABLE t (\n  id int4\n);";
    // No names are given and the schema holds a single view, so the output is a bare object: the
    // shape follows the number of matches, not whether names were requested.
    d.schema.views.data = std::vector<types::TableInfo>{t};
    EXPECT_EQ(formatSchemaJson(d, {}),
              "{\n"
              "  \"tableName\": \"t\",\n"
              "  \"comment\": \"a \\u003cb\\u003e \\u0026 c\",\n"
              "  \"type\": \"table\",\n"
              "  \"fields\": [\n"
              "    {\n"
              "      \"fieldName\": \"id\",\n"
              "      \"type\": \"int4\",\n"
              "      \"isNullable\": false,\n"
              "      \"defaultValue\": \"nextval('t_id_seq'::regclass)\",\n"
              "      \"comment\": null,\n"
              "      \"isPrimary\": true,\n"
              "      \"isUnique\": false,\n"
              "      \"isArray\": false,\n"
              "      \"isEnum\": false,\n"
              "      \"arrayElementType\": null\n"
              "    }\n"
              "  ],\n"
              "  \"indexes\": [],\n"
              "  \"relationships\": null,\n"
              "  \"tableDef\": \"CREATE TABLE t (\\n  id int4\\n);\"\n"
              "}\n");
}

}  // namespace
}  // namespace pindra::formatter
