#include "httpclient/api.h"

#include <cctype>
#include <cstdlib>

#include "httpclient/url.h"
#include "json/document.h"
#include "json/strings.h"
#include "util/env.h"
#include "log/log.h"

namespace pindra::httpclient {
namespace {

constexpr auto kDefaultAPITimeout = std::chrono::seconds(30);

bool supportedMethod(const std::string& m) { return m == "GET" || m == "POST"; }

std::string upperASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// What every answer goes through: a body that could not be read fails the
// call, the gateway's log id is logged, and in debug mode the request id and
// error bodies.
Outcome checkAnswer(Outcome out, bool debug) {
    ResponsePtr resp = responseOf(out);
    if (!resp) return out;
    if (resp->bodyError) {
        Error cause = *resp->bodyError;
        // The failure keeps the response, for callers that look at its
        // status; its body reads as closed.
        resp->body = std::make_shared<std::string>();
        resp->bodyError = Error("http: read on closed response body");
        HttpError he;
        he.statusCode = resp->statusCode;
        he.status = resp->status;
        he.response = resp;
        return Error::wrapping("buffer response body: " + cause.text(), cause, std::make_shared<HttpError>(std::move(he)));
    }
    std::string logid = resp->header.get("X-Qv-Logid");
    if (!logid.empty()) log::line("[logid] " + logid);
    if (debug) {
        std::string requestID = resp->header.get("X-Request-Id");
        if (!requestID.empty()) {
            std::string path;
            if (auto u = url::parse(resp->requestUrl)) path = u->path();
            log::line("[request-id] " + resp->requestMethod + " " + path + " -> " + requestID);
        }
        if (resp->statusCode >= 400) log::line("[debug response " + std::to_string(resp->statusCode) + "] " + *resp->body);
    }
    return out;
}

}  // namespace

namespace {

// An envelope with the index of its checked body, so that "data" is read
// from it without a second pass.
struct Envelope {
    APIResponse response;
    json::Document doc;
    json::Document::Index data = json::Document::kNone;
};

Result<Envelope> readEnvelope(std::string_view body) {
    // One pass over the body: it checks the whole text (null gives no
    // members) without decoding the possibly large "data".
    auto doc = json::Document::parse(body);
    if (!doc) return doc.error();
    Envelope env;
    env.doc = std::move(doc).value();
    APIResponse& out = env.response;
    const json::Token& top = env.doc[json::Document::root()].token;
    if (top.kind == json::Kind::Null) return env;
    if (top.kind != json::Kind::BeginObject) {
        return Error(std::string("json: cannot unmarshal ") + json::kindName(top) +
                     " into Go value of type map[string]json.RawMessage");
    }
    std::optional<Error> typeError;
    std::string scratch;
    // Each member sets the field it names (exactly or without regard to
    // case), so a later member overrides an earlier one.
    env.doc.forEachMember(json::Document::root(), [&](const json::Token& key, json::Document::Index v) {
        std::string_view name = json::valueOf(key, scratch);
        auto names = [&](std::string_view field) { return name == field || json::equalFold(name, field); };
        const json::Token& value = env.doc[v].token;
        if (names("data")) {
            out.data = value.raw;
            out.hasData = true;
            env.data = v;
            return;
        }
        const bool isCode = names("status_code");
        if ((!isCode && !names("error_msg")) || value.kind == json::Kind::Null) return;
        if (value.kind != json::Kind::String) {
            if (!typeError) {
                typeError = Error(std::string("json: cannot unmarshal ") + json::kindName(value) +
                                  " into Go struct field APIResponse." + (isCode ? "status_code" : "error_msg") +
                                  " of type string");
            }
            return;
        }
        (isCode ? out.statusCode : out.errorMsg) = json::decoded(value);
    });
    if (typeError) return *typeError;
    return env;
}

}  // namespace

Result<APIResponse> decodeAPIResponse(std::string_view body) {
    auto env = readEnvelope(body);
    if (!env) return env.error();
    return std::move(env->response);
}

std::unique_ptr<APIClient> newApiClient(const APIClientConfig& config) {
    HeaderMap headers{{"X-Harlo-BizSource", "pindra"}};
    if (config.headers) {
        for (const auto& [k, v] : *config.headers) headers[k] = v;
    }
    if (!config.canaryEnv.empty()) headers["x-qv-env"] = config.canaryEnv;

    PlatformConfig platform;
    platform.baseUrl = config.baseUrl;
    platform.accessKey = config.accessKey;
    platform.secretKey = config.secretKey;
    PlatformClaims claims;
    claims.appId = config.appId;
    claims.tenantId = config.tenantId;
    platform.defaultClaims = claims;
    platform.tokenFilePath = config.tokenFilePath;
    platform.secretsFilePath = config.secretsFilePath;

    std::unique_ptr<APIClient> c(new APIClient());
    c->debug_ = config.debug || !envValue("DEBUG").empty();

    HttpClientConfig hc;
    hc.baseUrl = config.baseUrl;
    hc.timeout = config.timeout > Duration::zero() ? config.timeout : Duration(kDefaultAPITimeout);
    hc.headers = std::move(headers);
    hc.platform = std::move(platform);
    hc.debug = c->debug_;
    c->http = newHttpClient(std::move(hc));

    std::string branch = envValue("FORCE_DB_BRANCH");
    c->defaultQueryParams_["dbBranch"] = branch.empty() ? "main" : branch;
    if (config.queryParams) {
        for (const auto& [k, v] : *config.queryParams) c->defaultQueryParams_[k] = v;
    }
    return c;
}

Outcome APIClient::send(const APIRequestConfig& req, std::string& method) {
    HeaderMap query = defaultQueryParams_;
    if (req.queryParams) {
        for (const auto& [k, v] : *req.queryParams) query[k] = v;
    }
    RequestConfig rc;
    rc.headers = req.headers;
    rc.params = std::move(query);
    rc.timeout = req.timeout;
    method = req.method.empty() ? "POST" : upperASCII(req.method);
    if (!supportedMethod(method)) return Error("unsupported HTTP method: " + method);
    if (method == "GET") return checkAnswer(http->get(req.path, &rc), debug_);
    return checkAnswer(http->post(req.path, req.body, &rc), debug_);
}

Outcome APIClient::doRawRequest(const APIRequestConfig& req) {
    std::string method;
    return send(req, method);
}

Result<APIResponse> APIClient::doRequest(const DataDecoder& decode, const APIRequestConfig& req) {
    std::string method;
    Outcome out = send(req, method);
    if (!supportedMethod(method)) return out.error();
    if (!out) return Error::wrap("API 请求失败 [" + method + " " + req.path + "]: ", out.error());
    const ResponsePtr& resp = *out;
    // The envelope shares the body the transport wrote, and Data views it:
    // the answer is held once, however large.
    std::shared_ptr<std::string> body = resp->body;
    std::string logid = resp->header.get("X-Qv-Logid");
    std::string requestID = resp->header.get("X-Request-Id");
    std::string contentType = resp->header.get("Content-Type");
    auto env = readEnvelope(*body);
    if (!env) {
        return Error("非 JSON 响应 [status=" + std::to_string(resp->statusCode) + ", content-type=" + contentType +
                     ", logid=" + logid + ", request-id=" + requestID + "]");
    }
    APIResponse& envelope = env->response;
    envelope.body = std::move(body);
    // JSON null leaves a record untouched, so the decoder is not bothered.
    if (decode && envelope.hasData && envelope.data != "null") {
        if (Result<> err = decode(RawData{env->doc, env->data, envelope.body}); err.failed()) {
            std::string text = "解析 data 字段失败 [logid=" + logid + "]: " + err.error().text() + " (data: ";
            text += envelope.data;
            text += ")";
            return Error::wrapping(text, err.error());
        }
    }
    // envelope is a member of env, not a local: it is moved, not elided.
    // cppcheck-suppress returnStdMoveLocal
    return std::move(envelope);
}

}  // namespace pindra::httpclient
