// Records read and written through their tables: which member fills a
// field, the conventional decoder's texts for values that do not fit, what a
// failed read leaves behind, and the written form.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/record.h"
#include "sample_records.h"
#include "types/db.h"

namespace pindra::json {
namespace {

using testing::Inner;
using testing::Kept;
using testing::Outer;
using testing::Rec;

// Reads JSON into the sample records and the database types, and writes them out again, comparing
// exact texts. read fills an existing record in place and returns a Result: a syntax error stops
// it before a field is stored, whereas a value that does not fit is reported while the fields that
// fit are still filled. readKeeping also takes a shared buffer, in which text fields can stay as
// views that keep it alive. write puts members in declaration order, and the last test reads its
// output back to see that nothing was lost.
TEST(ReadRecord, FieldsAreReadLeniently) {
    Rec r;
    // Keys match whatever their letter case, so "S" fills s and "OI" fills oi. The 1e400 is beyond
    // a double's range but sits in an unknown member, where it cannot fail the read.
    ASSERT_TRUE(read(R"({"S": "x", "os": "y", "i": null, "OI": -3, "b": true,
                         "list": ["a", null, "c"], "unknown": [1, 2, 1e400]})",
                      r).ok());
    EXPECT_EQ(r.s, "x");
    EXPECT_EQ(r.os, "y");
    EXPECT_EQ(r.i, 7);  // null leaves it untouched
    EXPECT_EQ(r.oi, -3);
    EXPECT_TRUE(r.b);
    EXPECT_EQ(r.list, (std::vector<std::string>{"a", "", "c"}));  // a null element is the zero value

    // A top-level null is a success that changes nothing, so the values a Rec starts with, "keep"
    // and 7, remain.
    Rec fromNull;
    ASSERT_TRUE(read("null", fromNull).ok());
    EXPECT_EQ(fromNull.s, "keep");
    EXPECT_EQ(fromNull.i, 7);
    Rec fromEmpty;
    ASSERT_TRUE(read(" {} ", fromEmpty).ok());
    EXPECT_EQ(fromEmpty.s, "keep");
    // Absent members leave the optionals empty; they do not turn into zero values.
    EXPECT_FALSE(fromEmpty.os);
    EXPECT_FALSE(fromEmpty.list);
}

// The exact key is chosen before its value is looked at. So "s":null wins over "S":"variant" and,
// being null, leaves "keep" in place; taking the first usable value instead would let the variant
// in.
TEST(ReadRecord, WhichMemberFillsAField) {
    struct Case {
        const char* rule;
        std::string text, want;
    } cases[] = {
        {"exact key after a case variant", R"({"S":"variant","s":"exact"})", "exact"},
        {"exact key before a case variant", R"({"s":"exact","S":"variant"})", "exact"},
        {"repeated exact key: the last", R"({"s":"first","s":"last"})", "last"},
        {"repeated exact key around a variant", R"({"s":"first","S":"variant","s":"last"})", "last"},
        {"a case variant alone", R"({"x":"other","S":"variant"})", "variant"},
        {"null exact key leaves the field", R"({"s":null,"S":"variant"})", "keep"},
    };
    for (const auto& c : cases) {
        // A fresh record for each case: s starts as "keep", which shows when nothing was stored.
        Rec r;
        ASSERT_TRUE(read(c.text, r).ok()) << c.rule;
        EXPECT_EQ(r.s, c.want) << c.rule;
    }

    // Variants of a longer key, in and out of byte order.
    const std::pair<std::string, std::string> kinds[] = {
        {R"({"KIND":"a","Kind":"b","kInd":"c"})", "a"},
        {R"({"kInd":"c","Kind":"b","KIND":"a"})", "a"},
        {R"({"\u212Aind":"kelvin"})", "kelvin"},  // the Kelvin sign folds to k
        {"{\"\xE2\x84\xAAIND\":\"kelvin\",\"kind\":\"exact\"}", "exact"},
        {R"({"kinds":"no","kin":"no"})", ""},
    };
    // With no exact key, KIND is taken before Kind and kInd because it is first in byte order,
    // wherever it stands. The last pair expects an empty kind: "kinds" and "kin" are one letter
    // too long and too short to match.
    for (const auto& [text, want] : kinds) {
        Inner in;
        ASSERT_TRUE(read(text, in).ok()) << text;
        EXPECT_EQ(in.kind, want) << text;
    }
}

// The text names the JSON kind met, the record and key, and the type wanted. The number itself is
// quoted only for integer fields: 5 into a string says just "number", 1.5 into i says "number
// 1.5". Integer fields take plain integer literals alone, so 3.0 and 1e2 are refused although
// their values are whole. For a list, a value that is no array is reported against []string, and a
// bad element against string.
TEST(ReadRecord, MisfitTexts) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {R"({"i": "5"})", "json: cannot unmarshal string into Go struct field Rec.i of type int64"},
        {R"({"i": 1.5})", "json: cannot unmarshal number 1.5 into Go struct field Rec.i of type int64"},
        {R"({"oi": 9223372036854775808})",
         "json: cannot unmarshal number 9223372036854775808 into Go struct field Rec.oi of type int64"},
        {R"({"i": true})", "json: cannot unmarshal bool into Go struct field Rec.i of type int64"},
        {R"({"s": 5})", "json: cannot unmarshal number into Go struct field Rec.s of type string"},
        {R"({"os": {}})", "json: cannot unmarshal object into Go struct field Rec.os of type string"},
        {R"({"b": 1})", "json: cannot unmarshal number into Go struct field Rec.b of type bool"},
        {R"({"b": "true"})", "json: cannot unmarshal string into Go struct field Rec.b of type bool"},
        {R"({"list": "a"})", "json: cannot unmarshal string into Go struct field Rec.list of type []string"},
        {R"({"list": {}})", "json: cannot unmarshal object into Go struct field Rec.list of type []string"},
        {R"({"list": ["a", 1]})", "json: cannot unmarshal number into Go struct field Rec.list of type string"},
        {R"({"list": [[]]})", "json: cannot unmarshal array into Go struct field Rec.list of type string"},
        // Numbers that do not fit an integer are quoted as written.
        {R"({"i": 3.0})", "json: cannot unmarshal number 3.0 into Go struct field Rec.i of type int64"},
        {R"({"i": 1e2})", "json: cannot unmarshal number 1e2 into Go struct field Rec.i of type int64"},
        {R"({"i": -1.50E+1})", "json: cannot unmarshal number -1.50E+1 into Go struct field Rec.i of type int64"},
        {R"({"i": 1e400})", "json: cannot unmarshal number 1e400 into Go struct field Rec.i of type int64"},
        {R"({"i": 18446744073709551616})",
         "json: cannot unmarshal number 18446744073709551616 into Go struct field Rec.i of type int64"},
        {R"({"i": -9223372036854775809})",
         "json: cannot unmarshal number -9223372036854775809 into Go struct field Rec.i of type int64"},
        // A repeated key: the later value is the one read, and quoted.
        {R"({"i": 2.5, "i": 7.0})", "json: cannot unmarshal number 7.0 into Go struct field Rec.i of type int64"},
        // The first misfit in declaration order, wherever it stands in the text.
        {R"({"s": 1, "i": "x"})", "json: cannot unmarshal number into Go struct field Rec.s of type string"},
        {R"({"i": "x", "s": 1})", "json: cannot unmarshal number into Go struct field Rec.s of type string"},
        // Not an object at the top.
        {R"([1])", "json: cannot unmarshal array into Go value of type Rec"},
        {R"("x")", "json: cannot unmarshal string into Go value of type Rec"},
        {"12", "json: cannot unmarshal number into Go value of type Rec"},
        {"true", "json: cannot unmarshal bool into Go value of type Rec"},
    };
    for (const auto& c : cases) {
        Rec r;
        Result<> st = read(c.in, r);
        ASSERT_TRUE(st.failed()) << c.in;
        EXPECT_EQ(st.error().text(), c.want) << c.in;
    }
    // Numbers elsewhere, in unknown members or lists, fail nothing; syntax
    // errors still do, before anything is read.
    Rec ok;
    EXPECT_TRUE(read(R"({"i": 4, "x": [1e400, {"y": 1.0}]})", ok).ok());
    EXPECT_EQ(ok.i, 4);
    Rec bad;
    Result<> st = read(R"({"i": 1,})", bad);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "invalid character '}' looking for beginning of object key string");
    // The stray comma comes after "i": 1, yet i still has its starting value: the syntax of the
    // whole text is settled before the first field is stored.
    EXPECT_EQ(bad.i, 7);
    // The extremes of int64 fit.
    Rec ends;
    // These literals have to be read as integers. A double would round 9223372036854775807 up to
    // 9223372036854775808, which the table above expects to be refused.
    ASSERT_TRUE(read(R"({"i": -9223372036854775808, "oi": 9223372036854775807})", ends).ok());
    EXPECT_EQ(ends.i, INT64_MIN);
    EXPECT_EQ(ends.oi, INT64_MAX);
}

// The record named is the innermost one that declares the field, and the path gives the keys from
// the top down. List positions are left out: a misfit in the second element of both data and
// fields still reads schema.views.data.fields.isNullable. When an element itself does not fit, the
// path ends at the list and the record named is the one holding that list, as TableInfo is for
// fields. Record types carry the prefix types. only where they are the type wanted.
TEST(ReadRecord, MisfitsDeepInsideNameTheRecordAndThePath) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {R"({"schema":{"tables":{"data":[{"fields":[{"isNullable":"yes"}]}]}}})",
         "json: cannot unmarshal string into Go struct field FieldInfo.schema.tables.data.fields.isNullable of type "
         "bool"},
        {R"({"schema":{"views":{"data":[{},{"fields":[{},{"isNullable":1}]}]}}})",
         "json: cannot unmarshal number into Go struct field FieldInfo.schema.views.data.fields.isNullable of type "
         "bool"},
        {R"({"schema":{"tables":{"data":[{"fields":["x"]}]}}})",
         "json: cannot unmarshal string into Go struct field TableInfo.schema.tables.data.fields of type "
         "types.FieldInfo"},
        {R"({"schema":{"tables":{"data":[{"fields":{}}]}}})",
         "json: cannot unmarshal object into Go struct field TableInfo.schema.tables.data.fields of type "
         "[]types.FieldInfo"},
        {R"({"schema":{"tables":{"data":[{"indexes":[{"indexColumns":"x"}]}]}}})",
         "json: cannot unmarshal string into Go struct field IndexInfo.schema.tables.data.indexes.indexColumns of type "
         "[]string"},
        {R"({"schema":{"tables":{"data":[{"indexes":[{"indexColumns":[1]}]}]}}})",
         "json: cannot unmarshal number into Go struct field IndexInfo.schema.tables.data.indexes.indexColumns of type "
         "string"},
        {R"({"schema":{"tables":"x"}})",
         "json: cannot unmarshal string into Go struct field SchemaResponse.schema.tables of type types.TableData"},
        {R"({"schema":[]})",
         "json: cannot unmarshal array into Go struct field GetSchemaData.schema of type types.SchemaResponse"},
        {R"({"schema":{"materializedViews":{"count":1e3}}})",
         "json: cannot unmarshal number 1e3 into Go struct field TableData.schema.materializedViews.count of type int64"},
        {R"({"schema":{"tables":{"count":12.0}}})",
         "json: cannot unmarshal number 12.0 into Go struct field TableData.schema.tables.count of type int64"},
        {R"({"schema":{"tables":{"count":9223372036854775808}}})",
         "json: cannot unmarshal number 9223372036854775808 into Go struct field TableData.schema.tables.count of "
         "type int64"},
        {R"({"schema":{"enums":[{"enumValues":[{"enumValueName":false}]}]}})",
         "json: cannot unmarshal bool into Go struct field EnumValueVO.schema.enums.enumValues.enumValueName of type "
         "string"},
        // Keys in the path are the record's, whatever the text's letter case.
        {R"({"SCHEMA":{"Tables":{"COUNT":"1"}}})",
         "json: cannot unmarshal string into Go struct field TableData.schema.tables.count of type int64"},
    };
    for (const auto& c : cases) {
        types::GetSchemaData d;
        Result<> st = read(c.text, d);
        ASSERT_TRUE(st.failed()) << c.text;
        EXPECT_EQ(st.error().text(), c.want) << c.text;
    }

    // For a map, a bad value inside the object is reported against string, and the path stops at
    // ddl without naming the key b. A value that is no object is reported against the whole map
    // type.
    types::GetSchemaDDLData ddl;
    Result<> st = read(R"({"ddl":{"a":"x","b":1}})", ddl);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "json: cannot unmarshal number into Go struct field GetSchemaDDLData.ddl of type string");
    st = read(R"({"ddl":"CREATE"})", ddl);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(),
              "json: cannot unmarshal string into Go struct field GetSchemaDDLData.ddl of type map[string]string");
}

TEST(ReadRecord, FieldsThatFitAreFilledDespiteAMisfit) {
    Outer o;
    // Three things do not fit here: note, on and the middle tag. Only note, the first in
    // declaration order, is reported, but reading goes on, so inner, items and labels behind it
    // are filled as well.
    Result<> st = read(R"({"name":"n","note":5,"count":3,"on":"yes","inner":{"kind":"k","n":1},
                        "items":[{"kind":"a"},{"kind":"c","n":2}],"tags":["t",1,"u"],"labels":{"a":"b"}})",
                     o);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "json: cannot unmarshal number into Go struct field Outer.note of type string");
    EXPECT_EQ(o.name, "n");
    // An optional that did not fit holds the zero value, as the conventional
    // decoder leaves a pointer field allocated.
    ASSERT_TRUE(o.note);
    EXPECT_EQ(*o.note, "");
    EXPECT_EQ(o.count, 3);
    EXPECT_FALSE(o.on);
    ASSERT_TRUE(o.inner);
    EXPECT_EQ(o.inner->kind, "k");
    ASSERT_TRUE(o.items);
    // This must stop the test on failure, because the indexing below is valid only with two
    // elements.
    ASSERT_EQ(o.items->size(), 2u);
    EXPECT_EQ((*o.items)[0].kind, "a");
    EXPECT_EQ((*o.items)[1].kind, "c");
    EXPECT_EQ((*o.items)[1].n, 2);
    // The bad element holds its place in the list, so "u" stays third.
    EXPECT_EQ(o.tags, (std::vector<std::string>{"t", "", "u"}));  // the misfit element: the zero value
    ASSERT_TRUE(o.labels);
    EXPECT_EQ(o.labels->at("a"), "b");

    // An optional that held a value keeps it when the new one does not fit.
    Rec r;
    r.os = "before";
    ASSERT_TRUE(read(R"({"os":1})", r).failed());
    EXPECT_EQ(r.os, "before");
}

TEST(ReadRecord, SharedTextsThatFitAreFilledDespiteAMisfit) {
    // As every other field: a text that fits is read even when another
    // member does not fit.
    Kept k;
    Result<> st = read(R"({"text":"kept","name":1})", k);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "json: cannot unmarshal number into Go struct field Kept.name of type string");
    EXPECT_EQ(k.text, "kept");

    types::SQLExecuteResult r;
    // sqlType is the misfit, and both members after it are still filled. The value of data is a
    // JSON string that happens to contain "[]", not an array.
    st = read(R"({"sqlType":5,"data":"[]","affectedRows":2})", r);
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(r.affectedRows, 2);
    EXPECT_EQ(r.data, "[]");
}

TEST(ReadKeeping, TextsAreDecodedInPlaceInTheBuffer) {
    struct Case {
        std::string value, want;
    } cases[] = {
        {R"("plain rows")", "plain rows"},
        {R"("[{\"a\":\"\\u00e9\"}]")", R"([{"a":"\u00e9"}])"},
        {R"("\u00e9\ud83d\ude00\n")", "é😀\n"},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        // The value goes in behind another member, so its text starts in the middle of the buffer
        // and not at its front.
        auto buffer = std::make_shared<std::string>(R"({"name":"n","text":)" + c.value + "}");
        Kept k;
        ASSERT_TRUE(readKeeping(buffer, *buffer, k).ok()) << c.value;
        EXPECT_EQ(k.text, c.want);
        EXPECT_EQ(k.name, "n");
        // An empty text has no bytes to place, so where its view points is left open.
        if (c.want.empty()) continue;
        const char* at = k.text.view().data();
        // Both ends are compared, so a view that starts inside the buffer but runs past its end
        // fails too.
        EXPECT_TRUE(at >= buffer->data() && at + k.text.size() <= buffer->data() + buffer->size())
            << "the view lies inside the buffer: " << c.value;
        // The record shares the buffer: it outlives the caller's handle.
        std::weak_ptr<std::string> weak = buffer;
        // Once the caller's handle is gone, the weak pointer stays unexpired only if the record
        // owns a share. Without that share the view would dangle.
        buffer.reset();
        EXPECT_FALSE(weak.expired());
        EXPECT_EQ(k.text, c.want);
    }

    // The text may be a part of the buffer, as "data" is of an answer body.
    auto body = std::make_shared<std::string>(R"({"status_code":"0","data":{"text":"a\tb"}})");
    const size_t start = body->find(R"({"text")");
    // The length is one short of the rest of the body, which drops the closing brace of the outer
    // object and leaves {"text":"a\tb"}, a complete JSON text by itself.
    std::string_view data(body->data() + start, body->size() - start - 1);
    Kept k;
    ASSERT_TRUE(readKeeping(body, data, k).ok());
    EXPECT_EQ(k.text, "a\tb");
    EXPECT_GE(k.text.view().data(), body->data() + start);

    // Invalid UTF-8 can grow under decoding: such a text is copied out.
    auto grows = std::make_shared<std::string>("{\"text\":\"a\xff\"}");
    // The byte \xff turns into the three bytes of U+FFFD, so the text needs four bytes where two
    // stand. Written in place it would run over the closing quote and brace. The copy of the
    // buffer taken here shows that nothing in it was changed.
    const std::string before = *grows;
    Kept g;
    ASSERT_TRUE(readKeeping(grows, *grows, g).ok());
    EXPECT_EQ(g.text, "a\xEF\xBF\xBD");
    EXPECT_EQ(*grows, before);
}

// Every text contains the escape \n, whose decoded form is a byte shorter, so an early decode in
// place would show in the comparison. A caller can therefore still use the buffer, for instance to
// quote the answer, after the read has failed.
TEST(ReadKeeping, AFailedReadLeavesTheBufferAsItCame) {
    const std::string texts[] = {
        R"({"text":"a\nb","name":1})",   // a misfit after the text
        R"({"name":[],"text":"a\nb"})",  // a misfit before it
        R"({"text":"a\nb",})",           // malformed
        R"(["a\nb"])",                   // no object
    };
    for (const auto& text : texts) {
        auto buffer = std::make_shared<std::string>(text);
        Kept k;
        EXPECT_TRUE(readKeeping(buffer, *buffer, k).failed()) << text;
        EXPECT_EQ(*buffer, text);
    }
    // A text given from outside the buffer is copied, and the buffer is not touched.
    auto buffer = std::make_shared<std::string>(R"({"text":"x\ny"})");
    // Both texts have the same shape and length, so mixing them up would show as an x in the field
    // or as a changed buffer.
    const std::string outside = R"({"text":"a\nb"})";
    Kept k;
    ASSERT_TRUE(readKeeping(buffer, outside, k).ok());
    EXPECT_EQ(k.text, "a\nb");
    EXPECT_EQ(*buffer, R"({"text":"x\ny"})");
}

TEST(WriteRecord, DeclarationOrderOmissionsAndNulls) {
    Outer empty;
    // Plain fields are written even at their zero value, and most empty optionals as null, but
    // hidden and spare are left out altogether while they are empty.
    EXPECT_EQ(write(empty),
              R"({"name":"","note":null,"count":0,"on":false,"inner":null,"items":null,"tags":[],"labels":null})");

    Outer full;
    full.name = "n";
    full.note = "";
    full.count = -5;
    full.on = true;
    full.inner = Inner{"k", 9223372036854775807};
    // A list that is set but empty is written as [], whereas the unset one above gives null.
    full.items = std::vector<Inner>{};
    full.tags = {"a", "b"};
    // Labels come out in the order std::map keeps, which is byte order: B before a before z, as
    // upper-case letters sort first.
    full.labels = std::map<std::string, std::string>{{"z", "1"}, {"B", "2"}, {"a", "3"}};
    full.hidden = "h";
    full.spare = 0;  // a value, so it is written
    EXPECT_EQ(write(full), R"({"name":"n","note":"","count":-5,"on":true,"inner":{"kind":"k","n":9223372036854775807},)"
                           R"("items":[],"tags":["a","b"],"labels":{"B":"2","a":"3","z":"1"},"hidden":"h","spare":0})");

    Outer small;
    small.items = std::vector<Inner>{{"x", 1}};
    // The second argument asks for the indented form, two spaces a level. An empty list stays on
    // one line even there.
    EXPECT_EQ(write(small, true),
              "{\n"
              "  \"name\": \"\",\n"
              "  \"note\": null,\n"
              "  \"count\": 0,\n"
              "  \"on\": false,\n"
              "  \"inner\": null,\n"
              "  \"items\": [\n"
              "    {\n"
              "      \"kind\": \"x\",\n"
              "      \"n\": 1\n"
              "    }\n"
              "  ],\n"
              "  \"tags\": [],\n"
              "  \"labels\": null\n"
              "}");

    // Into a writer that is already inside a value.
    std::string out;
    // The Writer carries the state between the two calls, so the comma between the records comes
    // from it. The output is complete JSON only after endArray has closed what beginArray opened.
    Writer w(out);
    w.beginArray();
    write(w, Inner{"a", 1});
    write(w, Inner{"b", 2});
    w.endArray();
    EXPECT_EQ(out, R"([{"kind":"a","n":1},{"kind":"b","n":2}])");
}

// A nested record that is not optional has no empty state to write as null, unlike inner of Outer.
// So tables, views and materializedViews appear as objects even when nothing was filled in, with
// null only for the unset lists inside them.
TEST(WriteRecord, NestedRecordsAreAlwaysWritten) {
    types::GetSchemaData empty;
    const std::string want =
        R"({"schema":{"tables":{"data":null,"count":0},"views":{"data":null,"count":0},)"
        R"("materializedViews":{"data":null,"count":0},"enums":null,"sequences":null}})";
    EXPECT_EQ(write(empty), want);
    types::GetSchemaData back;
    ASSERT_TRUE(read(want, back).ok());
    // Reading null must leave a list unset. If it became an empty list, the second writing would
    // give [] and differ.
    EXPECT_EQ(write(back), want);
}

TEST(WriteRecord, StringsAreEscapedByTheWriter) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
        {"bad \xff byte \xe4\xb8", R"("bad \ufffd byte \ufffd\ufffd")"},
        {"q\"b\\\n\x01", R"("q\"b\\\n\u0001")"},
        {"中文 é 😀", "\"中文 é 😀\""},
    };
    for (const auto& c : cases) {
        // Each text is written from both fields, the shared text and the name, and must be escaped
        // alike in either.
        Kept k;
        k.text = c.in;
        k.name = c.in;
        EXPECT_EQ(write(k), R"({"text":)" + c.want + R"(,"name":)" + c.want + "}") << c.in;
    }
    std::map<std::string, std::string> labels{{"<k>", "&"}};
    Outer o;
    // Map keys have to go through the same escaping as the values.
    o.labels = labels;
    EXPECT_NE(write(o).find(R"("labels":{"\u003ck\u003e":"\u0026"})"), std::string::npos);
}

TEST(WriteRecord, WrittenRecordsReadBackEqual) {
    // The values are ones a round trip could easily lose: empty strings as list element, map key
    // and map value, characters the writer escapes, and INT64_MIN, whose magnitude does not fit a
    // positive int64.
    Outer o;
    o.name = "n\u2028<>";
    o.note = "é";
    o.count = INT64_MIN;
    o.on = true;
    o.inner = Inner{"k\n", -1};
    o.items = std::vector<Inner>{{"a", 1}, {"", 0}};
    o.tags = {"", "x"};
    o.labels = std::map<std::string, std::string>{{"", ""}, {"k", "v\""}};
    o.hidden = "h";
    o.spare = 42;
    const std::string text = write(o);
    Outer back;
    ASSERT_TRUE(read(text, back).ok()) << text;
    // Comparing the written texts covers every field of Outer that write puts out, including
    // hidden and spare, which appear because both are set.
    EXPECT_EQ(write(back), text);
    EXPECT_EQ(write(back, true), write(o, true));
}

}  // namespace
}  // namespace pindra::json
