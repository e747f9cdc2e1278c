#pragma once
// Answers and request bodies of the dev service's HTTP endpoints.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "json_body.h"
#include "sql_engine.h"

namespace devsvc {

void sendJson(httplib::Response& res, int status, const nlohmann::ordered_json& body);
// {"status_code", "error_msg", "data"}
nlohmann::ordered_json envelope(const std::string& code, const std::string& msg, nlohmann::ordered_json data);
void ok(httplib::Response& res, nlohmann::ordered_json data);
void business(httplib::Response& res, const BusinessError& e);
void failure(httplib::Response& res, int status, const std::string& code, const std::string& msg);

std::vector<std::string> splitNames(const std::string& s);
bool loopback(const std::string& addr);

// Answers an envelope and closes the connection after it (see
// http_server.h): what is left of the request's body is never read.
void answerAndClose(httplib::Response& res, int status, const std::string& code, const std::string& msg);

// A handler that receives the whole body in req.body, read here: httplib
// refuses a POST without Content-Length (how some clients send an empty
// body), and does not hold chunked bodies to a size limit. A body above
// maxBody answers 413 and closes the connection.
httplib::Server::HandlerWithContentReader withBody(std::size_t maxBody, httplib::Server::Handler h);

}  // namespace devsvc
