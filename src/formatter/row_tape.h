#pragma once
// The cells of the first rows of a text as the first of two passes over them
// reads them, 8 bytes a cell up to a bound, for the second pass to take from
// here instead of reading the text again; it reads the rows after them.
//
// The tape ends at a row's end when a row like it would not fit, and a copy
// of the first pass's reader made there reads on. A cell the tape cannot
// hold (a value over 64 KiB, a column past the 256th) ends it before its
// row; the rest is then read from the start, the taped rows skipped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formatter/columns.h"
#include "formatter/rows.h"
#include "util/huge_pages.h"

namespace pindra::formatter {

// One entry: a cell's column and its value's first token (an array or
// object: its whole text) as an offset into the text. A row's first entry is
// marked; a row without cells is one entry of kind End (null) or EndObject.
class Taped {
public:
    static constexpr size_t kMaxSize = UINT16_MAX;
    static constexpr size_t kMaxColumn = UINT8_MAX;

    Taped(const json::Token& value, std::string_view raw, std::string_view text, uint32_t column, bool rowStart)
        : offset_(static_cast<uint32_t>(raw.data() - text.data())),
          size_(static_cast<uint16_t>(raw.size())),
          column_(static_cast<uint8_t>(column)),
          bits_(static_cast<uint8_t>(static_cast<unsigned>(value.kind) | (value.plain ? kPlain : 0u) |
                                     (value.invalidUTF8 ? kInvalidUTF8 : 0u) | (value.exponent ? kExponent : 0u) |
                                     (rowStart ? kRowStart : 0u))) {}
    static Taped emptyRow(bool isObject) { return Taped(isObject ? json::Kind::EndObject : json::Kind::End); }

    bool rowStart() const { return (bits_ & kRowStart) != 0; }
    bool isObject() const { return kind() != json::Kind::End; }
    bool hasCell() const { return kind() != json::Kind::End && kind() != json::Kind::EndObject; }
    uint32_t column() const { return column_; }
    // The value's first token again; its raw text is the value's whole text.
    json::Token value(std::string_view text) const {
        json::Token t;
        t.kind = kind();
        t.plain = (bits_ & kPlain) != 0;
        t.invalidUTF8 = (bits_ & kInvalidUTF8) != 0;
        t.exponent = (bits_ & kExponent) != 0;
        t.raw = text.substr(offset_, size_);
        return t;
    }

private:
    static constexpr unsigned kKindBits = 0x0F;
    static constexpr unsigned kPlain = 0x10;
    static constexpr unsigned kInvalidUTF8 = 0x20;
    static constexpr unsigned kExponent = 0x40;
    static constexpr unsigned kRowStart = 0x80;

    explicit Taped(json::Kind empty) : bits_(static_cast<uint8_t>(static_cast<unsigned>(empty) | kRowStart)) {}
    json::Kind kind() const { return static_cast<json::Kind>(bits_ & kKindBits); }

    uint32_t offset_ = 0;
    uint16_t size_ = 0;
    uint8_t column_ = 0;
    uint8_t bits_ = 0;
};
static_assert(sizeof(Taped) == 8);

class RowTape {
public:
    // The bound the tools' passes take.
    static constexpr size_t kBytes = size_t{6} << 20;

    // A tape of at most `bytes` for the rows of `text`.
    RowTape(std::string_view text, size_t bytes);

    // The columns of the rows, numbered by the first pass. They travel with
    // the tape: the reader that reads on where it ends refers its repeated
    // keys to the columns as they were there.
    Columns& columns() { return columns_; }
    const Columns& columns() const { return columns_; }

    // The first pass calls these from its reader's callbacks, with each
    // cell's column (columns().of(cell)); rowEnd takes the reader itself,
    // for a copy of it to read on where the tape ends.
    void row(bool isObject) {
        ++rows_;
        rowBegin_ = tape_.size();
        rowIsObject_ = isObject;
    }
    void cell(const Cell& cell, uint32_t column) {
        if (!taping_) return;
        const std::string_view raw = cell.value.isScalar() ? cell.value.raw : cell.raw;
        if (raw.size() > Taped::kMaxSize || column > Taped::kMaxColumn || tape_.size() == tape_.capacity()) {
            // The tape ends before this row.
            tape_.erase(tape_.begin() + static_cast<std::ptrdiff_t>(rowBegin_), tape_.end());
            taping_ = false;
            return;
        }
        tape_.emplace_back(cell.value, raw, text_, column, tape_.size() == rowBegin_);
    }
    void rowEnd(const RowReader& reader);
    // The rows the first pass has begun so far.
    size_t rows() const { return rows_; }

    // The whole first pass for a form that needs nothing else from it:
    // checks the text, counts its rows and tapes the first ones. -1 when
    // the text is not rows.
    long read();

    // The second pass, over every row the first one read: onRow(isObject)
    // at a row's start, onCell(column, value, raw) for each cell (raw: the
    // whole text of an array or object), onRowEnd() at its end.
    template <class OnRow, class OnCell, class OnRowEnd>
    void replay(OnRow onRow, OnCell onCell, OnRowEnd onRowEnd) {
        for (size_t i = 0; i < tape_.size();) {
            onRow(tape_[i].isObject());
            do {
                if (tape_[i].hasCell()) {
                    const json::Token value = tape_[i].value(text_);
                    onCell(tape_[i].column(), value, value.raw);
                }
            } while (++i < tape_.size() && !tape_[i].rowStart());
            onRowEnd();
        }
        auto readCell = [&](const Cell& cell) {
            onCell(columns_.of(cell), cell.value, cell.raw);
            return true;
        };
        if (rest_) {
            columns_.resume(restPlaces_);
            rest_->rest(onRow, readCell, onRowEnd);
        } else if (tapedRows_ < rows_) {
            // Every cell still goes through the columns, for the keys of
            // the first row read to refer to the row before.
            size_t seen = 0;
            RowReader(text_).read(
                [&](bool isObject) {
                    if (++seen > tapedRows_) onRow(isObject);
                },
                [&](const Cell& cell) {
                    if (seen > tapedRows_) return readCell(cell);
                    (void)columns_.of(cell);
                    return true;
                },
                [&] {
                    if (seen > tapedRows_) onRowEnd();
                });
        }
    }

    // The same, for a writer whose steps are row(), cell() and rowEnd().
    template <class Rows>
    void replay(Rows& rows) {
        replay([&](bool isObject) { rows.row(isObject); },
               [&](uint32_t column, const json::Token& value, std::string_view raw) { rows.cell(column, value, raw); },
               [&] { rows.rowEnd(); });
    }

private:
    std::string_view text_;
    Columns columns_;
    std::vector<Taped, HugePageAllocator<Taped>> tape_;  // filled as it is reserved
    bool taping_ = false;
    size_t rowBegin_ = 0;  // the current row's first entry
    bool rowIsObject_ = false;
    size_t rows_ = 0;
    size_t tapedRows_ = 0;
    std::optional<RowReader> rest_;  // at the end of the last taped row
    Columns::Places restPlaces_;     // the columns' places there
};

}  // namespace pindra::formatter
