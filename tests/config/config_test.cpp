/*
 * Checks how a Config is built from a JWT or an access key, from the parsers up to load. The
 * parser tests use literal input, the token file tests go through a temporary directory, and the
 * load tests set the environment with loadWith, which flattens the result or the failure into a
 * Loaded to compare as text. Expected messages are spelled out in full, so a change of wording in
 * the code under test fails here.
 */
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <optional>
#include <sstream>

#include "config/config.h"
#include "config/exit.h"
#include "testlib/scoped_env.h"
#include "testlib/tempdir.h"
#include "text/base64.h"
#include "util/env.h"

namespace pindra::config {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

using Env = std::map<std::string, std::optional<std::string>>;

// The variables set (or, for nullopt, unset) for one call.
class ScopedEnvironment {
public:
    // A list builds each guard in place and does not move it when the next one is added, as a
    // growing vector would. The guards last as long as this object.
    explicit ScopedEnvironment(const Env& env) {
        for (const auto& [k, v] : env) vars_.emplace_back(k.c_str(), v);
    }

private:
    std::list<ScopedEnv> vars_;
};

// Wraps a payload as the middle one of three dot-separated segments. The last segment is the same
// whatever the payload, so a parser that verified signatures would turn these tokens down.
std::string tokenWithPayload(const std::string& payloadJSON) {
    return "eyJhbGciOiJIUzI1NiJ9." + text::base64RawURLEncode(payloadJSON) + ".c2ln";
}

// Raw base64url leaves out the "=" fill. The encoded lengths 20, 22 and 23 leave 0, 2 and 3 over a
// multiple of four, so a decoder that wants full groups has to add none, two and one.
TEST(ParseJWTPayload, PaddingVariants) {
    // Payload lengths 3, 4 and 5 bytes encode to 4, 6 and 7 characters:
    // no fill, "==" and "=" needed.
    struct Case {
        std::string json, appID;
    } cases[] = {
        {R"({"app_id":"ab"})", "ab"},             // 15 bytes -> 20 chars
        {R"({"app_id":"abc"})", "abc"},           // 16 bytes -> 22 chars
        {R"({"app_id":"abcd"})", "abcd"},         // 17 bytes -> 23 chars
    };
    for (const auto& c : cases) {
        auto r = parseJWTPayload(tokenWithPayload(c.json));
        ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().text();
        EXPECT_EQ(r->appId, c.appID);
        // A claim missing from the payload leaves its field at zero.
        EXPECT_EQ(r->tenantId, 0);
    }
}

// Claims the parser does not know, such as exp, are passed over. "App_Id" differs from app_id only
// in case and comes last, so a lookup that ignored case could replace "app_1" with "x".
TEST(ParseJWTPayload, ReadsAllClaims) {
    auto r = parseJWTPayload(tokenWithPayload(
        R"({"app_id":"app_1","tenant_id":9007199254740993,"app_env":"online","access_key":"ak","exp":1,"App_Id":"x"})"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->appId, "app_1");
    // This is 2^53 + 1, the first whole number a double cannot hold; it would come back as
    // 9007199254740992.
    EXPECT_EQ(r->tenantId, 9007199254740993);  // not squeezed through a double
    EXPECT_EQ(r->appEnv, "online");
    EXPECT_EQ(r->accessKey, "ak");
}

// The rows follow the stages of parsing: segment count, base64, JSON syntax, then the type of each
// claim. "h.." has three segments, so it passes the count, decodes to nothing and fails as empty
// JSON. Offsets count from the start of the payload, not of the token: in "h.ab+d.s" the plus sign
// is byte 2. A tenant_id must be written as an integer; 12.0 is refused although its value is
// whole.
TEST(ParseJWTPayload, Errors) {
    // One more character makes 21. The added "A" is at offset 20 and the first fill character at
    // 21, the offset the error names.
    std::string good = text::base64RawURLEncode(R"({"app_id":"ab"})");  // 20 characters
    struct Case {
        std::string token, want;
    } cases[] = {
        {"a.b", "无效的 JWT 格式"},
        {"a.b.c.d", "无效的 JWT 格式"},
        {"abc", "无效的 JWT 格式"},
        // Remainder 1: the fill lands after a single character.
        {"h." + good + "A.s", "解码 JWT payload: illegal base64 data at input byte " + std::to_string(good.size() + 1)},
        {"h.ab+d.s", "解码 JWT payload: illegal base64 data at input byte 2"},
        {"h.ab=d.s", "解码 JWT payload: illegal base64 data at input byte 2"},
        {"h.." , "解析 JWT payload: unexpected end of JSON input"},
        {"h." + text::base64RawURLEncode("not json") + ".s",
         "解析 JWT payload: invalid character 'o' in literal null (expecting 'u')"},
        {tokenWithPayload(R"({"tenant_id":"12"})"),
         "解析 JWT payload: json: cannot unmarshal string into Go struct field jwtPayload.tenant_id of type int64"},
        {tokenWithPayload(R"({"tenant_id":1.5})"),
         "解析 JWT payload: json: cannot unmarshal number 1.5 into Go struct field jwtPayload.tenant_id of type int64"},
        {tokenWithPayload(R"({"tenant_id":12.0})"),
         "解析 JWT payload: json: cannot unmarshal number 12.0 into Go struct field jwtPayload.tenant_id of type int64"},
        {tokenWithPayload(R"({"tenant_id":1e400,"app_id":"a"})"),
         "解析 JWT payload: json: cannot unmarshal number 1e400 into Go struct field jwtPayload.tenant_id of type int64"},
        {tokenWithPayload(R"({"app_id":true})"),
         "解析 JWT payload: json: cannot unmarshal bool into Go struct field jwtPayload.app_id of type string"},
        {tokenWithPayload(R"({"app_id":7})"),
         "解析 JWT payload: json: cannot unmarshal number into Go struct field jwtPayload.app_id of type string"},
        {tokenWithPayload(R"([1])"),
         "解析 JWT payload: json: cannot unmarshal array into Go value of type config.jwtPayload"},
    };
    for (const auto& c : cases) {
        auto r = parseJWTPayload(c.token);
        ASSERT_FALSE(r.ok()) << c.token;
        EXPECT_EQ(r.error().text(), c.want) << c.token;
    }
}

// The message above carries a prefix for the step that failed. The cause must stay reachable under
// it, with the decoder's own text and no prefix.
TEST(ParseJWTPayload, DecodeErrorKeepsCause) {
    auto r = parseJWTPayload("h.ab+d.s");
    ASSERT_FALSE(r.ok());
    ASSERT_TRUE(r.error().cause());
    EXPECT_EQ(r.error().cause()->text(), "illegal base64 data at input byte 2");
}

// With two or more underscores, the first one ends the tenant, the last one starts the
// environment, and what lies between is the app: "12_app_1_2_online" gives 12, "app_1_2" and
// "online", and "1___e" gives 1, "_" and "e". With fewer than two, the whole key is the app, the
// tenant is 0 and the environment is empty.
TEST(ParseXApiKey, Table) {
    struct Case {
        std::string key, app;
        // Scanned like a leading integer: blanks, an optional sign, then digits up to the first
        // other character, so "7x" gives 7 and "abc" gives 0. Both ends of the int64 range are
        // accepted; a value beyond it gives 0 and is not clamped.
        int64_t tenant;
        std::string env;
    } cases[] = {
        {"12_app_1_2_online", "app_1_2", 12, "online"},
        {"12_app_online", "app", 12, "online"},
        {"plainkey", "plainkey", 0, ""},
        {"12_app", "12_app", 0, ""},
        {"abc_app_env", "app", 0, "env"},
        {"7x_app_env", "app", 7, "env"},
        {" -5_app_env", "app", -5, "env"},
        {"\t\xc2\xa0\xe3\x80\x80" "8_app_env", "app", 8, "env"},  // tab, U+00A0, U+3000
        {"\r\n8_app_env", "app", 0, "env"},                            // a line feed ends the scan
        {"+5_app_env", "app", 5, "env"},
        {"99999999999999999999_app_env", "app", 0, "env"},
        {"9223372036854775807_a_e", "a", 9223372036854775807, "e"},
        {"-9223372036854775808_a_e", "a", INT64_MIN, "e"},
        {"__", "", 0, ""},
        {"1___e", "_", 1, "e"},
    };
    for (const auto& c : cases) {
        XApiKey k = parseXApiKey(c.key);
        EXPECT_EQ(k.appID, c.app) << c.key;
        EXPECT_EQ(k.tenantID, c.tenant) << c.key;
        EXPECT_EQ(k.env, c.env) << c.key;
    }
}

// White space surrounds the token on both sides, including U+3000 (bytes e3 80 80) at the end, and
// the claims must still arrive.
TEST(LoadFromTokenFile, TrimsAndReadsClaims) {
    TempDir dir;
    Config cfg;
    cfg.tokenFilePath =
        dir.write("tok", "\n \t" + tokenWithPayload(R"({"app_id":"a1","tenant_id":3,"app_env":"boe","access_key":"k"})") +
                             "\r\n\xe3\x80\x80");
    // The path is read from the same Config that receives the claims, so it has to be set before
    // the call.
    ASSERT_TRUE(cfg.loadFromTokenFile().ok());
    EXPECT_EQ(cfg.appId, "a1");
    EXPECT_EQ(cfg.tenantId, 3);
    EXPECT_EQ(cfg.appEnv, "boe");
    EXPECT_EQ(cfg.accessKey, "k");
}

// A directory can be opened but not read, so its message says "read", while a missing file fails
// at "open". A file of blanks counts as empty because trimming comes before the check. The
// parser's own error, in the last row, passes through without a prefix.
TEST(LoadFromTokenFile, Errors) {
    TempDir dir;
    struct Case {
        std::string path, want;
    } cases[] = {
        {dir.path(), "读取 token 文件: read " + dir.path() + ": is a directory"},
        {dir.join("none"), "读取 token 文件: open " + dir.join("none") + ": no such file or directory"},
        {dir.write("empty", ""), "token 文件为空"},
        {dir.write("blank", " \n\t\r\n"), "token 文件为空"},
        {dir.write("two", "a.b\n"), "无效的 JWT 格式"},
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.tokenFilePath = c.path;
        Result<> st = cfg.loadFromTokenFile();
        ASSERT_TRUE(st.failed()) << c.path;
        EXPECT_EQ(st.error().text(), c.want);
    }
}

TEST(EnvValueOr, EmptyCountsAsUnset) {
    // The nullopt entry removes the variable even if the environment of the test run has it.
    ScopedEnvironment env({{"PINDRA_T_SET", "v"}, {"PINDRA_T_EMPTY", ""}, {"PINDRA_T_UNSET", std::nullopt}});
    EXPECT_EQ(envValueOr("PINDRA_T_SET", "d"), "v");
    EXPECT_EQ(envValueOr("PINDRA_T_EMPTY", "d"), "d");
    EXPECT_EQ(envValueOr("PINDRA_T_UNSET", "d"), "d");
}

// What a Load with a controlled environment gives: the Config fields, or the
// error record and exit status of the failure it raised.
struct Loaded {
    // The Config fields joined by "|"; empty after a failure.
    std::string out;
    // The failure's record and a newline; empty after a success.
    std::string err;
    int exitCode = 0;
};

// Takes the map by value because it adds the variables the caller left out.
Loaded loadWith(Env env) {
    for (const char* k : {"FORCE_TOKEN_FILE_PATH", "FORCE_SECRETS_FILE_PATH", "FORCE_AUTHN_ACCESS_KEY",
                          "FORCE_AUTHN_ACCESS_SECRET", "FORCE_AUTHN_INNERAPI_DOMAIN"}) {
        // emplace leaves an existing key alone, so the caller's values stay and the remaining
        // variables are unset. Without this, settings of the machine could decide the result.
        env.emplace(k, std::nullopt);
    }
    // Has to be in place before load reads the environment, and stays until this function returns.
    ScopedEnvironment scoped(env);
    Loaded r;
    Result<Config> loaded = load("canary1");
    if (loaded) {
        const Config& c = *loaded;
        // Empty fields still show as neighbouring bars: "|k||canary1|0|" is access key k, no
        // access secret, the canary name and debug off.
        std::ostringstream out;
        out << c.innerApiHost << "|" << c.appId << "|" << c.tenantId << "|" << c.appEnv << "|" << c.accessKey << "|"
            << c.accessSecret << "|" << c.canaryEnv << "|" << c.debug << "|" << c.tokenFilePath << "|"
            << c.secretsFilePath;
        r.out = out.str();
    } else {
        // An error without a CommandFailure inside is a test failure in itself; the untouched
        // Loaded that is then returned would look like a success with no output.
        const CommandFailure* f = loaded.error().find<CommandFailure>();
        if (f == nullptr) {
            ADD_FAILURE() << "no error record: " << loaded.error().text();
            return r;
        }
        r.err = f->record() + "\n";
        r.exitCode = f->exitStatus();
    }
    return r;
}

const std::string kDefaultHost = builtinInnerAPIURL();
// The whole record with the newline loadWith appends.
const std::string kNoAuth =
    R"({"code":1,"message":"未找到鉴权配置。请确保 JWT 文件存在或设置 FORCE_AUTHN_ACCESS_KEY + FORCE_AUTHN_ACCESS_SECRET",)"
    R"("user_facing":true,"retry":true,"max_retry":1})"
    "\n";

// With a token file present the access key variables have no effect: the app is a1, not x, and the
// secret field stays empty. The secrets path takes its default because its variable is unset.
TEST(Load, TokenModeWinsOverAccessKeys) {
    TempDir dir;
    auto tok = dir.write("tok", tokenWithPayload(R"({"app_id":"a1","tenant_id":3,"app_env":"boe","access_key":"k"})"));
    auto r = loadWith({{"FORCE_TOKEN_FILE_PATH", tok},
                       {"FORCE_AUTHN_ACCESS_KEY", "12_x_online"},
                       {"FORCE_AUTHN_ACCESS_SECRET", "sec"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultHost + "|a1|3|boe|k||canary1|0|" + tok +
                         "|/home/gem/workspace/.force/openclaw/pindra-openclaw-secrets.json");
}

// A missing token file leads to the access key. Both path fields then stay empty although both
// variables are set, and the host is kept as given, blanks included.
TEST(Load, AccessKeyModeAndHostOverride) {
    TempDir dir;
    auto r = loadWith({{"FORCE_TOKEN_FILE_PATH", dir.join("missing")},
                       {"FORCE_SECRETS_FILE_PATH", "/ignored"},
                       {"FORCE_AUTHN_ACCESS_KEY", "12_app_1_2_online"},
                       {"FORCE_AUTHN_ACCESS_SECRET", "sec"},
                       {"FORCE_AUTHN_INNERAPI_DOMAIN", " http://127.0.0.1:1/x "}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, " http://127.0.0.1:1/x |app_1_2|12|online|12_app_1_2_online|sec|canary1|0||");
}

// The payload has one claim, so the four bars between 0 and canary1 enclose an empty environment,
// key and secret.
TEST(Load, SecretsPathFromEnvironment) {
    TempDir dir;
    auto tok = dir.write("tok", tokenWithPayload(R"({"app_id":"a1"})"));
    auto r = loadWith({{"FORCE_TOKEN_FILE_PATH", tok}, {"FORCE_SECRETS_FILE_PATH", "/s.json"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kDefaultHost + "|a1|0||||canary1|0|" + tok + "|/s.json");
}

// Half a pair is no identity: a key without a secret and an empty key with a secret both give the
// same record as nothing at all.
TEST(Load, MissingIdentityExits) {
    TempDir dir;
    for (auto env : std::vector<std::map<std::string, std::optional<std::string>>>{
             {{"FORCE_TOKEN_FILE_PATH", dir.join("missing")}},
             {{"FORCE_TOKEN_FILE_PATH", dir.join("missing")}, {"FORCE_AUTHN_ACCESS_KEY", "k"}},
             {{"FORCE_TOKEN_FILE_PATH", dir.join("missing")},
              {"FORCE_AUTHN_ACCESS_KEY", ""},
              {"FORCE_AUTHN_ACCESS_SECRET", "s"}},
             // A token path under a regular file cannot be examined either.
             {{"FORCE_TOKEN_FILE_PATH", dir.write("file", "x") + "/tok"}},
         }) {
        auto r = loadWith(env);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kNoAuth);
    }
}

// A token file that exists but cannot be used ends the load, even with a complete access key pair
// set. Falling back here would run the command under another identity than the file was meant to
// give.
TEST(Load, UnusableTokenFileExits) {
    TempDir dir;
    auto r = loadWith({{"FORCE_TOKEN_FILE_PATH", dir.path()},
                       {"FORCE_AUTHN_ACCESS_KEY", "1_a_b"},
                       {"FORCE_AUTHN_ACCESS_SECRET", "s"}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, R"({"code":1,"message":"JWT 文件解析失败: 读取 token 文件: read )" + dir.path() +
                         R"(: is a directory","user_facing":true,"retry":true,"max_retry":1})" + "\n");

    auto bad = dir.write("bad", "a.b.c.d");
    auto r2 = loadWith({{"FORCE_TOKEN_FILE_PATH", bad}});
    EXPECT_EQ(r2.exitCode, 1);
    EXPECT_EQ(r2.err,
              R"({"code":1,"message":"JWT 文件解析失败: 无效的 JWT 格式","user_facing":true,"retry":true,"max_retry":1})"
              "\n");
}

}  // namespace
}  // namespace pindra::config
