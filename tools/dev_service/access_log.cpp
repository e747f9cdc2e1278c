/*
 * Formats one HTTP call as a single log line and returns it; printing is up to the caller. Time,
 * method, path, app, status and latency come first, then the failure if there is one, the notices
 * and, on request, the start of the request body.
 */
#include "access_log.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "timefmt.h"

namespace devsvc {

namespace {

using json = nlohmann::json;

constexpr std::size_t kLoggedBody = 200;

// Quoting as JSON escapes line feeds, which keeps the entry on one line. Invalid UTF-8 is replaced
// instead of throwing, which matters because a cut after kLoggedBody bytes can split a character.
std::string jsonQuoted(const std::string& s) {
    return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

// "/v1/app/a1/stravik/sql" gives "a1"; a path without the marker gives "-".
std::string appOf(const std::string& path) {
    static const std::string marker = "/v1/app/";
    auto at = path.find(marker);
    if (at == std::string::npos) return "-";
    at += marker.size();
    auto end = path.find('/', at);
    return path.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The failure an answer reports: the envelope's code and message, or the
// "detail"/"error" member of the Mem0 and admin answers.
void appendFailure(std::string& line, const httplib::Response& res) {
    const std::string& body = res.body;
    // Business errors can arrive with status 200. Comparing the prefix spares parsing successful
    // answers, but relies on status_code being the first member, written without spaces.
    bool envelopeError = body.rfind("{\"status_code\":\"", 0) == 0 && body.rfind("{\"status_code\":\"0\"", 0) != 0;
    if (res.status < 400 && !envelopeError) return;
    // Bodies above 64 KiB become null and malformed ones a discarded value; neither is an object,
    // so the raw start of the body is logged.
    auto j = body.size() <= 65536 ? json::parse(body, nullptr, false) : json();
    std::string reason;
    if (j.is_object()) {
        if (auto code = j.find("status_code"); code != j.end() && code->is_string()) line += " code=" + code->get<std::string>();
        for (const char* k : {"error_msg", "detail", "error"})
            if (auto it = j.find(k); it != j.end() && it->is_string() && reason.empty()) reason = it->get<std::string>();
    } else if (!body.empty()) {
        reason = body.substr(0, kLoggedBody);
    } else {
        reason = res.reason;
    }
    if (res.has_header("X-Dev-Service-Fault")) reason = "injected fault" + (reason.empty() ? "" : ": " + reason);
    if (!reason.empty()) line += " reason=" + jsonQuoted(reason);
}

}  // namespace

std::string accessLogLine(const httplib::Request& req, const httplib::Response& res, std::optional<double> latencyMs,
                          bool withBody, const std::vector<std::string>& notices) {
    char latency[32] = "-";
    if (latencyMs) std::snprintf(latency, sizeof latency, "%.1fms", *latencyMs);
    std::string line = formatTime(nowMillis()) + " " + req.method + " " + req.path + " app=" + appOf(req.path) +
                       " status=" + std::to_string(res.status) + " " + latency;
    appendFailure(line, res);
    for (const auto& n : notices) line += " notice=" + jsonQuoted(n);
    if (withBody && !req.body.empty()) line += " body=" + jsonQuoted(req.body.substr(0, kLoggedBody));
    return line;
}

}  // namespace devsvc
