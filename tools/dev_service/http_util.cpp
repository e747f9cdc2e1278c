/*
 * Builds the JSON answers, which share one envelope, and collects request bodies under a size
 * limit. ok, business and failure wrap their arguments with envelope and send them through
 * sendJson. withBody wraps a handler so that it runs only once the body is complete, and uses
 * answerAndClose when the limit is passed.
 */
#include "http_util.h"

#include <algorithm>
#include <charconv>

namespace devsvc {

namespace {

using ojson = nlohmann::ordered_json;

}  // namespace

void sendJson(httplib::Response& res, int status, const ojson& body) {
    res.status = status;
    res.set_content(dumpJson(body), "application/json; charset=utf-8");
}

// ordered_json keeps insertion order, so the keys are written in the order set here.
ojson envelope(const std::string& code, const std::string& msg, ojson data) {
    ojson e = ojson::object();
    e["status_code"] = code;
    e["error_msg"] = msg;
    e["data"] = std::move(data);
    return e;
}

void ok(httplib::Response& res, ojson data) { sendJson(res, 200, envelope("0", "", std::move(data))); }
// Sent with HTTP 200, so a client has to read status_code to notice the error.
void business(httplib::Response& res, const BusinessError& e) { sendJson(res, 200, envelope(e.code, e.message, nullptr)); }
void failure(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
    sendJson(res, status, envelope(code, msg, nullptr));
}

// Blank parts are dropped and duplicates kept: " a, ,b c" gives "a" and "b c". After a trailing
// comma start equals the size, and the last, empty part is dropped too.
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

// Compares text, so it needs a numeric address; "localhost" gives false. The last form is an IPv4
// address as an IPv6 socket shows it.
bool loopback(const std::string& addr) {
    return addr.rfind("127.", 0) == 0 || addr == "::1" || addr.rfind("::ffff:127.", 0) == 0;
}

void answerAndClose(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
    failure(res, status, code, msg);
    // HttpServer's post-routing hook looks for this header and closes the connection, so unread
    // body bytes are not taken for a next request.
    res.set_header("Connection", "close");
}

httplib::Server::HandlerWithContentReader withBody(std::size_t maxBody, httplib::Server::Handler h) {
    return [maxBody, h = std::move(h)](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& reader) {
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
            std::string body;
            // Sized once from the length announced (within the limit): a body
            // of megabytes grown by appends is copied over and over.
            std::size_t announced = 0;
            const std::string length = req.get_header_value("Content-Length");
            // A missing or unreadable number leaves announced at 0. It only sizes the buffer; the
            // limit is enforced on the bytes that arrive.
            std::from_chars(length.data(), length.data() + length.size(), announced);
            body.reserve(std::min(announced, maxBody));
            bool tooLarge = false;
            bool ok = reader([&](const char* data, std::size_t n) {
                // Tested before appending: with a limit of 10 and 6 bytes held, 4 more fit and 5
                // do not.
                if (body.size() + n > maxBody) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, n);
                return true;
            });
            // Comes before the test of ok, because stopping the reader for size makes ok false as
            // well.
            if (tooLarge) {
                answerAndClose(res, 413, "k_gw_000413",
                               "request body too large (limit " + std::to_string(maxBody) + " bytes)");
                return;
            }
            if (!ok) {
                // An error status already set while reading is kept; otherwise it becomes 400.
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
