#include "json/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "text/shortest.h"

namespace pindra::json {

std::string formatNumber(double v) {
    std::string out;
    appendNumber(out, v);
    return out;
}

void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no spelling for these
        return;
    }
    // Whole numbers below 2^53 are their own shortest form.
    if (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v))) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        out.append(buf, static_cast<size_t>(res.ptr - buf));
        return;
    }
    text::Decimal d = text::shortestDecimal(v);
    const double a = std::fabs(v);
    out += a != 0 && (a < 1e-6 || a >= 1e21) ? text::layoutExponent(d, 1) : text::layoutPlain(d);
}

bool parseInt64(std::string_view literal, int64_t& out) {
    const char* b = literal.data();
    const char* e = b + literal.size();
    auto res = std::from_chars(b, e, out);
    return res.ec == std::errc() && res.ptr == e;
}

bool parseDouble(std::string_view literal, double& out) {
    const char* b = literal.data();
    const char* e = b + literal.size();
    auto res = std::from_chars(b, e, out);
    if (res.ec == std::errc()) return true;
    // Out of range: overflow is an error, underflow rounds towards zero.
    std::string copy(literal);
    double v = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
    out = v;
    return true;
}

bool holdsExactly(std::string_view integerLiteral, double read) {
    std::string_view digits = integerLiteral;
    if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
    if (digits.size() <= 15) return true;  // below 2^53
    if (!std::isfinite(read)) return false;
    // The exact decimal value of the double, compared digit for digit.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(read), std::chars_format::fixed, 0);
    return std::string_view(buf, static_cast<size_t>(res.ptr - buf)) == digits;
}

}  // namespace pindra::json
