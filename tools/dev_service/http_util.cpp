#include "http_util.h"

#include <cctype>

namespace devsvc {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr int kMaxJsonDepth = 256;

// The parser is not recursive, but very deep documents are still refused
// before parsing so that their clean-up cannot exhaust the stack.
bool depthWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false, escape = false;
    for (char c : text) {
        if (inString) {
            if (escape) escape = false;
            else if (c == '\\') escape = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool equalFoldASCII(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

std::optional<json> parseBody(const std::string& body, std::string& err) {
    if (!depthWithin(body, kMaxJsonDepth)) {
        err = "JSON nested too deeply";
        return std::nullopt;
    }
    json j = json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        err = "request body is not valid JSON";
        return std::nullopt;
    }
    return j;
}

void sendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

ojson envelope(const std::string& code, const std::string& msg, ojson data) {
    ojson e = ojson::object();
    e["status_code"] = code;
    e["error_msg"] = msg;
    e["data"] = std::move(data);
    return e;
}

void ok(httplib::Response& res, ojson data) { sendJson(res, 200, envelope("0", "", std::move(data))); }
void business(httplib::Response& res, const BusinessError& e) { sendJson(res, 200, envelope(e.code, e.message, nullptr)); }
void failure(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
    sendJson(res, status, envelope(code, msg, nullptr));
}

const json* member(const json& obj, const std::string& name) {
    if (auto it = obj.find(name); it != obj.end()) return &*it;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (equalFoldASCII(it.key(), name)) return &*it;
    }
    return nullptr;
}

std::vector<std::string> splitNames(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto comma = s.find(',', start);
        std::string part = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        auto b = part.find_first_not_of(" \t");
        auto e = part.find_last_not_of(" \t");
        if (b != std::string::npos) out.push_back(part.substr(b, e - b + 1));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

bool loopback(const std::string& addr) {
    return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

void answerAndClose(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
    failure(res, status, code, msg);
    res.set_header("Connection", "close");
}

httplib::Server::HandlerWithContentReader withBody(std::size_t maxBody, httplib::Server::Handler h) {
    return [maxBody, h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            std::string body;
            bool tooLarge = false;
            bool ok = reader([&](const char* data, std::size_t n) {
                if (body.size() + n > maxBody) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, n);
                return true;
            });
            if (tooLarge) {
                answerAndClose(res, 413, "k_gw_000413",
                               "request body too large (limit " + std::to_string(maxBody) + " bytes)");
                return;
            }
            if (!ok) {
                if (res.status < 400) res.status = 400;
                return;
            }
            // The request object belongs to the server; the body is stored so the journal sees it.
            const_cast<httplib::Request&>(req).body = std::move(body);
        }
        h(req, res);
    };
}

}  // namespace devsvc
