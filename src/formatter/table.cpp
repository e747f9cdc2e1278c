// psql-style tables of SELECT rows.
//
// Two passes over the rows, and no copy of them: the first checks the text
// and measures the columns, the second writes the lines, each cell straight
// from its span of the input. The second pass takes the first rows from the
// first one's tape (row_tape.h) and reads the rest again. Memory stays
// proportional to the number of columns plus the tape's bound, whatever the
// number of rows.
#include <algorithm>
#include <string>
#include <vector>

#include "formatter/columns.h"
#include "formatter/row_tape.h"
#include "formatter/rows.h"
#include "formatter/steps.h"
#include "formatter/values.h"
#include "json/tokenizer.h"
#include "util/copy_bytes.h"

namespace pindra::formatter {

namespace {

using json::Kind;
using json::Token;

class Table {
public:
    Table(std::string_view data, size_t tapeBytes) : data_(data), tape_(data, tapeBytes) {}

    // First pass: checks the text, measures every column and tapes the
    // first rows. False when the text is not an array of objects or a value
    // cannot be decoded.
    bool measure() {
        RowReader reader(data_);
        return reader.read(
            [&](bool isObject) { tape_.row(isObject); },
            [&](const Cell& cell) {
                std::string_view text;
                if (!cellText(cell.value, cell.raw, scratch_, text, canonical_)) return false;
                const uint32_t col = tape_.columns().of(cell);
                if (col == widths_.size()) widths_.emplace_back();
                Width& c = widths_[col];
                if (c.lastRow != tape_.rows()) {
                    c.lastRow = tape_.rows();
                    ++c.rowsWith;
                    c.before = c.width;
                }
                c.width = std::max(c.before, text.size());  // a repeated key: its last value counts
                tape_.cell(cell, col);
                return true;
            },
            [&] { tape_.rowEnd(reader); });
    }

    // Second pass: the lines.
    void write(Output& out) {
        const size_t rows = tape_.rows();
        if (rows == 0) {
            out.text() += "(0 rows)\n";
            return;
        }
        const Columns& columns = tape_.columns();
        const size_t ncols = columns.size();
        for (size_t i = 0; i < ncols; ++i) {
            Width& c = widths_[i];
            c.width = std::max(c.width, columns.name(i).size());
            if (c.rowsWith < rows) c.width = std::max(c.width, kNullCell.size());  // a row without it shows null
        }
        // Columns in ascending byte order of their names.
        std::vector<uint32_t> order(ncols);
        for (uint32_t i = 0; i < ncols; ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return columns.name(a) < columns.name(b); });

        std::string& text = out.text();
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) text += " | ";
            pad(text, columns.name(order[i]), widths_[order[i]].width);
        }
        text.push_back('\n');
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) text += "-+-";
            text.append(widths_[order[i]].width, '-');
        }
        text.push_back('\n');

        // Every line is as long as the header: cells are padded to their
        // column's width, which no cell exceeds.
        size_t lineSize = ncols > 0 ? 3 * (ncols - 1) + 1 : 1;
        for (const Width& c : widths_) lineSize += c.width;

        // The current row's cell texts by column (a repeated key: its last
        // value), each built in its column's scratch when it is not a span
        // of the input. The first pass decoded every value: none fails now.
        std::vector<std::string_view> texts(ncols);
        std::vector<std::string> built(ncols);
        std::vector<size_t> rowOf(ncols, 0);
        size_t row = 0;
        tape_.replay(
            [&](bool) { ++row; },
            [&](uint32_t col, const Token& value, std::string_view raw) {
                (void)cellText(value, raw, built[col], texts[col], canonical_);
                rowOf[col] = row;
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
                    const std::string_view text = rowOf[col] == row ? texts[col] : kNullCell;
                    copyBytes(w, text.data(), text.size());
                    w += widths_[col].width;
                }
                *w = '\n';
                out.piece();
            });
        if (rows == 1) {
            out.text() += "(1 row)\n";
        } else {
            out.text() += "(" + std::to_string(rows) + " rows)\n";
        }
    }

private:
    struct Width {
        size_t width = 0;
        size_t before = 0;    // the width before the row that last had the column
        size_t rowsWith = 0;  // rows that have the column
        size_t lastRow = 0;   // the last row (counted from 1) that had it
    };

    static void pad(std::string& out, std::string_view text, size_t width) {
        out.append(text);
        if (text.size() < width) out.append(width - text.size(), ' ');
    }

    std::string_view data_;
    RowTape tape_;
    std::vector<Width> widths_;  // by column
    std::string scratch_;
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
