// The document index: members in order with their exact source text, and
// member lookup by key with case folding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/document.h"
#include "json/strings.h"

namespace pindra::json {
namespace {

// Parses JSON texts into a Document and checks what can be reached from its root: members and
// elements in source order, the raw text of each value, and the value findMember picks for a key.
// Nodes are addressed by Index, and kNone stands for no match. Member pairs a decoded key with a
// raw view, which is good only as long as the text behind it. The other tests try equalFold by
// itself and the names given to token kinds.
struct Member {
    std::string key;
    std::string_view raw;
};

std::vector<Member> members(const Document& doc, Document::Index object) {
    std::vector<Member> out;
    doc.forEachMember(object, [&](const Token& k, Document::Index v) { out.push_back({decoded(k), doc[v].token.raw}); });
    return out;
}

TEST(Document, MembersKeepTheirExactSourceTextInOrder) {
    const std::string text = R"( { "status_code" : 0, "data" : {"n": 1.50, "s":"\u003c"} , "z": [ 1 ,2 ],
                            "e\u0041": "x", "nul": null } )";
    auto doc = Document::parse(text);
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    // The document holds the whole text, outer spaces included, and not a normalised copy.
    EXPECT_EQ(doc->text(), text);
    auto m = members(*doc, Document::root());
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].key, "status_code");
    EXPECT_EQ(m[0].raw, "0");
    EXPECT_EQ(m[1].key, "data");
    EXPECT_EQ(m[1].raw, R"({"n": 1.50, "s":"\u003c"})");
    EXPECT_EQ(m[2].raw, "[ 1 ,2 ]");
    EXPECT_EQ(m[3].key, "eA");
    EXPECT_EQ(m[3].raw, R"("x")");
    EXPECT_EQ(m[4].raw, "null");

    // Nested values are indexed too, and elements follow in order.
    const Document::Index data = doc->findMember(Document::root(), "data");
    // An index returned by findMember can itself be the object to walk.
    auto inner = members(*doc, data);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].raw, "1.50");
    std::vector<std::string_view> elements;
    doc->forEachElement(doc->findMember(Document::root(), "z"),
                        [&](Document::Index e) { elements.push_back((*doc)[e].token.raw); });
    EXPECT_EQ(elements, (std::vector<std::string_view>{"1", "2"}));
}

// A root need not be a container: " 7 " parses to a number, with the spaces around it skipped.
// Looking for a member in an array or a scalar answers kNone, so callers need not check the kind
// first.
TEST(Document, EmptyContainersAndScalarRoots) {
    const std::pair<std::string, Kind> cases[] = {
        {"{}", Kind::BeginObject}, {"[]", Kind::BeginArray}, {"null", Kind::Null}, {" 7 ", Kind::Number},
    };
    for (const auto& [text, kind] : cases) {
        auto doc = Document::parse(text);
        ASSERT_TRUE(doc.ok()) << text;
        EXPECT_EQ((*doc)[Document::root()].token.kind, kind) << text;
        EXPECT_EQ(doc->findMember(Document::root(), "a"), Document::kNone) << text;
    }
}

TEST(Document, LoadReusesTheDocumentAndForgetsTheLastText) {
    Document doc;
    ASSERT_TRUE(doc.load(R"({"a":{"b":[1,2,3]},"c":1})").ok());
    // The second load replaces the first text entirely: "a" stood only in the earlier one and must
    // no longer be found.
    ASSERT_TRUE(doc.load(R"({"c":2})").ok());
    EXPECT_EQ(doc[doc.findMember(Document::root(), "c")].token.raw, "2");
    EXPECT_EQ(doc.findMember(Document::root(), "a"), Document::kNone);
    Result<> st = doc.load("[1,");
    ASSERT_TRUE(st.failed());
    EXPECT_EQ(st.error().text(), "unexpected end of JSON input");
}

TEST(FindMember, ExactThenCaseInsensitive) {
    auto doc = Document::parse(R"({"AppID": 1, "appid": 2, "Name": 3, "ſtatus": 4, "ÉTÉ": 5, "\u212Aey": 6})");
    ASSERT_TRUE(doc.ok());
    // Each member has its own number as value, so the raw text returned tells which member was
    // picked.
    auto find = [&](std::string_view key) -> std::string {
        Document::Index v = doc->findMember(Document::root(), key);
        return v == Document::kNone ? "none" : std::string((*doc)[v].token.raw);
    };
    EXPECT_EQ(find("appid"), "2");
    EXPECT_EQ(find("AppID"), "1");
    EXPECT_EQ(find("APPID"), "1");  // of the case variants, the first in byte order
    EXPECT_EQ(find("name"), "3");
    EXPECT_EQ(find("NAME"), "3");
    EXPECT_EQ(find("status"), "4");  // long s folds to s
    EXPECT_EQ(find("été"), "5");
    EXPECT_EQ(find("key"), "6");  // the Kelvin sign folds to k
    // A folded match has to cover the whole key; a shorter or longer name does not count.
    EXPECT_EQ(find("nam"), "none");
    EXPECT_EQ(find("names"), "none");

    auto array = Document::parse("[]");
    EXPECT_EQ(array->findMember(Document::root(), "a"), Document::kNone);
}

// The key looked up is "name" in every case. Without an exact match the smallest spelling in byte
// order is taken. Upper-case letters sort before lower-case ones, so NAME comes before Name, and
// Name before nAme; in the last case NAME also precedes NAmE, because M sorts before m.
TEST(FindMember, ExactKeyWinsWhereverItStandsAndTheLastRepeatCounts) {
    struct Case {
        std::string text, want;
    } cases[] = {
        {R"({"Name":1,"name":2})", "2"},
        {R"({"name":2,"Name":1})", "2"},
        {R"({"NAME":1,"name":2,"nAmE":3})", "2"},
        {R"({"name":1,"x":0,"name":2})", "2"},
        {R"({"n\u0061me":1,"name":2,"Name":3})", "2"},  // keys compare decoded
        // Case variants only: the first in byte order, wherever it stands.
        {R"({"nAme":1,"NAME":2,"Name":3})", "2"},
        {R"({"Name":3,"nAme":1,"NAME":2})", "2"},
        {R"({"NAmE":1,"NAME":2,"NAME":3})", "3"},  // a repeated variant: its last value
    };
    for (const auto& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc.ok()) << c.text;
        Document::Index v = doc->findMember(Document::root(), "name");
        ASSERT_NE(v, Document::kNone) << c.text;
        EXPECT_EQ((*doc)[v].token.raw, c.want) << c.text;
    }
}

// Folding maps one character to one character. Byte lengths may still differ, as the Kelvin sign
// takes three bytes and k one, but ß cannot match the two letters SS. × and ÷ lie 0x20 apart, just
// as É and é do, so a fold by offset alone would wrongly match them. The invalid byte \xff matches
// itself while the letter before it still folds.
TEST(EqualFold, SimpleFoldingBeyondASCII) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"abc", "ABC", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"\u212A", "k", true},  // Kelvin sign
        {"\u212A", "K", true},
        {"\u017F", "S", true},  // long s
        {"ÉTÉ", "été", true},
        {"ΣΑΣ", "σας", true},  // final sigma
        {"ПРИВЕТ", "привет", true},
        {"Ѐ", "ѐ", true},
        {"×", "÷", false},  // not letters
        {"ß", "SS", false},  // simple folding only
        {"a\xff", "A\xff", true},
    };
    for (const auto& c : cases) {
        // Each pair is tried both ways round, since the result must not depend on which argument
        // holds the special character.
        EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(Document, KindNamesOfTokens) {
    auto doc = Document::parse(R"([{}, [], "s", true, false, 1, null])");
    ASSERT_TRUE(doc.ok());
    std::vector<std::string> names;
    // true and false share the name bool, so the seven elements give six different names.
    doc->forEachElement(Document::root(), [&](Document::Index e) { names.push_back(kindName((*doc)[e].token)); });
    EXPECT_EQ(names, (std::vector<std::string>{"object", "array", "string", "bool", "bool", "number", "null"}));
}

}  // namespace
}  // namespace pindra::json
