/*
 * Converts between milliseconds since the epoch and UTC time text, without using the machine's
 * time zone.
 */
#include "timefmt.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace devsvc {

std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string formatTime(std::int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis % 1000));
    return buf;
}

std::optional<std::int64_t> parseTime(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        // Fifteen digits stay far below the 64-bit limit, so stoll cannot overflow.
        if (text.size() > 15) return std::nullopt;
        return std::stoll(text);
    }
    std::tm tm{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    if (!rest) return std::nullopt;
    // timegm reads the fields as UTC, where mktime would apply the local zone.
    std::int64_t millis = static_cast<std::int64_t>(timegm(&tm)) * 1000;
    if (*rest == '.') {
        // The first digit counts hundreds of milliseconds: ".1239" adds 100, 20 and 3, and the 9
        // adds nothing because scale has dropped to 0.
        int scale = 100;
        for (++rest; *rest >= '0' && *rest <= '9'; ++rest) {
            millis += (*rest - '0') * scale;
            scale /= 10;
        }
    }
    // Text after the Z makes the whole time invalid.
    if (*rest == 'Z' || *rest == 'z') return rest[1] == '\0' ? std::optional(millis) : std::nullopt;
    // A numeric offset, exactly "+hh:mm" or "-hh:mm".
    std::string offsetText = rest;
    char sign = offsetText.empty() ? '\0' : offsetText[0];
    auto digit = [&](size_t i) { return offsetText[i] >= '0' && offsetText[i] <= '9'; };
    if (offsetText.size() != 6 || (sign != '+' && sign != '-') || offsetText[3] != ':' || !digit(1) || !digit(2) ||
        !digit(4) || !digit(5))
        return std::nullopt;
    const int h = (offsetText[1] - '0') * 10 + (offsetText[2] - '0');
    const int m = (offsetText[4] - '0') * 10 + (offsetText[5] - '0');
    std::int64_t offset = (h * 60 + m) * 60000LL;
    // A positive offset is ahead of UTC and is subtracted: 14:00:00+02:00 less 7,200,000 ms is
    // 12:00:00Z.
    return sign == '+' ? millis - offset : millis + offset;
}

}  // namespace devsvc
