#include "sql_answer.h"

#include "json_text.h"

namespace devsvc {

void sendSqlAnswer(httplib::Response& res, std::vector<StatementResult> results) {
    std::size_t size = 80;
    for (const auto& r : results) size += 90 + jsonStringSize(r.data);
    std::string out;
    out.reserve(size);
    out += R"({"status_code":"0","error_msg":"","data":{"results":[)";
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto& r = results[i];
        out += i ? R"(,{"sqlType":)" : R"({"sqlType":)";
        appendJsonString(out, r.sqlType);
        out += R"(,"data":)";
        appendJsonString(out, r.data);
        std::string().swap(r.data);  // no second copy of a large answer held
        if (r.affectedRows) out += R"(,"affectedRows":)" + std::to_string(*r.affectedRows);
        if (r.recordCount) out += R"(,"recordCount":)" + std::to_string(*r.recordCount);
        out += '}';
    }
    out += "]}}";
    res.status = 200;
    // set_content would copy the text.
    res.body = std::move(out);
    res.set_header("Content-Type", "application/json; charset=utf-8");
}

}  // namespace devsvc
