/*
 * Groundwork for running a request's SQL: the raw text is checked before it reaches a database, a
 * statement is classified by its first keyword, and an app's name is turned into a storage name.
 * The remaining functions shape JSON answers and filter tables by name. Nothing here keeps state,
 * so the functions depend on no order of calls.
 */
#include "sql_engine.h"

#include <algorithm>
#include <cctype>

#include "crypto.h"
#include "text/utf8.h"

namespace devsvc {

BusinessError workspaceNotFound(const std::string& app) {
    return {kCodeWorkspaceNotFound, "workspace not found: database of app " + app + " is not initialised"};
}

std::optional<BusinessError> unsendableSql(const std::string& sql) {
    const std::string nothingRun = "; no statement was run";
    if (sql.size() > kMaxSqlBytes)
        return BusinessError{kCodeExecution, "SQL text of " + std::to_string(sql.size()) +
                                                 " bytes is longer than the engine takes (" +
                                                 std::to_string(kMaxSqlBytes) + " bytes)" + nothingRun};
    for (std::size_t i = 0; i < sql.size();) {
        if (sql[i] == '\0')
            return BusinessError{kCodeExecution,
                                 "SQL text contains a NUL byte (U+0000) at byte offset " + std::to_string(i) + nothingRun};
        // Steps by whole characters, so a reported offset is the byte where the bad sequence
        // starts.
        const pindra::text::Rune r = pindra::text::decodeRune(sql, i);
        if (!r.valid())
            return BusinessError{kCodeExecution,
                                 "SQL text is not valid UTF-8 at byte offset " + std::to_string(i) + nothingRun};
        i += r.size;
    }
    return std::nullopt;
}

std::string leadingKeyword(const std::string& sql) {
    std::size_t i = 0, n = sql.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(sql[i]);
        // An opening parenthesis or a stray semicolon is skipped like a blank: "; (select 1)"
        // gives SELECT.
        if (std::isspace(c) || c == '(' || c == ';') {
            ++i;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            auto end = sql.find("*/", i + 2);
            // A comment that is never closed swallows the rest, and the keyword comes out empty.
            i = end == std::string::npos ? n : end + 2;
        } else {
            break;
        }
    }
    std::string kw;
    while (i < n && (std::isalpha(static_cast<unsigned char>(sql[i])) || sql[i] == '_'))
        kw += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return kw;
}

bool isTransactionControl(const std::string& kw) {
    return kw == "BEGIN" || kw == "COMMIT" || kw == "END" || kw == "ROLLBACK" || kw == "SAVEPOINT" ||
           kw == "RELEASE" || kw == "START" || kw == "ABORT";
}

std::string appStem(const std::string& app) {
    std::string readable;
    for (char c : app) {
        if (readable.size() >= 32) break;
        unsigned char u = static_cast<unsigned char>(c);
        readable += std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_';
    }
    // The readable part is lossy: "My-App" and "my_app" both become "my_app", and names are cut at
    // 32 characters. The hash is taken over the unchanged name and keeps such apps apart.
    return readable + "_" + sha256Hex(app).substr(0, 10);
}

std::string dumpJson(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json tableData(nlohmann::ordered_json list) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    // The size has to be read before the move empties the list.
    std::size_t n = list.size();
    t["data"] = std::move(list);
    t["count"] = n;
    return t;
}

bool wanted(const std::vector<std::string>& names, const std::string& table) {
    // An empty list of names means no filter, so it accepts any table.
    return names.empty() || std::find(names.begin(), names.end(), table) != names.end();
}

}  // namespace devsvc
