#include "testlib/records.h"

#include <nlohmann/json.hpp>

namespace pindra::testing {

std::string userErrorRecord(const std::string& message) {
    nlohmann::ordered_json rec;
    rec["code"] = 1;
    rec["message"] = message;
    rec["user_facing"] = true;
    rec["retry"] = true;
    rec["max_retry"] = 1;
    std::string out;
    for (char c : rec.dump()) {
        if (c == '&') out += "\\u0026";
        else if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else out += c;
    }
    return out;
}

}  // namespace pindra::testing
