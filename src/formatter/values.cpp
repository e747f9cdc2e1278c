/*
 * Turns single JSON values into output text, either re-encoded in canonical form through a Writer
 * or as the text of one table cell. Numbers whose literal already is the wanted text are copied;
 * the rest go through a double. Lists and objects are walked with an explicit stack: write() loads
 * the text and advances or pops frames, while value() emits a scalar or pushes a frame. Frames,
 * sorted members and decoded keys sit in buffers that the next write() empties and reuses.
 */
#include "formatter/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "json/escape.h"
#include "json/numbers.h"
#include "json/strings.h"
#include "text/goformat.h"

namespace pindra::formatter {

namespace {

using json::Document;
using json::Kind;
using json::Token;

// A literal such as 12.25 or -0.001 whose shortest form is the literal
// itself: at most 15 significant digits (so no shorter text reads back to the
// same double), no zero at the end of the fraction, and a decimal exponent
// from minExp to maxExp (the range printed without an exponent).
bool decimalAsWritten(std::string_view raw, int minExp, int maxExp) {
    const size_t sign = raw[0] == '-' ? 1 : 0;
    const size_t dot = raw.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view whole = raw.substr(sign, dot - sign);
    const std::string_view fraction = raw.substr(dot + 1);
    // 1.50 would print as 1.5, so a closing zero rules the literal out. Together with the digit
    // check below, this also guarantees a nonzero digit for the count of leading zeros.
    if (fraction.back() == '0') return false;
    for (char c : fraction) {
        if (c < '0' || c > '9') return false;  // an exponent
    }
    int exp;
    size_t digits;
    // The exponent is that of the first significant digit: -0.00125 has two zeros, so exp is -3
    // and digits 3; 12.25 has exp 1 and digits 4.
    if (whole == "0") {
        const size_t zeros = fraction.find_first_not_of('0');
        exp = -static_cast<int>(zeros) - 1;
        digits = fraction.size() - zeros;
    } else {
        exp = static_cast<int>(whole.size()) - 1;
        digits = whole.size() + fraction.size();
    }
    return digits <= 15 && exp >= minExp && exp <= maxExp;
}

// Cell text of a number: whole values in the signed 64-bit range as
// integers, everything else in %g form.
void appendCellNumber(double v, std::string& out) {
    // The upper bound is exclusive because 2^63 itself does not fit int64_t and the cast would be
    // undefined. Negative zero passes and prints as 0.
    if (v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, static_cast<size_t>(res.ptr - buf));
        return;
    }
    out += text::formatG(v);
}

// A number literal whose JSON text is the literal itself.
bool jsonAsWritten(const Token& t) { return t.plain ? shortInteger(t.raw) : decimalAsWritten(t.raw, -6, 20); }

}  // namespace

bool appendNumberJSON(const Token& t, std::string& out) {
    if (jsonAsWritten(t)) {
        out.append(t.raw);
        return true;
    }
    double v = 0;
    // The parse precedes the exactness test, so an integer beyond the range of a double fails
    // instead of being copied. On failure nothing has been appended.
    if (!json::parseDouble(t.raw, v)) return false;
    if (t.plain && !json::holdsExactly(t.raw, v)) {
        out.append(t.raw);
    } else {
        json::appendNumber(out, v);
    }
    return true;
}

// Opens a container and pushes its frame without visiting the children; write() steps through
// them. False can come only from a scalar.
bool CanonicalWriter::value(Document::Index i, json::Writer& w) {
    const Token& t = doc_[i].token;
    switch (t.kind) {
        case Kind::BeginObject: {
            w.beginObject();
            // Members of nested objects pile up above those of the objects still open, so this
            // object owns the entries from begin on.
            const size_t begin = members_.size();
            doc_.forEachMember(i, [&](const Token& key, Document::Index v) {
                std::string_view name = key.inner();
                // keys_ is a deque because adding to it leaves earlier strings in place; the views
                // in members_ point into them.
                if (!key.plain) name = keys_.emplace_back(json::decoded(key));
                members_.push_back({name, v});
            });
            // Ascending key order; of equal keys the last one written stays.
            std::stable_sort(members_.begin() + static_cast<std::ptrdiff_t>(begin), members_.end(),
                             [](const Member& a, const Member& b) { return a.key < b.key; });
            size_t keep = begin;
            for (size_t k = begin; k < members_.size(); ++k) {
                // {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3; b:1 is skipped because its successor
                // has the same key.
                if (k + 1 < members_.size() && members_[k + 1].key == members_[k].key) continue;
                members_[keep++] = members_[k];
            }
            members_.resize(keep);
            stack_.push_back({true, static_cast<Document::Index>(begin), static_cast<Document::Index>(keep), begin});
            return true;
        }
        case Kind::BeginArray:
            w.beginArray();
            // The elements lie between i + 1 and the array's next index. An empty array starts
            // with pos equal to end and closes on the following pass.
            stack_.push_back({false, i + 1, doc_[i].next, members_.size()});
            return true;
        default: return scalar(t, w);
    }
}

bool CanonicalWriter::scalar(const Token& t, json::Writer& w) {
    switch (t.kind) {
        case Kind::String:
            string(t, w);
            return true;
        case Kind::Number:
            if (jsonAsWritten(t)) {
                w.raw(t.raw);
                return true;
            }
            scratch_.clear();
            if (!appendNumberJSON(t, scratch_)) return false;
            w.raw(scratch_);
            return true;
        default:
            w.raw(t.raw);  // true, false, null
            return true;
    }
}

void CanonicalWriter::string(const Token& t, json::Writer& w) {
    if (t.plain || (!t.invalidUTF8 && json::escapesAsWritten(t.inner()))) {
        w.token(t);
        return;
    }
    const std::string_view value = json::valueOf(t, scratch_);
    if (t.isKey) {
        w.key(value);
    } else {
        w.string(value);
    }
}

bool CanonicalWriter::writeOther(const Token& first, std::string_view raw, json::Writer& w) {
    // A scalar needs only its token, so doc_ is loaded just for lists and objects.
    if (first.isScalar()) return scalar(first, w);
    return write(raw, w);
}

bool CanonicalWriter::write(std::string_view raw, json::Writer& w) {
    if (!doc_.load(raw).ok()) return false;
    // A write that failed midway can leave frames and members behind. Decoded keys are also held
    // until here, since open objects still refer to them.
    stack_.clear();
    members_.clear();
    keys_.clear();
    if (!value(Document::root(), w)) return false;
    // Containers are written without recursion: nesting can be deep.
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.pos == f.end) {
            // Copied out because pop_back() ends the life of f.
            const bool object = f.object;
            members_.resize(f.membersBegin);
            stack_.pop_back();
            object ? w.endObject() : w.endArray();
            continue;
        }
        // value() may push onto stack_ and members_ and so invalidate f and m; the position is
        // advanced and next copied out before that call.
        Document::Index next;
        if (f.object) {
            const Member& m = members_[f.pos++];
            w.key(m.key);
            next = m.value;
        } else {
            next = f.pos;
            // The element's next index lies past everything nested in it, so this steps to its
            // sibling.
            f.pos = doc_[next].next;
        }
        if (!value(next, w)) return false;
    }
    return true;
}

bool cellTextOther(const Token& t, std::string_view raw, std::string& scratch, std::string_view& text,
                   CanonicalWriter& canonical) {
    switch (t.kind) {
        case Kind::String: text = json::valueOf(t, scratch); return true;
        case Kind::Number: {
            // The cell range is narrower than the JSON one: 1234567.5 has exponent 6, so JSON
            // copies it but a cell sends it through formatG.
            if (t.plain ? printsAsWritten(t.raw) : decimalAsWritten(t.raw, -4, 5)) {
                text = t.raw;
                return true;
            }
            double v = 0;
            if (!json::parseDouble(t.raw, v)) return false;
            if (t.plain && !json::holdsExactly(t.raw, v)) {
                text = t.raw;
                return true;
            }
            scratch.clear();
            appendCellNumber(v, scratch);
            text = scratch;
            return true;
        }
        default: {
            scratch.clear();
            json::Writer w(scratch);
            if (!canonical.write(raw, w)) return false;
            // Set after the write, since growing scratch can move its characters. The view lasts
            // until scratch changes again.
            text = scratch;
            return true;
        }
    }
}

}  // namespace pindra::formatter
