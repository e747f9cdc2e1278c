// The JSON engine. Properties:
//  - every reader fails a malformed text with the tokenizer's text: validate,
//    the document index, generic values, records (copying and keeping) and
//    the answer envelope;
//  - a generic value written and read again is the same value;
//  - a record written and read again is the same record;
//  - the nesting cap: a valid text wrapped in arrays up to 10000 levels deep
//    stays valid, one level more fails on every reader with the cap's text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "httpclient/api.h"
#include "json/document.h"
#include "json/record.h"
#include "json/tokenizer.h"
#include "json/value.h"
#include "types/db.h"

using namespace pindra;

namespace {

// The texts every reader gives for one input ("" when it accepts it).
struct Verdicts {
    std::string validate, document, value, record, keeping, envelope;
};

template <class R>
Verdicts verdictsOf(std::string_view text, R& record) {
    Verdicts v;
    if (auto st = json::validate(text); !st) v.validate = st.error().text();
    if (auto doc = json::Document::parse(text); !doc) v.document = doc.error().text();
    if (auto value = json::parseValue(text); !value) v.value = value.error().text();
    if (auto st = json::read(text, record); !st) v.record = st.error().text();
    auto buffer = std::make_shared<std::string>(text);
    R kept;
    if (auto st = json::readKeeping(buffer, *buffer, kept); !st) v.keeping = st.error().text();
    if (auto env = httpclient::decodeAPIResponse(text); !env.ok()) v.envelope = env.error().text();
    return v;
}

void checkSyntaxErrorsAgree(const Verdicts& v) {
    if (v.validate.empty()) {
        fuzzcheck::check(v.document.empty(), "document index refuses a valid text", v.document);
        return;
    }
    fuzzcheck::check(v.document == v.validate, "document index: another error text", v.document);
    fuzzcheck::check(v.value == v.validate, "generic value: another error text", v.value);
    fuzzcheck::check(v.record == v.validate, "record: another error text", v.record);
    fuzzcheck::check(v.keeping == v.validate, "record kept in its buffer: another error text", v.keeping);
    fuzzcheck::check(v.envelope == v.validate, "answer envelope: another error text", v.envelope);
}

// Deepest nesting of a valid text.
size_t depthOf(std::string_view text) {
    json::Tokenizer tok(text);
    json::Token t;
    size_t deepest = 0;
    while (tok.next(t) && t.kind != json::Kind::End) deepest = std::max(deepest, tok.depth());
    return deepest;
}

void checkDepthCap(std::string_view text) {
    const size_t room = json::kMaxDepth - std::min(depthOf(text), json::kMaxDepth);
    const std::string fits = std::string(room, '[') + std::string(text) + std::string(room, ']');
    fuzzcheck::check(json::validate(fits).ok(), "a text at the nesting cap is refused");
    const std::string over = "[" + fits + "]";
    types::ExecSQLData record;
    Verdicts v = verdictsOf(over, record);
    fuzzcheck::check(v.validate.size() > 18 && v.validate.substr(v.validate.size() - 18) == "exceeded max depth",
                     "one level over the cap: not the cap's error", v.validate);
    checkSyntaxErrorsAgree(v);
}

template <class R>
void checkRecordRoundTrip(const R& record) {
    const std::string text = json::write(record);
    fuzzcheck::check(json::validate(text).ok(), "a written record is not JSON", text);
    R back;
    auto st = json::read(text, back);
    fuzzcheck::check(st.ok(), "a written record does not read back", st.ok() ? text : st.error().text());
    fuzzcheck::check(json::write(back) == text, "a record changed on its way through its text", text);
    fuzzcheck::check(json::write(back, true) == json::write(record, true), "indented forms differ", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    types::ExecSQLData sql;
    Verdicts v = verdictsOf(text, sql);
    checkSyntaxErrorsAgree(v);
    if (!v.validate.empty()) return 0;
    // Reading in place and reading by copy fail alike and fill alike.
    fuzzcheck::check(v.keeping == v.record, "records kept in their buffer fail otherwise", v.keeping);
    if (v.record.empty()) {
        auto buffer = std::make_shared<std::string>(text);
        types::ExecSQLData kept;
        (void)json::readKeeping(buffer, *buffer, kept);
        fuzzcheck::check(json::write(kept) == json::write(sql), "records kept in their buffer read otherwise");
    }

    // A well-formed text fails a generic value only for a number beyond the
    // range of a double.
    auto value = json::parseValue(text);
    fuzzcheck::check(value.ok() || fuzzcheck::rangeError(value), "generic value refuses a valid text", v.value);
    if (value.ok()) {
        const std::string written = json::write(*value);
        auto again = json::parseValue(written);
        fuzzcheck::check(again.ok(), "a written value does not read back", written);
        fuzzcheck::check(json::write(*again) == written, "a value changed on its way through its text", written);
        fuzzcheck::check(json::write(*again, true) == json::write(*value, true), "indented forms differ", written);
    }

    if (v.record.empty()) checkRecordRoundTrip(sql);
    types::GetSchemaData schema;
    if (!json::read(text, schema)) checkRecordRoundTrip(schema);

    // The envelope of a well-formed object keeps "data" as a view of the text.
    if (auto env = httpclient::decodeAPIResponse(text); env.ok() && env->hasData) {
        fuzzcheck::check(env->data.data() >= text.data() && env->data.data() + env->data.size() <= text.data() + size,
                         "envelope data outside the body");
        fuzzcheck::check(json::validate(env->data).ok(), "envelope data is not one JSON value", env->data);
    }

    // 20 KB of brackets per check: done for one small input in sixteen.
    if (size <= 512 && size % 16 == 0) checkDepthCap(text);
    return 0;
}
