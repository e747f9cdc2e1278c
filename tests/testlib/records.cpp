#include "testlib/records.h"

#include "testlib/json_value.h"

namespace pindra::testing {

std::string userErrorRecord(const std::string& message) {
    const std::string rec =
        R"({"code":1,"message":)" + jsonQuoted(message) + R"(,"user_facing":true,"retry":true,"max_retry":1})";
    std::string out;
    for (char c : rec) {
        if (c == '&') out += "\\u0026";
        else if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else out += c;
    }
    return out;
}

}  // namespace pindra::testing
