// The JSON readers behind `db sql` and the single-result re-indenter.
// Properties: the token scanner and the document parser agree on what is
// valid JSON; re-indented output is valid and parses to the same value as the
// input; the streaming SQL-answer reader agrees with the tree reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formatter/formatter.h"
#include "formatter/jsonscan.h"
#include "fuzz_common.h"
#include "json/reader.h"
#include "types/db.h"

using namespace pindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool scanValid = formatter::scan::valid(text);
    auto generic = json::parseGeneric(text);
    // The scanner checks grammar only; the parser also refuses numbers beyond
    // the range of a 64-bit float.
    const bool rangeError = !generic.ok() && generic.error().text().find("cannot unmarshal number") != std::string::npos;
    fuzzcheck::check(scanValid == (generic.ok() || rangeError), "scanner and parser disagree on validity",
                     generic.ok() ? "parser accepted" : generic.error().text());

    if (scanValid && generic.ok()) {
        std::string out;
        formatter::scan::reindent(text, out);
        fuzzcheck::check(formatter::scan::valid(out), "re-indented text is not valid JSON", out);
        auto again = json::parseGeneric(out);
        fuzzcheck::check(again.ok(), "re-indented text does not parse", out);
        fuzzcheck::check(*again == *generic, "re-indented text changed the value", out);

        types::SQLExecuteResult r;
        r.SqlType = "SELECT";
        r.Data = std::string(text);
        fuzzcheck::check(formatter::formatSingleJSON(r) == out, "single result differs from re-indent");
    }

    // Records: the streaming reader and the tree reader fill the same fields
    // and fail alike, with the same text.
    types::ExecSQLData streamed;
    Status s1 = types::decodeText(text, streamed);
    types::ExecSQLData viaTree;
    // A tree for records keeps a number beyond float range (only a numeric
    // field it lands in fails), so it accepts what the scanner accepts.
    fuzzcheck::check(json::parse(text).ok() == scanValid, "record parser and scanner disagree on validity");
    Status s2 = json::readDocument(text, [&](const nlohmann::json& v) { return types::decode(v, viaTree); });
    fuzzcheck::check(s1.has_value() == s2.has_value(), "SQL answer readers disagree on failure",
                     s1 ? s1->text() : (s2 ? s2->text() : ""));
    if (s1 && s2) fuzzcheck::check(s1->text() == s2->text(), "SQL answer readers fail with different texts", s1->text());
    if (!s1 && !s2) {
        fuzzcheck::check(types::toJSON(streamed).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) ==
                             types::toJSON(viaTree).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "SQL answer readers filled different records");
        if (streamed.Results) {
            // Rendering never crashes on what the service may send.
            (void)formatter::Format(*streamed.Results, true);
            (void)formatter::Format(*streamed.Results, false);
        }
    }
    return 0;
}
