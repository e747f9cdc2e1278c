// psql-style tables of SELECT rows.
//
// Rows are scanned once; each cell's text is either a span of the input (plain
// strings, short integers) or kept in an arena, so a large result costs about
// one extra copy of its cell texts, not a document tree.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formatter/formatter.h"
#include "formatter/jsonscan.h"
#include "text/goformat.h"

namespace pindra::formatter {

namespace {

constexpr std::string_view kNull = "<null>";

// Bump allocator whose blocks never move, so cells can point into it.
class Arena {
public:
    const char* store(std::string_view s) {
        if (s.empty()) return "";
        if (blocks_.empty() || used_ + s.size() > cap_) {
            cap_ = std::max<size_t>(kBlock, s.size());
            blocks_.push_back(std::make_unique<char[]>(cap_));
            used_ = 0;
        }
        char* p = blocks_.back().get() + used_;
        std::memcpy(p, s.data(), s.size());
        used_ += s.size();
        return p;
    }

private:
    static constexpr size_t kBlock = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;
    size_t cap_ = 0;
};

struct Cell {
    const char* text;
    uint32_t len;
    uint32_t col;
};

// Integer text that prints the same as the %d of its value: an optional
// minus and at most 15 digits without a leading zero (exactly representable),
// but not "-0", which prints as "0".
bool printsAsWritten(std::string_view raw) {
    size_t i = raw[0] == '-' ? 1 : 0;
    const size_t digits = raw.size() - i;
    if (digits == 0 || digits > 15) return false;
    if (raw[i] == '0' && (digits > 1 || i == 1)) return false;
    for (size_t k = i; k < raw.size(); ++k) {
        if (raw[k] < '0' || raw[k] > '9') return false;
    }
    return true;
}

// Text of a number cell: whole values in the signed 64-bit range as
// integers, everything else in %g form.
void appendNumber(double v, std::string& out) {
    if (v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, static_cast<size_t>(res.ptr - buf));
        return;
    }
    out += text::formatG(v);
}

// Fills text of one validated value token. Returns false when the value
// cannot be decoded. Texts that are neither spans of the input nor constants
// are built in scratch, and copied is set for them.
bool cellText(const scan::Token& t, std::string& scratch, std::string_view& text, bool& copied) {
    copied = false;
    switch (t.kind) {
        case scan::Kind::Null: text = kNull; return true;
        case scan::Kind::True: text = "t"; return true;
        case scan::Kind::False: text = "f"; return true;
        case scan::Kind::String:
            if (t.plain) {
                text = t.raw.substr(1, t.raw.size() - 2);
                return true;
            }
            scratch.clear();
            scan::decodeString(t.raw, scratch);
            text = scratch;
            copied = true;
            return true;
        case scan::Kind::Number: {
            if (printsAsWritten(t.raw)) {
                text = t.raw;
                return true;
            }
            double v = 0;
            if (!scan::parseNumber(t.raw, v)) return false;
            scratch.clear();
            appendNumber(v, scratch);
            text = scratch;
            copied = true;
            return true;
        }
        case scan::Kind::Array:
        case scan::Kind::Object:
            scratch.clear();
            if (!scan::writeCanonical(t.raw, scratch, false, 0)) return false;
            text = scratch;
            copied = true;
            return true;
    }
    return false;
}

class TableBuilder {
public:
    explicit TableBuilder(std::string_view data) : data_(data) {}

    // Scans the rows; false when the text is not an array of objects.
    bool scan() {
        scan::Scanner s(data_);
        s.skipSpace();
        if (s.peek() == 'n') {
            scan::Token t;
            if (!s.value(t) || t.kind != scan::Kind::Null) return false;
            s.skipSpace();
            return s.atEnd();
        }
        if (!s.expect('[')) return false;
        s.skipSpace();
        if (s.peek() == ']') {
            s.advance();
        } else {
            for (;;) {
                if (!row(s)) return false;
                s.skipSpace();
                if (s.peek() == ',') {
                    s.advance();
                    continue;
                }
                if (s.peek() == ']') {
                    s.advance();
                    break;
                }
                return false;
            }
        }
        s.skipSpace();
        return s.atEnd();
    }

    void write(std::string& out) {
        const size_t nrows = rowStart_.size();
        if (nrows == 0) {
            out += "(0 rows)\n";
            return;
        }
        const size_t ncols = names_.size();
        // Widths count bytes, so non-ASCII text is padded by its UTF-8 length.
        std::vector<size_t> widths(ncols);
        for (size_t i = 0; i < ncols; ++i) widths[i] = names_[i].size();
        std::vector<size_t> present(ncols, 0);
        for (const Cell& c : cells_) {
            widths[c.col] = std::max<size_t>(widths[c.col], c.len);
            ++present[c.col];
        }
        // A row without the column shows it as null.
        for (size_t i = 0; i < ncols; ++i) {
            if (present[i] < nrows) widths[i] = std::max(widths[i], kNull.size());
        }
        std::vector<uint32_t> order(ncols);
        for (uint32_t i = 0; i < ncols; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });

        size_t lineLen = 1;
        for (size_t i = 0; i < ncols; ++i) lineLen += widths[i] + (i > 0 ? 3 : 0);
        out.reserve(out.size() + lineLen * (nrows + 2) + 32);

        auto pad = [&](std::string_view text, size_t width) {
            out.append(text);
            if (text.size() < width) out.append(width - text.size(), ' ');
        };
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) out += " | ";
            pad(names_[order[i]], widths[order[i]]);
        }
        out.push_back('\n');
        for (size_t i = 0; i < ncols; ++i) {
            if (i > 0) out += "-+-";
            out.append(widths[order[i]], '-');
        }
        out.push_back('\n');

        std::vector<const Cell*> slots(ncols);
        for (size_t r = 0; r < nrows; ++r) {
            std::fill(slots.begin(), slots.end(), nullptr);
            const size_t end = r + 1 < nrows ? rowStart_[r + 1] : cells_.size();
            for (size_t c = rowStart_[r]; c < end; ++c) slots[cells_[c].col] = &cells_[c];
            for (size_t i = 0; i < ncols; ++i) {
                if (i > 0) out += " | ";
                const Cell* cell = slots[order[i]];
                pad(cell != nullptr ? std::string_view(cell->text, cell->len) : kNull, widths[order[i]]);
            }
            out.push_back('\n');
        }
        if (nrows == 1) {
            out += "(1 row)\n";
        } else {
            out += "(";
            out += std::to_string(nrows);
            out += " rows)\n";
        }
    }

private:
    bool row(scan::Scanner& s) {
        s.skipSpace();
        if (s.peek() == 'n') {
            // A null element decodes to a row without columns.
            scan::Token t;
            if (!s.value(t) || t.kind != scan::Kind::Null) return false;
            rowStart_.push_back(cells_.size());
            return true;
        }
        if (s.peek() != '{') return false;
        s.advance();
        const size_t rowIndex = rowStart_.size();
        rowStart_.push_back(cells_.size());
        s.skipSpace();
        if (s.peek() == '}') {
            s.advance();
            return true;
        }
        for (uint32_t pos = 0;; ++pos) {
            s.skipSpace();
            scan::Token key, val;
            if (s.peek() != '"' || !s.string(key)) return false;
            if (!s.expect(':')) return false;
            if (!s.value(val)) return false;
            std::string_view text;
            bool copied = false;
            if (!cellText(val, scratch_, text, copied)) return false;
            std::string_view name;
            if (key.plain) {
                name = key.raw.substr(1, key.raw.size() - 2);
            } else {
                keyBuf_.clear();
                scan::decodeString(key.raw, keyBuf_);
                name = keyBuf_;
            }
            const uint32_t col = column(name, pos);
            const char* stored = copied ? arena_.store(text) : text.data();
            Cell cell{stored, static_cast<uint32_t>(text.size()), col};
            if (lastRow_[col] == rowIndex) {
                // A repeated key: its last value wins.
                for (size_t c = rowStart_[rowIndex]; c < cells_.size(); ++c) {
                    if (cells_[c].col == col) cells_[c] = cell;
                }
            } else {
                lastRow_[col] = rowIndex;
                cells_.push_back(cell);
            }
            s.skipSpace();
            if (s.peek() == ',') {
                s.advance();
                continue;
            }
            if (s.peek() == '}') {
                s.advance();
                return true;
            }
            return false;
        }
    }

    // Column index of a key; rows usually repeat the previous row's key order.
    uint32_t column(std::string_view name, uint32_t pos) {
        if (pos < lastOrder_.size()) {
            const uint32_t guess = lastOrder_[pos];
            if (names_[guess] == name) return guess;
        }
        uint32_t col;
        auto it = index_.find(std::string(name));
        if (it != index_.end()) {
            col = it->second;
        } else {
            col = static_cast<uint32_t>(names_.size());
            names_.emplace_back(name);
            index_.emplace(names_.back(), col);
            lastRow_.push_back(SIZE_MAX);
        }
        if (pos < lastOrder_.size()) {
            lastOrder_[pos] = col;
        } else {
            lastOrder_.resize(pos + 1, col);
        }
        return col;
    }

    std::string_view data_;
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> index_;
    std::vector<size_t> lastRow_;
    std::vector<uint32_t> lastOrder_;
    std::vector<size_t> rowStart_;
    std::vector<Cell> cells_;
    Arena arena_;
    std::string scratch_;
    std::string keyBuf_;
};

}  // namespace

void appendTable(std::string_view data, std::string& out) {
    if (data.empty() || data == "[]") {
        out += "(0 rows)\n";
        return;
    }
    TableBuilder table(data);
    if (!table.scan()) {
        out.append(data);
        out.push_back('\n');
        return;
    }
    table.write(out);
}

bool formatValue(std::string_view rawValue, std::string& out) {
    scan::Scanner s(rawValue);
    scan::Token t;
    if (!s.value(t)) return false;
    s.skipSpace();
    if (!s.atEnd()) return false;
    std::string scratch;
    std::string_view text;
    bool copied = false;
    if (!cellText(t, scratch, text, copied)) return false;
    out.append(text);
    return true;
}

}  // namespace pindra::formatter
