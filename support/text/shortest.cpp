/*
 * Splits a finite double into sign, digits and point position, and lays these out as plain or
 * exponent text. shortestDecimal lets std::to_chars find the digits and takes its scientific form
 * apart; the layouts work from the Decimal alone and do no rounding.
 */
#include "text/shortest.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace pindra::text {

Decimal shortestDecimal(double v) {
    Decimal d;
    d.negative = std::signbit(v);
    // Zero leaves the digits empty but keeps its sign, so -0.0 is laid out as "-0".
    if (v == 0) return d;
    // The longest shortest-form double takes 24 characters, so to_chars cannot run out of room
    // here.
    char buf[64];
    // Scientific form of the shortest round-trip digits, e.g. "-1.25e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    size_t e = s.find('e');
    for (char c : s.substr(0, e)) {
        if (c != '.') d.digits.push_back(c);
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    // from_chars accepts a leading '-' but not a '+'.
    if (!es.empty() && es[0] == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp);
    // to_chars puts the point after the first digit, Decimal before it: 1250 arrives as 1.25e+03
    // and becomes digits "125", point 4.
    d.point = exp + 1;
    return d;
}

std::string layoutPlain(const Decimal& d) {
    std::string out;
    if (d.negative) out.push_back('-');
    const int nd = static_cast<int>(d.digits.size());
    if (d.point > 0) {
        for (int i = 0; i < d.point; ++i) out.push_back(i < nd ? d.digits[static_cast<size_t>(i)] : '0');
    } else {
        out.push_back('0');
    }
    const int frac = nd - d.point;
    if (frac > 0) {
        out.push_back('.');
        // k is negative for the zeros between the point and the first digit: 0.0015 has digits
        // "15" and point -2, so k runs from -2 to 1 and gives 0, 0, 1, 5.
        for (int i = 0; i < frac; ++i) {
            int k = d.point + i;
            out.push_back(k >= 0 && k < nd ? d.digits[static_cast<size_t>(k)] : '0');
        }
    }
    return out;
}

std::string layoutExponent(const Decimal& d, int minExpDigits) {
    std::string out;
    if (d.negative) out.push_back('-');
    if (d.digits.empty()) {
        out.push_back('0');
    } else {
        out.push_back(d.digits[0]);
        if (d.digits.size() > 1) {
            out.push_back('.');
            out.append(d.digits, 1);
        }
    }
    int exp = d.digits.empty() ? 0 : d.point - 1;
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    std::string ed = std::to_string(std::abs(exp));
    while (static_cast<int>(ed.size()) < minExpDigits) ed.insert(ed.begin(), '0');
    out += ed;
    return out;
}

}  // namespace pindra::text
