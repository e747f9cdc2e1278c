// psql-style tables of SELECT rows.
//
// Two passes over the rows, and no copy of them: the first checks the text
// and measures the columns, the second writes the lines, each cell straight
// from its span of the input. Memory stays proportional to the number of
// columns, whatever the number of rows.
#include <algorithm>
#include <cstring>
#include <deque>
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

class Table {
public:
    explicit Table(std::string_view data) : data_(data) {}

    // First pass: checks the text and measures every column. False when the
    // text is not an array of objects or a value cannot be decoded.
    bool measure() {
        return RowReader(data_).read(
            [&](bool) { ++rows_; },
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
                return true;
            },
            [&] {
                for (uint32_t col : touched_) columns_[col].width = std::max(columns_[col].width, columns_[col].rowWidth);
                touched_.clear();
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
        RowReader(data_).read(
            [&](bool) { ++row; },
            [&](const Cell& cell) {
                const uint32_t col = column(cell);
                (void)cellText(cell.value, cell.raw, built[col], texts[col], canonical_);
                rowOf[col] = row;
                return true;
            },
            [&] {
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
            });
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

void appendTable(std::string_view data, Output& out) {
    if (data.empty() || data == "[]") {
        out.text() += "(0 rows)\n";
        return;
    }
    Table table(data);
    if (!table.measure()) {
        out.text() += data;  // shown as it came
        out.text().push_back('\n');
        return;
    }
    table.write(out);
}

std::string renderTable(std::string_view data) {
    Output out;
    appendTable(data, out);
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
