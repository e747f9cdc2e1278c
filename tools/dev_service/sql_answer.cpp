#include "sql_answer.h"

#include <memory>

#include "json_text.h"

namespace devsvc {

namespace {

// The answer as a list of pieces: text sent as it is, and the results' data
// texts, escaped a slice at a time while they are sent.
struct Piece {
    std::string text;
    const std::string* escaped = nullptr;
};

struct Answer {
    std::vector<StatementResult> results;
    std::vector<Piece> pieces;
    std::size_t size = 0;
    std::size_t piece = 0, at = 0;  // where sending has got to
    std::size_t sent = 0;
    std::string slice;  // kept: a fresh one per slice would cost fresh pages
};

constexpr std::size_t kSlice = 256 * 1024;

std::shared_ptr<Answer> layOut(std::vector<StatementResult> results) {
    auto a = std::make_shared<Answer>();
    a->results = std::move(results);
    std::string text = R"({"status_code":"0","error_msg":"","data":{"results":[)";
    for (std::size_t i = 0; i < a->results.size(); ++i) {
        const auto& r = a->results[i];
        text += i ? R"(,{"sqlType":)" : R"({"sqlType":)";
        appendJsonString(text, r.sqlType);
        text += R"(,"data":")";
        a->pieces.push_back({std::move(text)});
        a->pieces.push_back({"", &r.data});
        text = "\"";
        if (r.affectedRows) text += R"(,"affectedRows":)" + std::to_string(*r.affectedRows);
        if (r.recordCount) text += R"(,"recordCount":)" + std::to_string(*r.recordCount);
        text += '}';
    }
    text += "]}}";
    a->pieces.push_back({std::move(text)});
    for (const auto& p : a->pieces) a->size += p.escaped ? jsonStringSize(*p.escaped) - 2 : p.text.size();
    return a;
}

// Writes the next slice of the answer, which goes out in order from its
// start (a range of it is not asked of an API answer).
bool sendSlice(Answer& a, std::size_t offset, httplib::DataSink& sink) {
    if (offset != a.sent) return false;
    std::string& buf = a.slice;
    buf.clear();
    while (a.piece < a.pieces.size() && buf.size() < kSlice) {
        const Piece& p = a.pieces[a.piece];
        if (!p.escaped) {
            buf += p.text;
            ++a.piece;
            continue;
        }
        std::string_view rest = std::string_view(*p.escaped).substr(a.at, kSlice);
        appendEscapedUtf8(buf, rest);
        a.at += rest.size();
        if (a.at == p.escaped->size()) ++a.piece, a.at = 0;
    }
    a.sent += buf.size();
    return sink.write(buf.data(), buf.size());
}

}  // namespace

void sendSqlAnswer(httplib::Response& res, std::vector<StatementResult> results) {
    auto answer = layOut(std::move(results));
    res.status = 200;
    res.set_content_provider(answer->size, "application/json; charset=utf-8",
                             [answer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return sendSlice(*answer, offset, sink);
                             });
}

}  // namespace devsvc
