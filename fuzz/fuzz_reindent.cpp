// The single-result JSON form of `db sql` and the SQL answer behind it.
// Properties: re-indented output is valid JSON holding the same value as the
// input; the single-result form is the re-indented text when the data is
// JSON and the data as it came otherwise; an SQL answer that reads renders
// in every form without crashing; text handed on in pieces is the text
// rendered whole; rows come out the same however many the first pass tapes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formatter/formatter.h"
#include "formatter/steps.h"
#include "fuzz_common.h"
#include "json/record.h"
#include "json/tokenizer.h"
#include "types/db.h"

using namespace pindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = json::validate(text).ok();

    types::SQLExecuteResult r;
    r.sqlType = "SELECT";
    r.data = std::string(text);
    const std::string single = formatter::formatSingleJSON(r);
    // Rows written from a tape that ends early, or from none, are the same.
    for (size_t bytes : {size_t{0}, size_t{8}, size_t{24}}) {
        fuzzcheck::check(formatter::formatSingleJSON(r, bytes) == single, "single result differs with a short tape",
                         single);
    }
    if (!valid) {
        fuzzcheck::check(single == text, "invalid data not shown as it came", single);
    } else {
        formatter::Output out;
        formatter::reindent(text, out);
        const std::string re = out.take();
        fuzzcheck::check(single == re, "single result differs from re-indent", single);
        const Result<> st = json::validate(re);
        fuzzcheck::check(st.ok(), "re-indented text is not valid JSON", st ? re : st.error().text());
        auto before = json::parseValue(text);
        if (before.ok()) fuzzcheck::check(fuzzcheck::sameValue(text, re), "re-indented text changed the value", re);
        // Written in pieces, the text is the same.
        std::string pieces;
        {
            formatter::Output sink([&](std::string_view p) { pieces.append(p); }, 7);
            formatter::reindent(text, sink);
        }
        fuzzcheck::check(pieces == re, "re-indented in pieces differs", pieces);
    }

    types::ExecSQLData answer;
    if (json::read(text, answer).ok() && answer.results) {
        // Rendering never crashes on what the service may send, and the text
        // handed on in pieces is the text rendered whole.
        for (bool asJSON : {true, false}) {
            const std::string whole = formatter::format(*answer.results, asJSON);
            std::string pieces;
            {
                formatter::Output sink([&](std::string_view p) { pieces.append(p); }, 13);
                formatter::format(*answer.results, asJSON, sink);
            }
            fuzzcheck::check(pieces == whole, "rendered in pieces differs", pieces);
        }
    }
    return 0;
}
