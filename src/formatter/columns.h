#pragma once
// The columns of a rows text: every distinct key, decoded, numbered in the
// order first met. Rows mostly repeat the keys of the row before in the same
// places (json::Token::repeated), whose columns are then known without
// decoding or looking them up.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formatter/rows.h"

namespace pindra::formatter {

class Columns {
public:
    // The column of each place in an object, as the keys read last there
    // named them: what a reader's repeated keys refer to.
    using Places = std::vector<uint32_t>;

    // The column of a cell's key, numbered anew when first met. Every cell
    // a reader hands out goes through here, in order, for its repeated keys
    // to name the right columns.
    uint32_t of(const Cell& cell) {
        if (cell.key.repeated) return places_[cell.pos];
        return lookUp(cell);
    }
    const std::string& name(uint32_t column) const { return names_[column]; }
    size_t size() const { return names_.size(); }
    // A column's key as written where it was first met, quotes and escapes
    // included; whether every key of every column was written that way.
    std::string_view spelling(uint32_t column) const { return spellings_[column]; }
    bool oneSpellingEach() const { return oneSpellingEach_; }

    // For a reader copied from another: the places as they were then.
    const Places& places() const { return places_; }
    void resume(const Places& places) { places_ = places; }

private:
    uint32_t lookUp(const Cell& cell);

    std::deque<std::string> names_;                         // by column; never moved
    std::vector<std::string_view> spellings_;               // by column: spans of the text
    bool oneSpellingEach_ = true;
    std::unordered_map<std::string_view, uint32_t> index_;  // views of names_
    Places places_;
    std::string scratch_;
};

}  // namespace pindra::formatter
