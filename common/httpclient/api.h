#pragma once
// The inner-API client: an HttpClient with platform authentication, the
// tool's fixed headers, the default "dbBranch" query parameter and the debug
// printer; it logs the gateway log id of every answer and decodes the
// envelope {"status_code", "error_msg", "data"}. The answer body is read once
// by the transport and then shared, not copied, by the decoded envelope.
// Envelope rules and the tool's log lines belong here; request steps common
// to every call belong in http_client.cpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpclient/http_client.h"
#include "json/record.h"
#include "util/error.h"

namespace pindra::httpclient {

struct APIClientConfig {
    std::string baseUrl;  // "" = the inner-API domain from the environment
    Duration timeout{0};  // <= 0 means 30 seconds
    std::optional<HeaderMap> headers;
    std::optional<HeaderMap> queryParams;
    std::string accessKey;
    std::string secretKey;
    std::string appId;
    std::optional<int64_t> tenantId;
    std::string canaryEnv;
    bool debug = false;
    std::string tokenFilePath;
    std::string secretsFilePath;
};

struct APIRequestConfig {
    std::string method;  // GET or POST, any letter case; "" = POST
    std::string path;    // below the base URL, or a full http(s):// URL
    std::optional<HeaderMap> queryParams;
    std::optional<std::string> body;  // JSON text sent by POST
    std::optional<HeaderMap> headers;
    Duration timeout{0};
};

// The envelope {"status_code", "error_msg", "data"} of every answer.
struct APIResponse {
    std::string statusCode;
    std::string errorMsg;
    // Raw JSON text of "data", exactly as received: a view into the answer
    // body, which can be large and is not copied. A decoder that keeps parts
    // of the body may have decoded strings in it in place (see
    // decodeKeeping); Data then no longer shows what was received.
    std::string_view data;
    bool hasData = false;  // "data" was present (null included)
    // The answer body Data points into, when the envelope owns it (the ones
    // DoRequest returns do, and so do their copies).
    std::shared_ptr<std::string> body;
};

// Where an answer's "data" is: its value in the checked answer body (read
// once, not checked again), and the body itself.
struct RawData {
    const json::Document& doc;
    json::Document::Index value;
    const std::shared_ptr<std::string>& body;

    std::string_view text() const { return doc[value].token.raw; }
};

// Decodes the envelope's "data" into the caller's record. It is not called
// when "data" is absent or JSON null (the record stays untouched).
using DataDecoder = std::function<Result<>(const RawData& data)>;

// A decoder that reads "data" into a record.
template <json::Record R>
DataDecoder decodeInto(R& record) {
    return [&record](const RawData& data) { return json::read(data.doc, data.value, record); };
}
// The same for a record that keeps its large strings where they arrived:
// they are decoded in place in the answer body, which the record then shares.
template <json::Record R>
DataDecoder decodeKeeping(R& record) {
    return [&record](const RawData& data) { return json::read(data.doc, data.value, record, data.body); };
}

class APIClient {
public:
    std::unique_ptr<HttpClient> http;

    // Sends the request and decodes the envelope (and its data through
    // `decode`, when given).
    Result<APIResponse> doRequest(const DataDecoder& decode, const APIRequestConfig& req);
    // Sends the request and returns the HttpClient's outcome. A body cut
    // short fails the call as "buffer response body: ..."; the response
    // then travels in the HttpError with its status and an unreadable body.
    Outcome doRawRequest(const APIRequestConfig& req);

    bool debug() const { return debug_; }

private:
    friend std::unique_ptr<APIClient> newApiClient(const APIClientConfig& config);
    // Steps shared by both calls; `method` receives the upper-case method.
    Outcome send(const APIRequestConfig& req, std::string& method);

    HeaderMap defaultQueryParams_;
    bool debug_ = false;
};

std::unique_ptr<APIClient> newApiClient(const APIClientConfig& config);

// Decodes an envelope; fails for anything that is not a JSON object whose
// "status_code" and "error_msg" (when present and not null) are strings.
// Data views `body`, which the caller keeps alive.
Result<APIResponse> decodeAPIResponse(std::string_view body);

}  // namespace pindra::httpclient
