/*
 * Turns JSON text or parsed JSON into database records, and records back into ordered JSON.
 * decodeText parses the text and hands the value to decode, which goes through decodeTop into one
 * reader function per record; these call each other for nested records and pass down a growing key
 * path that names fields in errors. A Status is empty on success and holds an Error on failure, so
 * a true Status means trouble. Text for ExecSQLData first goes through a direct scanner, which
 * gives way to the general route at the first shape it does not handle. The toJSON overloads rely
 * on insertion order for the order of keys.
 */
#include "types/db.h"

#include <cctype>
#include <charconv>

#include "formatter/jsonscan.h"
#include "json/reader.h"

namespace pindra::types {

namespace {

using J = nlohmann::json;
using nlohmann::ordered_json;

// Reads of nested records carry the dotted path of keys from the top record
// so that type errors name the field the way callers already parse them:
// "json: cannot unmarshal string into Go struct field TableInfo.schema.tables.data.fields of type ...".
std::string joinPath(const std::string& path, std::string_view key) {
    // No dot before the first key: an empty path and "schema" give "schema", and that path with
    // "tables" gives "schema.tables".
    if (path.empty()) return std::string(key);
    std::string out = path;
    out.push_back('.');
    out.append(key);
    return out;
}

// Names the record together with its place in the document, as the context for ObjectReader.
// Fields of a table inside a schema answer get "TableInfo.schema.tables.data"; a record read at
// the top gets the bare struct name without a trailing dot.
std::string recordContext(std::string_view structName, const std::string& path) {
    std::string out(structName);
    if (!path.empty()) {
        out.push_back('.');
        out += path;
    }
    return out;
}

// structName: the record holding the field; path: dotted keys down to and
// including the field.
Error fieldTypeError(const J& v, std::string_view structName, const std::string& path, std::string_view goType) {
    // The path goes in unchanged after the struct name, so it must already end in the field's own
    // key; callers pass the result of joinPath.
    return Error("json: cannot unmarshal " + json::kindName(v) + " into Go struct field " + std::string(structName) + "." +
                 path + " of type " + std::string(goType));
}

// For a value at the top of the document, where there is no field to name, so the text says "Go
// value" instead of "Go struct field".
Error valueTypeError(const J& v, std::string_view goType) {
    return Error("json: cannot unmarshal " + json::kindName(v) + " into Go value of type " + std::string(goType));
}

// A record member that holds a nested record: absent or null leaves it as is.
template <class T, class Fn>
void readRecord(json::ObjectReader& r, std::string_view key, T& out, std::string_view structName,
                const std::string& path, std::string_view goType, Fn decodeFn) {
    // The nested record is decoded in place, so keys missing from the JSON leave the values
    // already in `out` untouched.
    const J* m = r.member(key);
    if (m == nullptr || m->is_null()) return;
    std::string childPath = joinPath(path, key);
    if (!m->is_object()) {
        r.fail(fieldTypeError(*m, structName, childPath, goType));
        return;
    }
    // A true Status is a failure. It is handed to the outer reader, so an error deep inside the
    // document climbs one level at a time through each r.status().
    if (Status st = decodeFn(*m, out, childPath)) r.fail(*st);
}

// A record member that holds a list of records. Absent or null keeps "no
// list"; a null element stays a zero record.
template <class T, class Fn>
void readRecordList(json::ObjectReader& r, std::string_view key, std::optional<std::vector<T>>& out,
                    std::string_view structName, const std::string& path, std::string_view elemGoType,
                    Fn decodeFn) {
    // Unlike readRecord, which decodes into the existing record, this one builds a new list and
    // replaces the old one as a whole. Elements of an earlier list are not merged with the new
    // ones.
    const J* m = r.member(key);
    if (m == nullptr || m->is_null()) return;
    // Elements share this path and carry no index: an error in the third table reads the same as
    // one in the first.
    std::string childPath = joinPath(path, key);
    if (!m->is_array()) {
        r.fail(fieldTypeError(*m, structName, childPath, "[]" + std::string(elemGoType)));
        return;
    }
    std::vector<T> list;
    list.reserve(m->size());
    for (const J& e : *m) {
        // Value-initialised, so a null or rejected element still has defined contents when it is
        // appended below.
        T item{};
        if (!e.is_null()) {
            if (!e.is_object()) {
                // A bad element is reported but does not end the loop. It is still appended, so
                // positions in the list match those in the JSON array: [{}, null, 5] gives three
                // records and one error.
                r.fail(fieldTypeError(e, structName, childPath, elemGoType));
            } else if (Status st = decodeFn(e, item, childPath)) {
                r.fail(*st);
            }
        }
        list.push_back(std::move(item));
    }
    // Reached for [] too, which leaves a present but empty list and so differs from the early
    // return for null.
    out = std::move(list);
}

// This and the reader functions below share one form: build an ObjectReader with the path as
// context, read each member, return the collected status. They are defined from the innermost
// record outwards, because a parent passes its child's function by name.
Status decodeResult(const J& v, SQLExecuteResult& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("SQLExecuteResult", path));
    r.str("sqlType", out.SqlType).str("data", out.Data).i64("affectedRows", out.AffectedRows).i64("recordCount",
                                                                                                 out.RecordCount);
    return r.status();
}

// The only member is a list, so an object without "results" succeeds and leaves the list as it
// was.
Status decodeExec(const J& v, ExecSQLData& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("ExecSQLData", path));
    readRecordList(r, "results", out.Results, "ExecSQLData", path, "types.SQLExecuteResult", decodeResult);
    return r.status();
}

// A leaf of the schema tree. DefaultValue, Comment and ArrayElementType are optional texts, while
// the other texts and the flags have no state for "not sent".
Status decodeField(const J& v, FieldInfo& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("FieldInfo", path));
    r.str("fieldName", out.FieldName)
        .str("type", out.Type)
        .boolean("isNullable", out.IsNullable)
        .str("defaultValue", out.DefaultValue)
        .str("comment", out.Comment)
        .boolean("isPrimary", out.IsPrimary)
        .boolean("isUnique", out.IsUnique)
        .boolean("isArray", out.IsArray)
        .boolean("isEnum", out.IsEnum)
        .str("arrayElementType", out.ArrayElementType);
    return r.status();
}

Status decodeIndex(const J& v, IndexInfo& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("IndexInfo", path));
    r.str("indexName", out.IndexName)
        .strList("indexColumns", out.IndexColumns)
        .str("indexType", out.IndexType)
        .str("indexDef", out.IndexDef);
    return r.status();
}

Status decodeRelationship(const J& v, Relationship& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("Relationship", path));
    r.str("fkName", out.FkName)
        .strList("fieldName", out.FieldName)
        .str("fkTableName", out.FkTableName)
        .strList("fkFieldName", out.FkFieldName)
        .str("updateMethod", out.UpdateMethod)
        .str("removeMethod", out.RemoveMethod);
    return r.status();
}

// Passes its own path on to three child lists. With path "schema.tables.data", errors about a
// column's place are built from "schema.tables.data.fields" and those of an index from
// "schema.tables.data.indexes".
Status decodeTable(const J& v, TableInfo& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("TableInfo", path));
    r.str("tableName", out.TableName).str("comment", out.Comment).str("type", out.Type);
    readRecordList(r, "fields", out.Fields, "TableInfo", path, "types.FieldInfo", decodeField);
    readRecordList(r, "indexes", out.Indexes, "TableInfo", path, "types.IndexInfo", decodeIndex);
    readRecordList(r, "relationships", out.Relationships, "TableInfo", path, "types.Relationship",
                   decodeRelationship);
    r.str("tableDef", out.TableDef);
    return r.status();
}

// Count is taken from the JSON and not compared with the number of tables read.
Status decodeTableData(const J& v, TableData& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("TableData", path));
    readRecordList(r, "data", out.Data, "TableData", path, "types.TableInfo", decodeTable);
    r.i64("count", out.Count);
    return r.status();
}

// Enum values arrive as objects with one key, not as bare strings, so each needs a record reader
// of its own.
Status decodeEnumValue(const J& v, EnumValueVO& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("EnumValueVO", path));
    r.str("enumValueName", out.EnumValueName);
    return r.status();
}

Status decodeEnum(const J& v, EnumInfo& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("EnumInfo", path));
    r.str("enumName", out.EnumName).str("comment", out.Comment);
    readRecordList(r, "enumValues", out.EnumValues, "EnumInfo", path, "types.EnumValueVO", decodeEnumValue);
    return r.status();
}

// Numeric properties of the sequence are read as strings and not converted here, so their digits
// are kept exactly as sent.
Status decodeSequence(const J& v, SequenceInfo& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("SequenceInfo", path));
    r.str("sequenceName", out.SequenceName)
        .str("dataType", out.DataType)
        .str("startValue", out.StartValue)
        .str("minValue", out.MinValue)
        .str("maxValue", out.MaxValue)
        .str("increment", out.Increment);
    return r.status();
}

// Tables, views and materialised views have the same layout and share decodeTableData. The path
// alone tells them apart in errors: "schema.views.data" against "schema.tables.data".
Status decodeSchemaResponse(const J& v, SchemaResponse& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("SchemaResponse", path));
    readRecord(r, "tables", out.Tables, "SchemaResponse", path, "types.TableData", decodeTableData);
    readRecord(r, "views", out.Views, "SchemaResponse", path, "types.TableData", decodeTableData);
    readRecord(r, "materializedViews", out.MaterializedViews, "SchemaResponse", path, "types.TableData",
               decodeTableData);
    readRecordList(r, "enums", out.Enums, "SchemaResponse", path, "types.EnumInfo", decodeEnum);
    readRecordList(r, "sequences", out.Sequences, "SchemaResponse", path, "types.SequenceInfo", decodeSequence);
    return r.status();
}

// The outermost step of the path: called with an empty one, it passes "schema" down, and
// decodeSchemaResponse extends that to "schema.tables" and so on.
Status decodeSchemaData(const J& v, GetSchemaData& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("GetSchemaData", path));
    readRecord(r, "schema", out.Schema, "GetSchemaData", path, "types.SchemaResponse", decodeSchemaResponse);
    return r.status();
}

// Reads a dictionary whose keys are data, not field names, so it walks the object itself instead
// of asking ObjectReader for known members.
Status decodeDDLData(const J& v, GetSchemaDDLData& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("GetSchemaDDLData", path));
    const J* m = r.member("ddl");
    if (m != nullptr && !m->is_null()) {
        std::string childPath = joinPath(path, "ddl");
        // Checked before the dictionary is created, so a value of the wrong type does not turn "no
        // dictionary" into an empty one. An empty object does create it.
        if (!m->is_object()) {
            r.fail(fieldTypeError(*m, "GetSchemaDDLData", childPath, "map[string]string"));
        } else {
            // Entries are merged into an existing dictionary, as a decoder
            // filling a map does; a null value gives an empty text.
            if (!out.DDL) out.DDL.emplace();
            for (auto it = m->begin(); it != m->end(); ++it) {
                if (it.value().is_string()) {
                    (*out.DDL)[it.key()] = it.value().get_ref<const std::string&>();
                } else if (it.value().is_null()) {
                    (*out.DDL)[it.key()];
                } else {
                    // The path stops at "ddl" and does not include the offending table name. The
                    // loop goes on, so entries after a bad one are still stored.
                    r.fail(fieldTypeError(it.value(), "GetSchemaDDLData", childPath, "string"));
                }
            }
        }
    }
    return r.status();
}

Status decodeInit(const J& v, InitDatabaseData& out, const std::string& path) {
    json::ObjectReader r(v, recordContext("InitDatabaseData", path));
    r.str("apiID", out.APIID)
        .str("name", out.Name)
        .str("sandboxDatabaseURL", out.SandboxDatabaseURL)
        .str("onlineDatabaseURL", out.OnlineDatabaseURL)
        .str("sandboxBranchName", out.SandboxBranchName);
    return r.status();
}

// Top-level entry: null leaves the record as it is; anything but an object fails.
template <class T, class Fn>
Status decodeTop(const J& v, T& out, std::string_view goType, Fn decodeFn) {
    // Success without touching `out`: the text "null" is accepted for every record type, and the
    // caller keeps what the record held before.
    if (v.is_null()) return std::nullopt;
    if (!v.is_object()) return valueTypeError(v, goType);
    // The empty path marks the top level; joinPath and recordContext then add no leading or
    // trailing dot.
    return decodeFn(v, out, std::string());
}

// An absent text becomes JSON null, while an empty one stays "", so the two remain distinct after
// a round trip.
ordered_json optString(const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
}

ordered_json optStrings(const std::optional<std::vector<std::string>>& l) {
    if (!l) return ordered_json(nullptr);
    // Made an array explicitly because a default-constructed JSON value is null; without this an
    // empty list would be written as null instead of [].
    ordered_json a = ordered_json::array();
    for (const auto& s : *l) a.push_back(s);
    return a;
}

// The toJSON overloads for the elements stand further down. The call still finds them, because
// argument-dependent lookup at instantiation searches the namespace of T, which is this one.
template <class T>
ordered_json optList(const std::optional<std::vector<T>>& l) {
    if (!l) return ordered_json(nullptr);
    ordered_json a = ordered_json::array();
    for (const auto& e : *l) a.push_back(toJSON(e));
    return a;
}

}  // namespace

// One overload per record, so that generic code such as decodeText can pick the reader from the
// type of `out`. The quoted type name appears only in the error for a top-level value that is
// neither null nor an object.
Status decode(const J& v, ExecSQLData& out) { return decodeTop(v, out, "types.ExecSQLData", decodeExec); }
Status decode(const J& v, SQLExecuteResult& out) {
    return decodeTop(v, out, "types.SQLExecuteResult", decodeResult);
}
Status decode(const J& v, GetSchemaData& out) {
    return decodeTop(v, out, "types.GetSchemaData", decodeSchemaData);
}
Status decode(const J& v, SchemaResponse& out) {
    return decodeTop(v, out, "types.SchemaResponse", decodeSchemaResponse);
}
Status decode(const J& v, TableData& out) { return decodeTop(v, out, "types.TableData", decodeTableData); }
Status decode(const J& v, TableInfo& out) { return decodeTop(v, out, "types.TableInfo", decodeTable); }
Status decode(const J& v, FieldInfo& out) { return decodeTop(v, out, "types.FieldInfo", decodeField); }
Status decode(const J& v, IndexInfo& out) { return decodeTop(v, out, "types.IndexInfo", decodeIndex); }
Status decode(const J& v, Relationship& out) {
    return decodeTop(v, out, "types.Relationship", decodeRelationship);
}
Status decode(const J& v, EnumInfo& out) { return decodeTop(v, out, "types.EnumInfo", decodeEnum); }
Status decode(const J& v, SequenceInfo& out) {
    return decodeTop(v, out, "types.SequenceInfo", decodeSequence);
}
Status decode(const J& v, GetSchemaDDLData& out) {
    return decodeTop(v, out, "types.GetSchemaDDLData", decodeDDLData);
}
Status decode(const J& v, InitDatabaseData& out) {
    return decodeTop(v, out, "types.InitDatabaseData", decodeInit);
}

template <class T>
Status decodeText(std::string_view text, T& out) {
    // The lambda runs on the parsed value and its Status goes back through readDocument, so syntax
    // errors and type errors reach the caller by the same return value.
    return json::readDocument(text, [&](const J& v) { return decode(v, out); });
}

// The template body is in this source file, so other translation units can link only to the types
// instantiated here; a new record needs its own line. ExecSQLData is absent because it has a
// separate non-template overload below.
template Status decodeText(std::string_view, SQLExecuteResult&);
template Status decodeText(std::string_view, GetSchemaData&);
template Status decodeText(std::string_view, SchemaResponse&);
template Status decodeText(std::string_view, TableData&);
template Status decodeText(std::string_view, TableInfo&);
template Status decodeText(std::string_view, FieldInfo&);
template Status decodeText(std::string_view, IndexInfo&);
template Status decodeText(std::string_view, Relationship&);
template Status decodeText(std::string_view, EnumInfo&);
template Status decodeText(std::string_view, SequenceInfo&);
template Status decodeText(std::string_view, GetSchemaDDLData&);
template Status decodeText(std::string_view, InitDatabaseData&);

namespace {

namespace scan = formatter::scan;

// Outcome of the direct reading of an SQL answer: done, or a shape it does
// not handle (letter-case variants of keys, wrong types, ...), which the
// general reader then decides with its exact error texts.
enum class Fast { Done, Fallback };

// Compares without regard to ASCII case: "SQLTYPE" folds to "sqlType", "sql_type" does not because
// the lengths differ. The casts are needed because std::tolower is undefined for negative char
// values.
bool foldsTo(std::string_view key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// A key of the record: its exact name, or Fallback for anything that could
// match a field only without regard to case (non-ASCII keys included).
bool plainKey(const scan::Token& k, std::string_view& key) {
    // The raw token of a plain string is its text between two quotes, so the key can be a view
    // into the input. A key that would need decoding first is left to the general reader.
    if (!k.plain) return false;
    key = k.raw.substr(1, k.raw.size() - 2);
    for (char c : key) {
        // Some non-ASCII letters fold to ASCII ones under Unicode rules, U+017F to "s" for
        // instance, so foldsTo, which compares bytes, could not rule out a match.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool isNull(const scan::Token& t) { return t.kind == scan::Kind::Null; }

// Null counts as read and leaves `out` unchanged. Any other kind that is not a string is not
// reported here but left to the general reader, which words the error.
Fast readString(const scan::Token& t, std::string& out) {
    if (isNull(t)) return Fast::Done;
    if (t.kind != scan::Kind::String) return Fast::Fallback;
    if (t.plain) {
        // Drops the two quotes: the raw token "DML" has five characters, and three are copied from
        // offset 1.
        out.assign(t.raw.data() + 1, t.raw.size() - 2);
    } else {
        // Cleared first, so that text from an earlier occurrence of the same key cannot remain in
        // front of the decoded one.
        out.clear();
        scan::decodeString(t.raw, out);
    }
    return Fast::Done;
}

Fast readInt(const scan::Token& t, std::optional<int64_t>& out) {
    if (isNull(t)) return Fast::Done;
    if (t.kind != scan::Kind::Number) return Fast::Fallback;
    int64_t v = 0;
    auto res = std::from_chars(t.raw.data(), t.raw.data() + t.raw.size(), v);
    // Both checks are needed. A number beyond int64_t, such as 9223372036854775808, sets ec; 1.5
    // or 1e3 parses a leading 1 without an error but stops before the end of the token. Either way
    // the general reader decides.
    if (res.ec != std::errc() || res.ptr != t.raw.data() + t.raw.size()) return Fast::Fallback;
    out = v;
    return Fast::Done;
}

// Reads one statement's result straight from the scanner. On Fallback `r` may be half filled and
// the scanner stands somewhere inside the object, so the caller has to give up both.
Fast readResult(scan::Scanner& s, SQLExecuteResult& r) {
    if (!s.expect('{')) return Fast::Fallback;
    s.skipSpace();
    if (s.peek() == '}') {
        s.advance();
        return Fast::Done;
    }
    for (;;) {
        s.skipSpace();
        scan::Token k, v;
        std::string_view key;
        // The value is consumed before the key is looked at, so an unknown key needs no branch of
        // its own. A trailing comma ends here too: after it comes '}' where a quote is required.
        if (s.peek() != '"' || !s.string(k) || !s.expect(':') || !s.value(v)) return Fast::Fallback;
        if (!plainKey(k, key)) return Fast::Fallback;
        Fast f = Fast::Done;
        if (key == "sqlType") {
            f = readString(v, r.SqlType);
        } else if (key == "data") {
            f = readString(v, r.Data);
        } else if (key == "affectedRows") {
            f = readInt(v, r.AffectedRows);
        } else if (key == "recordCount") {
            f = readInt(v, r.RecordCount);
        } else if (foldsTo(key, "sqlType") || foldsTo(key, "data") || foldsTo(key, "affectedRows") ||
                   foldsTo(key, "recordCount")) {
            // A key such as "SQLTYPE" may still mean the field, and that matching is the general
            // reader's business. Passing over it as unknown would lose the value without any
            // error.
            f = Fast::Fallback;
        }
        if (f != Fast::Done) return f;
        // A comma leads to the next member and a brace ends the object; anything else is left for
        // the general reader to judge.
        if (s.expect(',')) continue;
        if (s.expect('}')) return Fast::Done;
        return Fast::Fallback;
    }
}

// Scans the whole answer in one pass without building a JSON tree. It reports no errors itself:
// whatever it cannot finish is a Fallback, and `out` is then exactly as it was on entry.
Fast readExecSQLData(std::string_view text, ExecSQLData& out) {
    scan::Scanner s(text);
    if (!s.expect('{')) return Fast::Fallback;
    // Work is done on a copy, which replaces `out` only at the very end. It starts from `out` and
    // not from an empty record, so an answer without "results" keeps the existing list.
    ExecSQLData d = out;
    s.skipSpace();
    if (s.peek() != '}') {
        for (;;) {
            s.skipSpace();
            scan::Token k;
            std::string_view key;
            if (s.peek() != '"' || !s.string(k) || !s.expect(':')) return Fast::Fallback;
            if (!plainKey(k, key)) return Fast::Fallback;
            if (key == "results") {
                s.skipSpace();
                if (s.peek() == 'n') {
                    scan::Token v;
                    if (!s.value(v) || !isNull(v)) return Fast::Fallback;
                    d.Results.reset();
                } else {
                    if (!s.expect('[')) return Fast::Fallback;
                    std::vector<SQLExecuteResult> list;
                    s.skipSpace();
                    // An empty array skips the element loop but still reaches the assignment
                    // below, so the list is present with no elements.
                    if (s.peek() == ']') {
                        s.advance();
                    } else {
                        for (;;) {
                            s.skipSpace();
                            SQLExecuteResult r;
                            // A null element leaves `r` as a zero record and is still appended, as
                            // in readRecordList. [{"sqlType":"DML","affectedRows":3}, null] gives
                            // two records, the second without counts.
                            if (s.peek() == 'n') {
                                scan::Token v;
                                if (!s.value(v) || !isNull(v)) return Fast::Fallback;
                            } else if (readResult(s, r) != Fast::Done) {
                                return Fast::Fallback;
                            }
                            list.push_back(std::move(r));
                            if (s.expect(',')) continue;
                            if (s.expect(']')) break;
                            return Fast::Fallback;
                        }
                    }
                    // Replaces the list instead of appending, so when "results" occurs twice with
                    // arrays, the last one counts.
                    d.Results = std::move(list);
                }
            } else if (foldsTo(key, "results")) {
                return Fast::Fallback;
            } else {
                scan::Token v;
                // Members other than "results" are stepped over, so extra fields in the answer do
                // not force the slower route.
                if (!s.value(v)) return Fast::Fallback;
            }
            if (s.expect(',')) continue;
            if (s.expect('}')) break;
            return Fast::Fallback;
        }
    } else {
        s.advance();
    }
    s.skipSpace();
    // Anything but white space after the closing brace rejects the direct reading, although the
    // object itself was complete.
    if (!s.atEnd()) return Fast::Fallback;
    out = std::move(d);
    return Fast::Done;
}

}  // namespace

Status decodeText(std::string_view text, ExecSQLData& out) {
    // A Fallback costs a second pass from the start of the text, which works because the first
    // attempt left `out` alone. All error texts come from this second pass.
    if (readExecSQLData(text, out) == Fast::Done) return std::nullopt;
    return json::readDocument(text, [&](const J& v) { return decode(v, out); });
}

// ordered_json keeps keys in the order of assignment, so in this and the following overloads the
// order of the lines is the order in the output; moving a line changes the bytes written.
ordered_json toJSON(const ExecuteSQLRequest& r) {
    ordered_json o = ordered_json::object();
    o["sql"] = r.SQL;
    return o;
}

ordered_json toJSON(const SQLExecuteResult& r) {
    ordered_json o = ordered_json::object();
    o["sqlType"] = r.SqlType;
    o["data"] = r.Data;
    // The test is for presence, not for a non-zero count: a stored 0 is written as 0, and only a
    // missing count leaves the key out.
    if (r.AffectedRows) o["affectedRows"] = *r.AffectedRows;
    if (r.RecordCount) o["recordCount"] = *r.RecordCount;
    return o;
}

ordered_json toJSON(const ExecSQLData& r) {
    ordered_json o = ordered_json::object();
    o["results"] = optList(r.Results);
    return o;
}

// Absent optional texts keep their key with a null value, in contrast to the counts of
// SQLExecuteResult, whose keys disappear.
ordered_json toJSON(const FieldInfo& r) {
    ordered_json o = ordered_json::object();
    o["fieldName"] = r.FieldName;
    o["type"] = r.Type;
    o["isNullable"] = r.IsNullable;
    o["defaultValue"] = optString(r.DefaultValue);
    o["comment"] = optString(r.Comment);
    o["isPrimary"] = r.IsPrimary;
    o["isUnique"] = r.IsUnique;
    o["isArray"] = r.IsArray;
    o["isEnum"] = r.IsEnum;
    o["arrayElementType"] = optString(r.ArrayElementType);
    return o;
}

ordered_json toJSON(const IndexInfo& r) {
    ordered_json o = ordered_json::object();
    o["indexName"] = r.IndexName;
    o["indexColumns"] = optStrings(r.IndexColumns);
    o["indexType"] = r.IndexType;
    o["indexDef"] = r.IndexDef;
    return o;
}

ordered_json toJSON(const Relationship& r) {
    ordered_json o = ordered_json::object();
    o["fkName"] = r.FkName;
    o["fieldName"] = optStrings(r.FieldName);
    o["fkTableName"] = r.FkTableName;
    o["fkFieldName"] = optStrings(r.FkFieldName);
    o["updateMethod"] = r.UpdateMethod;
    o["removeMethod"] = r.RemoveMethod;
    return o;
}

ordered_json toJSON(const TableInfo& r) {
    ordered_json o = ordered_json::object();
    o["tableName"] = r.TableName;
    o["comment"] = optString(r.Comment);
    o["type"] = r.Type;
    o["fields"] = optList(r.Fields);
    o["indexes"] = optList(r.Indexes);
    o["relationships"] = optList(r.Relationships);
    o["tableDef"] = r.TableDef;
    return o;
}

// Count is written as stored and not derived from the list, so code that changes Data has to
// update it too.
ordered_json toJSON(const TableData& r) {
    ordered_json o = ordered_json::object();
    o["data"] = optList(r.Data);
    o["count"] = r.Count;
    return o;
}

ordered_json toJSON(const EnumValueVO& r) {
    ordered_json o = ordered_json::object();
    o["enumValueName"] = r.EnumValueName;
    return o;
}

ordered_json toJSON(const EnumInfo& r) {
    ordered_json o = ordered_json::object();
    o["enumName"] = r.EnumName;
    o["comment"] = optString(r.Comment);
    o["enumValues"] = optList(r.EnumValues);
    return o;
}

ordered_json toJSON(const SequenceInfo& r) {
    ordered_json o = ordered_json::object();
    o["sequenceName"] = r.SequenceName;
    o["dataType"] = r.DataType;
    o["startValue"] = r.StartValue;
    o["minValue"] = r.MinValue;
    o["maxValue"] = r.MaxValue;
    o["increment"] = r.Increment;
    return o;
}

// The three TableData members are not optional, so their keys always hold an object; one that was
// never filled comes out as {"data":null,"count":0}. Enums and sequences can be null.
ordered_json toJSON(const SchemaResponse& r) {
    ordered_json o = ordered_json::object();
    o["tables"] = toJSON(r.Tables);
    o["views"] = toJSON(r.Views);
    o["materializedViews"] = toJSON(r.MaterializedViews);
    o["enums"] = optList(r.Enums);
    o["sequences"] = optList(r.Sequences);
    return o;
}

ordered_json toJSON(const GetSchemaData& r) {
    ordered_json o = ordered_json::object();
    o["schema"] = toJSON(r.Schema);
    return o;
}

// Keeps "no dictionary" apart from an empty one: the first is written as null, the second as {}.
ordered_json toJSON(const GetSchemaDDLData& r) {
    ordered_json o = ordered_json::object();
    if (!r.DDL) {
        o["ddl"] = nullptr;
    } else {
        // A dictionary: keys in ascending byte order, which std::map keeps.
        ordered_json d = ordered_json::object();
        for (const auto& [k, v] : *r.DDL) d[k] = v;
        o["ddl"] = std::move(d);
    }
    return o;
}

ordered_json toJSON(const InitDatabaseData& r) {
    ordered_json o = ordered_json::object();
    o["apiID"] = r.APIID;
    o["name"] = r.Name;
    o["sandboxDatabaseURL"] = r.SandboxDatabaseURL;
    o["onlineDatabaseURL"] = r.OnlineDatabaseURL;
    o["sandboxBranchName"] = r.SandboxBranchName;
    return o;
}

}  // namespace pindra::types
