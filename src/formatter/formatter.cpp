#include "formatter/formatter.h"

#include <algorithm>
#include <string>
#include <vector>

#include "formatter/row_tape.h"
#include "formatter/rows.h"
#include "formatter/steps.h"
#include "formatter/values.h"
#include "json/escape.h"
#include "json/tokenizer.h"
#include "json/writer.h"

namespace pindra::formatter {

namespace {

using types::SQLExecuteResult;

constexpr std::string_view kSelect = "SELECT";
constexpr std::string_view kDML = "DML";
constexpr std::string_view kDDL = "DDL";

// The text the writer wrote for the key at each place of an object (up to a
// limit), written again when the caller knows the key there is the one
// written there before (a repeated token, or one column): rows repeat their
// keys, and copying the text spares escaping the key and indenting again.
class KeyTexts {
public:
    static constexpr size_t kPlaces = 256;

    // Writes the key at `place` through writeKey(), or as the text kept for
    // that place when `same` says the key is the one written there before.
    template <class WriteKey>
    void write(size_t place, bool same, json::Writer& w, WriteKey writeKey) {
        if (place >= kPlaces) {
            writeKey();
            return;
        }
        if (place >= texts_.size()) texts_.resize(place + 1);
        Text& kept = texts_[place];
        if (same && kept.valid) {
            w.keyAsWritten(kept.text);
            return;
        }
        const size_t at = w.out().size();
        writeKey();
        kept.text.assign(w.out(), at);
        kept.valid = true;
    }

private:
    struct Text {
        std::string text;
        bool valid = false;
    };
    std::vector<Text> texts_;
};

// Writes the rows of a multi-result item: each row as the tool writes a
// decoded object (keys in ascending byte order, a repeated key keeping its
// last value), one element of "rows" each.
class MultiRows {
public:
    MultiRows(Output& out, const Columns& columns) : out_(out), columns_(columns), w_(out.text(), true, 3) {}

    void row(bool isObject) {
        object_ = isObject;
        members_.clear();
    }
    void cell(uint32_t column, const json::Token& value, std::string_view raw) {
        members_.push_back({column, value, raw});
    }
    void rowEnd() {
        std::string& o = out_.text();
        if (rows_++ > 0) o.push_back(',');
        o += kRowIndent;
        json::Writer& w = w_;  // back at the top after each row
        if (!object_) {
            w.null();
        } else {
            // A row with the columns of the row the order was made for, in
            // the same places, takes the same order, and its keys the texts
            // written for that row's.
            const bool sameKeys = sameColumns();
            if (!sameKeys) order();
            w.beginObject();
            for (size_t slot = 0; slot < order_.size(); ++slot) {
                const Member& m = members_[order_[slot]];
                keyTexts_.write(slot, sameKeys, w, [&] { w.key(columns_.name(m.column)); });
                // The first pass checked every number: the value writes.
                (void)canonical_.write(m.value, m.raw, w);
            }
            w.endObject();
        }
        out_.piece();
    }

private:
    struct Member {
        uint32_t column;
        json::Token value;
        std::string_view raw;
    };

    bool sameColumns() const {
        if (members_.size() != orderedColumns_.size()) return false;
        for (size_t k = 0; k < members_.size(); ++k) {
            if (members_[k].column != orderedColumns_[k]) return false;
        }
        return true;
    }

    // The members to write, in ascending byte order of their keys; of equal
    // keys (one column) the last one written.
    void order() {
        order_.resize(members_.size());
        for (uint32_t k = 0; k < order_.size(); ++k) order_[k] = k;
        std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
            return columns_.name(members_[a].column) < columns_.name(members_[b].column);
        });
        size_t keep = 0;
        for (size_t k = 0; k < order_.size(); ++k) {
            if (k + 1 < order_.size() && members_[order_[k + 1]].column == members_[order_[k]].column) continue;
            order_[keep++] = order_[k];
        }
        order_.resize(keep);
        orderedColumns_.clear();
        for (const Member& m : members_) orderedColumns_.push_back(m.column);
    }

    static constexpr std::string_view kRowIndent = "\n      ";

    Output& out_;
    const Columns& columns_;
    json::Writer w_;
    bool object_ = false;
    long rows_ = 0;
    std::vector<Member> members_;
    std::vector<uint32_t> order_;
    std::vector<uint32_t> orderedColumns_;  // of the row order_ was made for
    KeyTexts keyTexts_;                     // by place in order_
    CanonicalWriter canonical_;
};

// "rows" (when there are any) and "rowCount" of a SELECT item, indented as
// members of the item; nothing when the data is not rows.
void appendMultiRows(std::string_view data, Output& out, size_t tapeBytes) {
    RowTape tape(data, tapeBytes);
    const long rows = tape.read();
    if (rows < 0) return;
    if (rows > 0) {
        out.text() += ",\n    \"rows\": [";
        MultiRows multi(out, tape.columns());
        tape.replay(multi);
        out.text() += "\n    ]";
    }
    out.text() += ",\n    \"rowCount\": ";
    out.text() += std::to_string(rows);
}

// Writes rows as reindent() writes their text: each key as it is spelt in
// the text (which takes every key of a column spelt one way), each value
// as it stands.
class SingleRows {
public:
    SingleRows(Output& out, const Columns& columns) : out_(out), columns_(columns), w_(out.text(), true) {}

    void begin() { w_.beginArray(); }
    void row(bool isObject) {
        object_ = isObject;
        place_ = 0;
        isObject ? w_.beginObject() : w_.null();
    }
    // Inline in the replay's loops, which call it once per cell.
    [[gnu::always_inline]] void cell(uint32_t column, const json::Token& value, std::string_view raw) {
        // The text written for a key is that of the key written last at
        // its place when both are of one column.
        const bool same = place_ < placed_.size() && placed_[place_] == column;
        if (!same) {
            if (place_ >= placed_.size()) placed_.resize(place_ + 1);
            placed_[place_] = column;
        }
        keyTexts_.write(place_++, same, w_, [&] {
            json::Token key;
            key.kind = json::Kind::String;
            key.isKey = true;
            key.raw = columns_.spelling(column);
            w_.token(key);
        });
        if (value.isScalar()) {
            w_.token(value);
            return;
        }
        json::Tokenizer tok(raw);
        for (json::Token t; tok.next(t) && t.kind != json::Kind::End;) w_.token(t);
    }
    void rowEnd() {
        if (object_) w_.endObject();
        out_.piece();
    }
    void end() { w_.endArray(); }

private:
    Output& out_;
    const Columns& columns_;
    json::Writer w_;
    bool object_ = false;
    size_t place_ = 0;
    std::vector<uint32_t> placed_;  // the column of the key written last at each place
    KeyTexts keyTexts_;
};

// A SELECT result alone: its text re-indented, or as it came when it is not
// JSON. Rows, which most results are, are read once to check them and tape
// the first ones, and written from the tape.
void appendSelectJSON(std::string_view data, Output& out, size_t tapeBytes) {
    RowTape tape(data, tapeBytes);
    const long rows = tape.read();
    if (rows > 0 && tape.columns().oneSpellingEach()) {
        SingleRows single(out, tape.columns());
        single.begin();
        tape.replay(single);
        single.end();
        return;
    }
    if (rows < 0 && !json::validate(data).ok()) {
        out.text() += data;  // not JSON: shown as it came
        return;
    }
    reindent(data, out);
}

void appendSingleJSON(const SQLExecuteResult& r, Output& out, size_t tapeBytes = RowTape::kBytes) {
    if (r.sqlType == kDML) {
        out.text() += "{\"affectedRows\":" + std::to_string(r.affectedRows.value_or(0)) + "}";
    } else if (r.sqlType == kSelect) {
        appendSelectJSON(r.data, out, tapeBytes);
    } else {
        out.text() += "{\"status\":\"ok\"}";
    }
}

void appendMultiJSON(const std::vector<SQLExecuteResult>& results, Output& out, size_t tapeBytes = RowTape::kBytes) {
    if (results.empty()) {
        out.text() += "[]";
        return;
    }
    std::string& o = out.text();
    o += "[";
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        if (i > 0) o.push_back(',');
        o += "\n  {\n    \"index\": ";
        o += std::to_string(i);
        o += ",\n    \"type\": ";
        json::appendString(o, r.sqlType);
        if (r.sqlType == kDML) {
            if (r.affectedRows) {
                o += ",\n    \"affectedRows\": ";
                o += std::to_string(*r.affectedRows);
            }
        } else if (r.sqlType == kSelect) {
            appendMultiRows(r.data, out, tapeBytes);
        } else {
            o += ",\n    \"status\": \"ok\"";  // DDL and every other kind
        }
        o += "\n  }";
    }
    o += "\n]";
}

void appendJSON(const std::vector<SQLExecuteResult>& results, Output& out) {
    if (results.size() == 1) {
        appendSingleJSON(results[0], out);
    } else {
        appendMultiJSON(results, out);
    }
    out.text().push_back('\n');
}

void appendText(const std::vector<SQLExecuteResult>& results, Output& out) {
    for (size_t i = 0; i < results.size(); ++i) {
        const SQLExecuteResult& r = results[i];
        std::string& o = out.text();
        if (i > 0) o.push_back('\n');
        if (r.sqlType == kDDL) {
            o += "DDL executed successfully\n";
        } else if (r.sqlType == kDML) {
            const int64_t n = r.affectedRows.value_or(0);
            o += n == 1 ? std::string("1 row affected\n") : std::to_string(n) + " rows affected\n";
        } else if (r.sqlType == kSelect) {
            appendTable(r.data, out);
        } else {
            o += "OK\n";
        }
        out.piece();
    }
}

template <class Fn>
std::string gathered(Fn fn) {
    Output out;
    fn(out);
    return out.take();
}

}  // namespace

void reindent(std::string_view text, Output& out) {
    using json::Kind;
    json::Tokenizer tok(text);
    json::Writer w(out.text(), true);
    // Keys read so far in each open array and object; the written keys of
    // objects at the first depths, where rows and their values have theirs.
    std::vector<uint32_t> places;
    constexpr size_t kKeyDepths = 4;
    KeyTexts keyTexts[kKeyDepths];
    json::Token t;
    while (tok.next(t) && t.kind != Kind::End) {
        switch (t.kind) {
            case Kind::BeginObject:
            case Kind::BeginArray:
                places.push_back(0);
                w.token(t);
                break;
            case Kind::EndObject:
            case Kind::EndArray:
                places.pop_back();
                w.token(t);
                out.piece();
                break;
            default:
                if (t.isKey && places.size() <= kKeyDepths) {
                    keyTexts[places.size() - 1].write(places.back()++, t.repeated, w, [&] { w.token(t); });
                } else {
                    w.token(t);
                }
        }
    }
}

void format(const std::vector<SQLExecuteResult>& results, bool asJSON, Output& out) {
    if (asJSON) {
        appendJSON(results, out);
    } else {
        appendText(results, out);
    }
}

std::string format(const std::vector<SQLExecuteResult>& results, bool asJSON) {
    return gathered([&](Output& out) { format(results, asJSON, out); });
}

std::string formatJSON(const std::vector<SQLExecuteResult>& results) {
    return gathered([&](Output& out) { appendJSON(results, out); });
}

std::string formatSingleJSON(const SQLExecuteResult& result, size_t tapeBytes) {
    return gathered([&](Output& out) { appendSingleJSON(result, out, tapeBytes); });
}

std::string formatMultiJSON(const std::vector<SQLExecuteResult>& results, size_t tapeBytes) {
    return gathered([&](Output& out) { appendMultiJSON(results, out, tapeBytes); });
}

std::string formatText(const std::vector<SQLExecuteResult>& results) {
    return gathered([&](Output& out) { appendText(results, out); });
}

}  // namespace pindra::formatter
