// Business status codes of the data service and the exits they lead to.
#include "cmd/db/db.h"

namespace pindra::cmd::db {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

constexpr std::string_view kNotInitialized = "数据库未初始化，请先执行 db init 进行初始化";
constexpr std::string_view kUnavailable = "数据库暂时不可用，请稍后重试";

}  // namespace

bool isSuccessCode(std::string_view code) { return code.empty() || code == "0"; }

std::string failureDetail(std::string_view code, std::string_view errorMsg) {
    std::string out = "[";
    out.append(code);
    out += "] ";
    out.append(errorMsg);
    return out;
}

Failure classifySQLFailure(std::string_view code, std::string_view errorMsg) {
    if (code == "k_sv_000001" && contains(errorMsg, "workspace not found")) return {2, std::string(kNotInitialized)};
    if (code == "k_sv_000001" || startsWith(code, "k_sv_1600")) return {3, std::string(kUnavailable)};
    if (code == "k_sv_000002" || code == "k_sv_1300001") return {1, "SQL 语法错误"};
    if (startsWith(code, "k_sv_1300")) return {2, "SQL 执行失败"};
    if (startsWith(code, "k_sv_")) return {2, "业务错误"};
    return {3, "SQL 接口返回错误"};
}

Failure classifyInitFailure(std::string_view code) {
    if (code == "k_sv_000001" || startsWith(code, "k_sv_1600")) return {3, std::string(kUnavailable)};
    if (code == "k_sv_000002" || startsWith(code, "k_sv_1300")) return {2, "数据库初始化失败"};
    if (startsWith(code, "k_sv_")) return {2, "业务错误"};
    return {3, "初始化接口返回错误"};
}

Failure classifySchemaFailure(std::string_view code, std::string_view errorMsg) {
    if (code == "k_sv_000001" && contains(errorMsg, "workspace not found")) return {2, std::string(kNotInitialized)};
    return {2, "Schema 查询失败"};
}

namespace {

// Length of the white-space character at s[i], or 0: ASCII spaces and the
// Unicode white-space characters.
size_t spaceAt(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
    if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 ||
                                       at(2) == 0xAF))
        return 3;                                                // U+2000-200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Length of the white-space character ending at s[end-1], or 0.
size_t spaceBefore(std::string_view s, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        size_t n = spaceAt(s, end - len);
        if (n == len) return n;
    }
    return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t n = spaceAt(s, b);
        if (n == 0) break;
        b += n;
    }
    size_t e = s.size();
    while (e > b) {
        size_t n = spaceBefore(s.substr(0, e), e);
        if (n == 0) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

}  // namespace pindra::cmd::db
