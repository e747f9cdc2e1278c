#pragma once
// The one reader of a SELECT result's rows text, for every form that shows
// it: the row count, the text table and both JSON forms. A rows text is an
// array whose elements are objects or null (a row without columns), or null
// for no rows; every number in it, however deep, must be within the range
// of a double (the conventional decoder rejects the others). Nothing is
// copied: members are handed out as spans of the text.
#include <cstdint>
#include <string_view>

#include "json/numbers.h"
#include "json/tokenizer.h"

namespace pindra::formatter {

// One member of a row.
struct Cell {
    json::Token key;
    uint32_t pos = 0;       // its place in the row
    json::Token value;      // the value's first token
    std::string_view raw;   // an array's or object's whole text; a scalar is its token
};

class RowReader {
public:
    explicit RowReader(std::string_view text) : tok_(text) {}

    // Walks the rows: onRow(isObject) at each row's start, onCell(cell) for
    // each member (false fails the walk), onRowEnd() at each row's end.
    // False when the text is not rows.
    template <class OnRow, class OnCell, class OnRowEnd>
    bool read(OnRow onRow, OnCell onCell, OnRowEnd onRowEnd) {
        using json::Kind;
        json::Token t;
        if (!tok_.next(t)) return false;
        if (t.kind == Kind::Null) return tok_.next(t) && t.kind == Kind::End;
        if (t.kind != Kind::BeginArray) return false;
        return rest(onRow, onCell, onRowEnd);
    }

    // The same walk, for the rows after the one at whose end (in onRowEnd)
    // this reader was copied from the one walking.
    template <class OnRow, class OnCell, class OnRowEnd>
    bool rest(OnRow onRow, OnCell onCell, OnRowEnd onRowEnd) {
        using json::Kind;
        json::Token t;
        for (;;) {
            if (!tok_.next(t)) return false;
            if (t.kind == Kind::EndArray) break;
            if (t.kind != Kind::Null && t.kind != Kind::BeginObject) return false;
            onRow(t.kind == Kind::BeginObject);
            if (t.kind == Kind::BeginObject) {
                Cell cell;
                for (cell.pos = 0;; ++cell.pos) {
                    if (!tok_.member(cell.key, cell.value)) return false;
                    if (cell.key.kind == Kind::EndObject) break;
                    if (!value(cell.value, cell.raw)) return false;
                    if (!onCell(static_cast<const Cell&>(cell))) return false;
                }
            }
            onRowEnd();
        }
        return tok_.next(t) && t.kind == Kind::End;
    }

private:
    // Moves past the value that starts with `first`, checking its numbers;
    // raw spans an array or object. (A scalar's span is not copied: reading
    // back the token just written stalls the processor.) The rare cases stay
    // out of line, so that the scalars' checks inline into every pass.
    bool value(const json::Token& first, std::string_view& raw) {
        using json::Kind;
        if (first.kind == Kind::Number) return withinDouble(first);
        if (first.kind != Kind::BeginObject && first.kind != Kind::BeginArray) return true;
        return container(first, raw);
    }

    [[gnu::noinline]] bool container(const json::Token& first, std::string_view& raw) {
        using json::Kind;
        const char* start = first.raw.data();
        const size_t outer = tok_.depth() - 1;
        json::Token t;
        while (tok_.depth() > outer) {
            if (!tok_.next(t)) return false;
            if (t.kind == Kind::Number && !withinDouble(t)) return false;
        }
        raw = std::string_view(start, static_cast<size_t>(t.raw.data() + 1 - start));
        return true;
    }

    // Literals without an exponent and of fewer than 300 characters never
    // reach the largest double; the rest are read to find out.
    static bool withinDouble(const json::Token& t) {
        if (!t.exponent && t.raw.size() < 300) return true;
        return readsAsDouble(t);
    }
    [[gnu::noinline]] static bool readsAsDouble(const json::Token& t) {
        double unused = 0;
        return json::parseDouble(t.raw, unused);
    }

    json::Tokenizer tok_;
};

}  // namespace pindra::formatter
