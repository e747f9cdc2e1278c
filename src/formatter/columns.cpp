/*
 * Gives a key its column by decoded name and stores it at the key's place, where of() finds it for
 * a later repeated key without decoding.
 */
#include "formatter/columns.h"

#include "json/strings.h"

namespace pindra::formatter {

uint32_t Columns::lookUp(const Cell& cell) {
    const std::string_view name = json::valueOf(cell.key, scratch_);
    uint32_t column;
    if (auto it = index_.find(name); it != index_.end()) {
        column = it->second;
        if (cell.key.raw != spellings_[column]) oneSpellingEach_ = false;
    } else {
        column = static_cast<uint32_t>(names_.size());
        index_.emplace(names_.emplace_back(name), column);
        spellings_.push_back(cell.key.raw);
    }
    if (cell.pos >= places_.size()) places_.resize(cell.pos + 1);
    places_[cell.pos] = column;
    return column;
}

}  // namespace pindra::formatter
