#pragma once
// Wall-clock times as the service shows them: RFC 3339 in UTC with
// milliseconds ("2025-01-31T12:00:00.123Z").
#include <cstdint>
#include <optional>
#include <string>

namespace devsvc {

std::int64_t nowMillis();
std::string formatTime(std::int64_t millis);
// Milliseconds since the epoch, or an RFC 3339 time ("2025-01-31T12:00:00Z",
// fractions and a numeric offset allowed); nullopt when neither.
std::optional<std::int64_t> parseTime(const std::string& text);

}  // namespace devsvc
