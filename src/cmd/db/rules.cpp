// Business status codes of the data service and the exits they lead to.
#include "cmd/db/db.h"

namespace pindra::cmd::db {

namespace {

// substr clamps the count, so text shorter than the prefix compares unequal instead of throwing.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

constexpr std::string_view kNotInitialized = "数据库未初始化，请先执行 db init 进行初始化";
constexpr std::string_view kUnavailable = "数据库暂时不可用，请稍后重试";

}  // namespace

// An empty code counts as success just like "0", so the request functions go on to return their
// decoded data.
bool isSuccessCode(std::string_view code) { return code.empty() || code == "0"; }

std::string failureDetail(std::string_view code, std::string_view errorMsg) {
    std::string out = "[";
    out.append(code);
    out += "] ";
    out.append(errorMsg);
    return out;
}

Failure classifySQLFailure(std::string_view code, std::string_view errorMsg) {
    // The message test has to precede the plain code test: k_sv_000001 with "workspace not found"
    // gives 2 and the hint to run db init, while the same code with other text falls through to 3.
    if (code == "k_sv_000001" && contains(errorMsg, "workspace not found")) return {2, std::string(kNotInitialized)};
    if (code == "k_sv_000001" || startsWith(code, "k_sv_1600")) return {3, std::string(kUnavailable)};
    // Tested before the k_sv_1300 prefix, which k_sv_1300001 also matches: that code yields 1,
    // whereas k_sv_1300002 yields 2.
    if (code == "k_sv_000002" || code == "k_sv_1300001") return {1, "SQL 语法错误"};
    if (startsWith(code, "k_sv_1300")) return {2, "SQL 执行失败"};
    if (startsWith(code, "k_sv_")) return {2, "业务错误"};
    return {3, "SQL 接口返回错误"};
}

Failure classifyInitFailure(std::string_view code) {
    // No message is passed in, so k_sv_000001 gives 3 here whatever the service wrote.
    if (code == "k_sv_000001" || startsWith(code, "k_sv_1600")) return {3, std::string(kUnavailable)};
    if (code == "k_sv_000002" || startsWith(code, "k_sv_1300")) return {2, "数据库初始化失败"};
    if (startsWith(code, "k_sv_")) return {2, "业务错误"};
    return {3, "初始化接口返回错误"};
}

Failure classifySchemaFailure(std::string_view code, std::string_view errorMsg) {
    if (code == "k_sv_000001" && contains(errorMsg, "workspace not found")) return {2, std::string(kNotInitialized)};
    return {2, "Schema 查询失败"};
}

}  // namespace pindra::cmd::db
