#pragma once
// The access log: one line per call on standard error, e.g.
//   2025-01-31T12:00:00.123Z POST /v1/app/a1/stravik/sql app=a1 status=200 3.1ms code=k_sv_1300002 reason="..."
// Failed calls (4xx, 5xx, and envelopes with a business error code) carry
// their reason; what the database said beside an answer follows as
// notice="..." fields.
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

namespace devsvc {

std::string accessLogLine(const httplib::Request& req, const httplib::Response& res, std::optional<double> latencyMs,
                          bool withBody, const std::vector<std::string>& notices = {});

}  // namespace devsvc
