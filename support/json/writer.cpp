#include "json/writer.h"

#include <cmath>

#include "text/shortest.h"
#include "text/utf8.h"

namespace pindra::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class J>
void writeValue(std::string& out, const J& v, bool indent, int depth);

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

template <class J>
void writeObject(std::string& out, const J& v, bool indent, int depth) {
    if (v.empty()) {
        out += "{}";
        return;
    }
    out.push_back('{');
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.value().is_discarded()) continue;
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(out, depth + 1);
        appendString(out, it.key());
        out += indent ? ": " : ":";
        writeValue(out, it.value(), indent, depth + 1);
    }
    if (indent) newline(out, depth);
    out.push_back('}');
}

template <class J>
void writeArray(std::string& out, const J& v, bool indent, int depth) {
    if (v.empty()) {
        out += "[]";
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        if (indent) newline(out, depth + 1);
        writeValue(out, e, indent, depth + 1);
    }
    if (indent) newline(out, depth);
    out.push_back(']');
}

template <class J>
void writeValue(std::string& out, const J& v, bool indent, int depth) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: writeObject(out, v, indent, depth); break;
        case nlohmann::json::value_t::array: writeArray(out, v, indent, depth); break;
        case nlohmann::json::value_t::string: appendString(out, v.template get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
        case nlohmann::json::value_t::number_float: out += formatNumber(v.template get<double>()); break;
        default: out += "null"; break;  // null, binary, discarded
    }
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t start = 0;  // beginning of the pending run copied verbatim
    auto flush = [&](size_t upto) { out.append(s.substr(start, upto - start)); };
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            const char* esc = nullptr;
            switch (c) {
                case '"': esc = "\\\""; break;
                case '\\': esc = "\\\\"; break;
                case '\b': esc = "\\b"; break;
                case '\f': esc = "\\f"; break;
                case '\n': esc = "\\n"; break;
                case '\r': esc = "\\r"; break;
                case '\t': esc = "\\t"; break;
                default: break;
            }
            if (esc != nullptr || c < 0x20 || c == '<' || c == '>' || c == '&') {
                flush(i);
                if (esc != nullptr) {
                    out += esc;
                } else {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                }
                start = i + 1;
            }
            ++i;
            continue;
        }
        text::Rune r = text::decodeRune(s, i);
        if (!r.valid()) {
            flush(i);
            out += "\\ufffd";
            start = i + 1;
        } else if (r.value == 0x2028 || r.value == 0x2029) {
            flush(i);
            out += r.value == 0x2028 ? "\\u2028" : "\\u2029";
            start = i + r.size;
        }
        i += r.size;
    }
    flush(s.size());
    out.push_back('"');
}

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    appendString(out, s);
    return out;
}

std::string formatNumber(double v) {
    if (!std::isfinite(v)) return "null";  // JSON has no spelling for these
    text::Decimal d = text::shortestDecimal(v);
    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) return text::layoutExponent(d, 1);
    return text::layoutPlain(d);
}

std::string write(const nlohmann::json& v, bool indent) {
    std::string out;
    writeValue(out, v, indent, 0);
    return out;
}

std::string write(const nlohmann::ordered_json& v, bool indent) {
    std::string out;
    writeValue(out, v, indent, 0);
    return out;
}

}  // namespace pindra::json
