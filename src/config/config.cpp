/*
 * Works out which app the tool acts for and which gateway it talks to. The load function picks one
 * of two identity sources: a token file, whose JWT payload loadFromTokenFile copies into the
 * Config, or an access-key pair from the environment, whose key parseXApiKey takes apart. The
 * token file has precedence, and once it is found its errors are final, with no fallback to the
 * environment. Failures travel back as error values carrying a CommandFailure, so this code itself
 * throws none.
 */
#include "config/config.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "config/exit.h"
#include "text/base64.h"
#include "text/strings.h"
#include "text/utf8.h"
#include "util/env.h"
#include "fs/fs.h"

#ifndef PINDRA_DEFAULT_INNERAPI_URL
#error "PINDRA_DEFAULT_INNERAPI_URL must name the inner-API gateway"
#endif

namespace pindra::config {

namespace {

constexpr const char* kDefaultTokenFilePath = "/home/gem/workspace/.force/openclaw/pindra-provider-key";
constexpr const char* kDefaultSecretsFilePath = "/home/gem/workspace/.force/openclaw/pindra-openclaw-secrets.json";

// Keeps empty parts, so the result holds one more element than there are separators: "a__b" split
// at '_' gives "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        if (at == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

// Leading decimal integer: white space, an optional sign, digits; the rest is
// ignored. 0 when there is no number or it does not fit. Read the way a
// formatted scan of one integer reads it: the white space is Unicode's, but a
// line feed ends the scan with nothing.
int64_t leadingInt(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        text::Rune r = text::decodeRune(s, i);
        if (r.value == '\n' || !r.valid() || !text::isSpace(r.value)) break;
        i += r.size;
    }
    bool negative = false;
    // Consumes at most one sign, so "+-5" fails the digit test that follows and yields 0.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
    // Accumulate negatively so that the minimum value fits.
    int64_t v = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int d = s[i] - '0';
        // Tests before multiplying, so that v * 10 - d cannot overflow. The division rounds toward
        // zero: with d = 8 the limit is -922337203685477580, with d = 9 it is -922337203685477579,
        // so a v of -922337203685477580 accepts an 8 but not a 9.
        if (v < (kMin + d) / 10) return 0;
        v = v * 10 - d;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" passes the loop but gives
        // 0 here, while the same digits after a minus sign are returned as they are.
        if (v == kMin) return 0;
        return -v;
    }
    return v;
}

}  // namespace

const char* builtinInnerAPIURL() { return PINDRA_DEFAULT_INNERAPI_URL; }

Result<JWTPayload> parseJWTPayload(const std::string& token) {
    auto decoded = text::jwtPayload(token);
    // A malformed token gets a fixed message of its own; other decoding errors keep their text
    // behind a prefix.
    if (!decoded && decoded.error().find<text::MalformedJWT>()) return Error("无效的 JWT 格式");
    if (!decoded) return Error::wrap("解码 JWT payload: ", decoded.error());

    JWTPayload out;
    if (Result<> st = json::read(*decoded, out); st.failed()) return Error::wrap("解析 JWT payload: ", st.error());
    return out;
}

Result<> Config::loadFromTokenFile() {
    auto data = fs::readFile(tokenFilePath);
    if (!data.ok()) return Error::wrap("读取 token 文件: ", data.error());
    // Trimming removes a line feed at the end of the file, and a file of white space alone is
    // reported as empty.
    std::string token(text::trimSpace(*data));
    if (token.empty()) return Error("token 文件为空");
    auto claims = parseJWTPayload(token);
    if (!claims.ok()) return claims.error();
    // The fields are assigned only after reading and parsing have succeeded, so a failure leaves
    // the Config's identity as it was.
    appId = claims->appId;
    tenantId = claims->tenantId;
    appEnv = claims->appEnv;
    accessKey = claims->accessKey;
    return {};
}

// Takes the first part as the tenant, the last as the environment and everything between as the
// app, which may itself contain underscores: "12_my_app_dev" gives tenant 12, app "my_app" and
// environment "dev".
XApiKey parseXApiKey(const std::string& key) {
    std::vector<std::string> parts = split(key, '_');
    XApiKey out;
    // With fewer than three parts, as in "a_b", the whole key becomes the app ID, the tenant stays
    // 0 and the environment stays empty.
    if (parts.size() < 3) {
        out.appID = key;
        return out;
    }
    out.tenantID = leadingInt(parts.front());
    std::string app;
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        // Puts back the underscores that split removed between the middle parts, but none before
        // the first of them.
        if (i > 1) app.push_back('_');
        app += parts[i];
    }
    out.appID = std::move(app);
    out.env = parts.back();
    return out;
}

Result<Config> load(const std::string& canaryEnv) {
    Config cfg;
    cfg.canaryEnv = canaryEnv;
    std::string tokenPath = envValueOr("FORCE_TOKEN_FILE_PATH", kDefaultTokenFilePath);

    // Whatever makes statPath fail, not just a missing file, leads to the access-key branch.
    if (!fs::statPath(tokenPath).ok()) {
        // No token file: the access-key pair from the environment.
        cfg.accessKey = envValueOr("FORCE_AUTHN_ACCESS_KEY", "");
        cfg.accessSecret = envValueOr("FORCE_AUTHN_ACCESS_SECRET", "");
        if (cfg.accessKey.empty() || cfg.accessSecret.empty()) {
            return CommandFailure::cli(1,
                                       "未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + "
                                       "FORCE_AUTHN_ACCESS_SECRET",
                                       true)
                .toError();
        }
        XApiKey k = parseXApiKey(cfg.accessKey);
        cfg.appId = k.appID;
        cfg.tenantId = k.tenantID;
        cfg.appEnv = k.env;
    } else {
        // Has to be set before loadFromTokenFile, which takes the path from this member.
        cfg.tokenFilePath = tokenPath;
        cfg.secretsFilePath = envValueOr("FORCE_SECRETS_FILE_PATH", kDefaultSecretsFilePath);
        if (Result<> st = cfg.loadFromTokenFile(); st.failed()) {
            return CommandFailure::cli(1, "JWT 文件解析失败: " + st.error().text(), true).toError();
        }
    }

    // Applies to both identity sources, so the gateway can be overridden with or without a token
    // file.
    cfg.innerApiHost = envValueOr("FORCE_AUTHN_INNERAPI_DOMAIN", builtinInnerAPIURL());
    return cfg;
}

}  // namespace pindra::config
