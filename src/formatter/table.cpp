// psql-style tables of SELECT rows.
//
// Two passes over the rows, and no copy of them: the first checks the text
// and measures the columns, the second writes the lines, each cell straight
// from its span of the input. The first pass also keeps a tape of the cells
// of the first rows (8 bytes a cell, at most kTapeBytes in all), from which
// the second writes those rows without reading the text again; it reads the
// rest. Memory stays proportional to the number of columns plus that bound,
// whatever the number of rows.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "formatter/rows.h"
#include "formatter/steps.h"
#include "formatter/values.h"
#include "json/strings.h"
#include "json/tokenizer.h"
#include "util/copy_bytes.h"

namespace pindra::formatter {

namespace {

using json::Kind;
using json::Token;

constexpr std::string_view kNull = "<null>";

// A cell on the tape: its column and its value's token (for an array or
// object, its whole text) as an offset into the rows text. The first cell of
// a row is marked; a row without cells is one entry of kind End.
class Taped {
public:
    static constexpr size_t kMaxSize = UINT16_MAX;
    static constexpr size_t kMaxColumn = UINT8_MAX;

    Taped(const Token& t, std::string_view raw, std::string_view data, uint32_t column, bool rowStart)
        : offset_(static_cast<uint32_t>(raw.data() - data.data())),
          size_(static_cast<uint16_t>(raw.size())),
          column_(static_cast<uint8_t>(column)),
          bits_(static_cast<uint8_t>(static_cast<unsigned>(t.kind) | (t.plain ? kPlain : 0u) |
                                     (t.invalidUTF8 ? kInvalidUTF8 : 0u) | (t.exponent ? kExponent : 0u) |
                                     (rowStart ? kRowStart : 0u))) {}

    static Taped emptyRow() { return Taped(); }

    bool rowStart() const { return (bits_ & kRowStart) != 0; }
    bool hasCell() const { return kind() != Kind::End; }
    uint32_t column() const { return column_; }
    // The value's first token (and whole text) again.
    Token token(std::string_view data) const {
        Token t;
        t.kind = kind();
        t.plain = (bits_ & kPlain) != 0;
        t.invalidUTF8 = (bits_ & kInvalidUTF8) != 0;
        t.exponent = (bits_ & kExponent) != 0;
        t.raw = data.substr(offset_, size_);
        return t;
    }

private:
    static constexpr unsigned kKindBits = 0x0F;
    static constexpr unsigned kPlain = 0x10;
    static constexpr unsigned kInvalidUTF8 = 0x20;
    static constexpr unsigned kExponent = 0x40;
    static constexpr unsigned kRowStart = 0x80;

    Taped() : bits_(static_cast<uint8_t>(static_cast<unsigned>(Kind::End) | kRowStart)) {}
    Kind kind() const { return static_cast<Kind>(bits_ & kKindBits); }

    uint32_t offset_ = 0;
    uint16_t size_ = 0;
    uint8_t column_ = 0;
    uint8_t bits_ = 0;
};
static_assert(sizeof(Taped) == 8);

class Table {
public:
    Table(std::string_view data, size_t tapeBytes)
        : data_(data), tapeCells_(data.size() <= UINT32_MAX ? tapeBytes / sizeof(Taped) : 0) {}

    // First pass: checks the text and measures every column, and tapes the
    // cells of the first rows. False when the text is not an array of
    // objects or a value cannot be decoded.
    bool measure() {
        RowReader reader(data_);
        bool taping = tapeCells_ > 0;
        // Reserved once and never grown, which could take twice the bound. A
        // text holds a cell in no fewer than 6 bytes ({"":0}).
        if (taping) tape_.reserve(std::min(tapeCells_, data_.size() / 6 + 1));
        size_t rowBegin = 0;  // the current row's first entry
        return reader.read(
            [&](bool) {
                ++rows_;
                rowBegin = tape_.size();
            },
            [&](const Cell& cell) {
                std::string_view text;
                if (!cellText(cell.value, cell.raw, scratch_, text, canonical_)) return false;
                const uint32_t col = column(cell);
                Column& c = columns_[col];
                if (c.lastRow != rows_) {
                    c.lastRow = rows_;
                    ++c.rowsWith;
                    touched_.push_back(col);
                }
                c.rowWidth = text.size();  // a repeated key: its last value counts
                if (taping) {
                    const std::string_view raw = cell.value.isScalar() ? cell.value.raw : cell.raw;
                    if (raw.size() <= Taped::kMaxSize && col <= Taped::kMaxColumn &&
                        tape_.size() < tape_.capacity()) {
                        tape_.emplace_back(cell.value, raw, data_, col, tape_.size() == rowBegin);
                    } else {
                        // The rows before this one stay taped; the second
                        // pass reads this one and those after it.
                        tape_.erase(tape_.begin() + static_cast<std::ptrdiff_t>(rowBegin), tape_.end());
                        taping = false;
                    }
                }
                return true;
            },
            [&] {
                for (uint32_t col : touched_) columns_[col].width = std::max(columns_[col].width, columns_[col].rowWidth);
                touched_.clear();
                if (!taping) return;
                if (tape_.size() == rowBegin) {
                    if (tape_.size() == tape_.capacity()) {
                        taping = false;
                        return;
                    }
                    tape_.push_back(Taped::emptyRow());
                }
                tapedRows_ = rows_;
                // The tape ends here when a row like this one would not fit.
                if (tape_.size() + (tape_.size() - rowBegin) > tape_.capacity()) {
                    taping = false;
                    rest_.emplace(reader);  // reads on from this row's end
                    restOrder_ = lastOrder_;  // the keys it holds as read last
                }
            });
    }

    // Second pass: the lines.
    void write(Output& out) {
        if (rows_ == 0) {
            out.text() += "(0 rows)\n";
            return;
        }
        const size_t ncols = columns_.size();
        for (size_t i = 0; i < ncols; ++i) {
            Column& c = columns_[i];
            c.width = std::max(c.width, names_[i].size());
            if (c.rowsWith < rows_) c.width = std::max(c.width, kNull.size());  // a row without it shows null
        }
        // Columns in ascending byte order of their names.
        std::vector<uint32_t> order(ncols);
        for (uint32_t i = 0; i < ncols; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });

        std::string& text = out.text();
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) text += " | ";
            pad(text, names_[order[i]], columns_[order[i]].width);
        }
        text.push_back('\n');
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) text += "-+-";
            text.append(columns_[order[i]].width, '-');
        }
        text.push_back('\n');

        // Every line is as long as the header: cells are padded to their
        // column's width, which no cell exceeds.
        size_t lineSize = ncols > 0 ? 3 * (ncols - 1) + 1 : 1;
        for (const Column& c : columns_) lineSize += c.width;

        // The current row's cell texts by column (a repeated key: its last
        // value), each built in its column's scratch when it is not a span
        // of the input. The first pass decoded every value: none fails now.
        std::vector<std::string_view> texts(ncols);
        std::vector<std::string> built(ncols);
        std::vector<size_t> rowOf(ncols, 0);
        size_t row = 0;
        auto writeLine = [&] {
                std::string& line = out.text();
                const size_t at = line.size();
                line.resize(at + lineSize, ' ');
                char* w = line.data() + at;
                for (size_t i = 0; i < ncols; ++i) {
                    if (i > 0) {
                        std::copy_n(" | ", 3, w);
                        w += 3;
                    }
                    const uint32_t col = order[i];
                    const std::string_view text = rowOf[col] == row ? texts[col] : kNull;
                    copyBytes(w, text.data(), text.size());
                    w += columns_[col].width;
                }
                *w = '\n';
                out.piece();
        };
        // The taped rows.
        for (size_t i = 0; i < tape_.size();) {
            ++row;
            do {
                const Taped& c = tape_[i];
                if (c.hasCell()) {
                    const Token t = c.token(data_);
                    (void)cellText(t, t.raw, built[c.column()], texts[c.column()], canonical_);
                    rowOf[c.column()] = row;
                }
            } while (++i < tape_.size() && !tape_[i].rowStart());
            writeLine();
        }
        // The rest, read from the text.
        auto onCell = [&](const Cell& cell) {
            const uint32_t col = column(cell);
            (void)cellText(cell.value, cell.raw, built[col], texts[col], canonical_);
            rowOf[col] = row;
            return true;
        };
        if (rest_) {
            lastOrder_ = restOrder_;
            rest_->rest([&](bool) { ++row; }, onCell, writeLine);
        } else if (tapedRows_ < rows_) {
            // From the start, the taped rows skipped (their keys still
            // placed, as repeated keys name the column of the row before).
            size_t seen = 0;
            RowReader(data_).read(
                [&](bool) {
                    if (++seen > tapedRows_) ++row;
                },
                [&](const Cell& cell) {
                    if (seen > tapedRows_) return onCell(cell);
                    (void)column(cell);
                    return true;
                },
                [&] {
                    if (seen > tapedRows_) writeLine();
                });
        }
        if (rows_ == 1) {
            out.text() += "(1 row)\n";
        } else {
            out.text() += "(" + std::to_string(rows_) + " rows)\n";
        }
    }

private:
    struct Column {
        size_t width = 0;
        size_t rowWidth = 0;
        size_t rowsWith = 0;   // rows that have it
        size_t lastRow = 0;    // the last row (counted from 1) that had it
    };

    static void pad(std::string& out, std::string_view text, size_t width) {
        out.append(text);
        if (text.size() < width) out.append(width - text.size(), ' ');
    }

    // Column of a cell's key; rows usually repeat the previous row's keys.
    uint32_t column(const Cell& cell) {
        if (cell.key.repeated) return lastOrder_[cell.pos];
        const uint32_t pos = cell.pos;
        std::string_view name = json::valueOf(cell.key, keyScratch_);
        uint32_t col;
        auto it = index_.find(name);
        if (it != index_.end()) {
            col = it->second;
        } else {
            col = static_cast<uint32_t>(columns_.size());
            columns_.emplace_back();
            index_.emplace(names_.emplace_back(name), col);
        }
        if (pos >= lastOrder_.size()) lastOrder_.resize(pos + 1);
        lastOrder_[pos] = col;
        return col;
    }

    std::string_view data_;
    size_t tapeCells_;
    std::vector<Taped> tape_;
    size_t tapedRows_ = 0;
    std::optional<RowReader> rest_;  // at the end of the last taped row
    std::vector<uint32_t> restOrder_;  // lastOrder_ there
    size_t rows_ = 0;
    std::vector<Column> columns_;
    std::deque<std::string> names_;                         // by column; never moved
    std::unordered_map<std::string_view, uint32_t> index_;  // views of names_
    std::vector<uint32_t> lastOrder_;
    std::vector<uint32_t> touched_;
    std::string scratch_;
    std::string keyScratch_;
    CanonicalWriter canonical_;
};

}  // namespace

void appendTable(std::string_view data, Output& out, size_t tapeBytes) {
    if (data.empty() || data == "[]") {
        out.text() += "(0 rows)\n";
        return;
    }
    Table table(data, tapeBytes);
    if (!table.measure()) {
        out.text() += data;  // shown as it came
        out.text().push_back('\n');
        return;
    }
    table.write(out);
}

std::string renderTable(std::string_view data, size_t tapeBytes) {
    Output out;
    appendTable(data, out, tapeBytes);
    return out.take();
}

bool formatValue(std::string_view rawValue, std::string& out) {
    json::Tokenizer tok(rawValue);
    Token t;
    std::string_view raw;
    if (!tok.next(t) || !tok.skipValue(t, raw)) return false;
    Token end;
    if (!tok.next(end) || end.kind != Kind::End) return false;
    CanonicalWriter canonical;
    std::string scratch;
    std::string_view text;
    if (!cellText(t, raw, scratch, text, canonical)) return false;
    out.append(text);
    return true;
}

}  // namespace pindra::formatter
