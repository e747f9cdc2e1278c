#include "formatter/row_tape.h"

#include <algorithm>

namespace pindra::formatter {

// Reserved once and never grown, which could take twice the bound; a text
// holds a cell in no fewer than 6 bytes ({"":0}).
RowTape::RowTape(std::string_view text, size_t bytes) : text_(text) {
    if (text.size() <= UINT32_MAX) tape_.reserve(std::min(bytes / sizeof(Taped), text.size() / 6 + 1));
    taping_ = tape_.capacity() > 0;
}

void RowTape::rowEnd(const RowReader& reader) {
    if (!taping_) return;
    if (tape_.size() == rowBegin_) {  // a row without cells
        if (tape_.size() == tape_.capacity()) {
            taping_ = false;
            return;
        }
        tape_.push_back(Taped::emptyRow(rowIsObject_));
    }
    tapedRows_ = rows_;
    // The tape ends here when a row like this one would not fit.
    if (tape_.size() + (tape_.size() - rowBegin_) > tape_.capacity()) {
        taping_ = false;
        rest_.emplace(reader);
        restPlaces_ = columns_.places();
    }
}

long RowTape::read() {
    RowReader reader(text_);
    const bool isRows = reader.read([&](bool isObject) { row(isObject); },
                                    [&](const Cell& c) {
                                        cell(c, columns_.of(c));
                                        return true;
                                    },
                                    [&] { rowEnd(reader); });
    return isRows ? static_cast<long>(rows_) : -1;
}

}  // namespace pindra::formatter
