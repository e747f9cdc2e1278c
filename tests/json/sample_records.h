#pragma once
// Records the JSON suites read and write: one field of each kind a table can
// hold, so every reading rule has a field to show on.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/shared_text.h"

namespace pindra::json::testing {

struct Rec {
    std::string s = "keep";
    std::optional<std::string> os;
    int64_t i = 7;
    std::optional<int64_t> oi;
    bool b = false;
    std::optional<std::vector<std::string>> list;

    static constexpr auto jsonTable() {
        return table<Rec>("Rec", "Rec", field("s", &Rec::s), field("os", &Rec::os), field("i", &Rec::i),
                          field("oi", &Rec::oi), field("b", &Rec::b), field("list", &Rec::list));
    }
};

// A large text kept where it arrived, beside a plain one.
struct Kept {
    SharedText text;
    std::string name;

    static constexpr auto jsonTable() {
        return table<Kept>("Kept", "testing.Kept", field("text", &Kept::text), field("name", &Kept::name));
    }
};

struct Inner {
    std::string kind;
    int64_t n = 0;

    static constexpr auto jsonTable() {
        return table<Inner>("Inner", "testing.Inner", field("kind", &Inner::kind), field("n", &Inner::n));
    }
};

// Every way a value can be held and left out on writing.
struct Outer {
    std::string name;
    std::optional<std::string> note;
    int64_t count = 0;
    bool on = false;
    std::optional<Inner> inner;
    std::optional<std::vector<Inner>> items;
    std::vector<std::string> tags;
    std::optional<std::map<std::string, std::string>> labels;
    std::string hidden;
    std::optional<int64_t> spare;

    static constexpr auto jsonTable() {
        return table<Outer>("Outer", "testing.Outer", field("name", &Outer::name), field("note", &Outer::note),
                            field("count", &Outer::count), field("on", &Outer::on), field("inner", &Outer::inner),
                            field("items", &Outer::items), field("tags", &Outer::tags),
                            field("labels", &Outer::labels), field("hidden", &Outer::hidden, Omit::WhenEmpty),
                            field("spare", &Outer::spare, Omit::WhenEmpty));
    }
};

}  // namespace pindra::json::testing
