/*
 * Splits URL text into its parts, puts them back together, and encodes and decodes query strings.
 * parse() refuses control characters, cuts off the fragment and leaves the rest to
 * parseNoFragment(), which peels off scheme, query, authority and path in that order. The parts
 * are stored in escaped form; unescape() mostly serves there as a check whose result is dropped.
 * path() decodes on demand, while the string methods join the stored parts without escaping them
 * again. The query functions at the end work on plain text and Values, independent of URL.
 */
#include "httpclient/url.h"

#include <algorithm>
#include <cctype>

namespace pindra::httpclient::url {
namespace {

// The part of the URL a byte stands in; it decides which bytes need escaping and whether '+' means
// a space.
enum class Mode { Path, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Requires isHex(c): any character outside the digits and a-f falls through to the last line,
// which is right only for 'A' to 'F'.
int unhex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether byte c must be percent-encoded in the given part of a URL.
bool shouldEscape(unsigned char c, Mode mode) {
    if (std::isalnum(c)) return false;
    // Delimiters that may stand bare in a host, among them the brackets and colons of an IPv6
    // literal such as "[::1]".
    if (mode == Mode::Host || mode == Mode::Zone) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
            default: break;
        }
    }
    switch (c) {
        case '-': case '_': case '.': case '~':
            return false;
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (mode) {
                // A bare '?' would start the query; the other delimiters in this group are
                // harmless within a path.
                case Mode::Path: return c == '?';
                case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
                case Mode::QueryComponent: return true;
                case Mode::Fragment: return false;
                // Host and Zone get here with '/', '?' and '@', which end up escaped by the final
                // return.
                default: break;
            }
            break;
        default: break;
    }
    if (mode == Mode::Fragment) {
        switch (c) {
            case '!': case '(': case ')': case '*': return false;
            default: break;
        }
    }
    return true;
}

std::string quoteGo(std::string_view s) {
    // Only used for short URL pieces in error texts; control characters are
    // refused before these errors can arise.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Decodes %XX in every mode, and '+' only in query components. Fails on a malformed escape or, for
// hosts, on an ASCII byte that may not stand there bare.
Result<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 fails, while
            // "%41" passes. substr() clamps, so a cut-off escape is quoted as far as it goes.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
                return Error("invalid URL escape " + quoteGo(s.substr(i, 3)));
            }
            // For "%2F" this is 2 << 4 | 15 = 47, the byte '/'.
            out += static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
            i += 2;
            continue;
        }
        if (c == '+' && mode == Mode::QueryComponent) {
            out += ' ';
            continue;
        }
        // Bytes from 0x80 up are let through, so a host name written in UTF-8 is not refused.
        if ((mode == Mode::Host || mode == Mode::Zone) && static_cast<unsigned char>(c) < 0x80 &&
            shouldEscape(static_cast<unsigned char>(c), mode)) {
            return Error("invalid character " + quoteGo(std::string_view(&s[i], 1)) + " in host name");
        }
        out += c;
    }
    return out;
}

// `keepPercent` is for text that already contains escapes: without it "%20" would turn into
// "%2520". Plain text needs false, so that a literal '%' becomes "%25".
std::string escape(std::string_view s, Mode mode, bool keepPercent) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        auto c = static_cast<unsigned char>(s[i]);
        if (keepPercent && c == '%') {
            out += '%';
            continue;
        }
        if (c == ' ' && mode == Mode::QueryComponent) {
            out += '+';
        } else if (shouldEscape(c, mode)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A raw path or fragment is kept as written when every byte may stand there
// unescaped; otherwise the offending bytes are escaped (existing %XX kept).
bool validEncoded(std::string_view s, Mode mode) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            // Accepted in either mode, even where shouldEscape() would ask for escaping, such as
            // '!' in a path. The digits after '%' are not looked at here; callers run unescape()
            // first.
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
            default:
                if (shouldEscape(c, mode)) return false;
        }
    }
    return true;
}

Result<std::pair<std::string, std::string>> getScheme(std::string_view raw) {
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        if (std::isalpha(static_cast<unsigned char>(c))) continue;
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
            // A scheme has to begin with a letter, so "1a:b" has none.
            if (i == 0) return std::pair<std::string, std::string>{"", std::string(raw)};
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error("missing protocol scheme");
            return std::pair<std::string, std::string>{std::string(raw.substr(0, i)), std::string(raw.substr(i + 1))};
        }
        // Any other character before a colon rules out a scheme: in "a/b:c" the colon belongs to
        // the path.
        return std::pair<std::string, std::string>{"", std::string(raw)};
    }
    return std::pair<std::string, std::string>{"", std::string(raw)};
}

// Expects the colon as part of `port`. Both an empty text and a lone ":" count as valid.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Checks the host and returns it as written, with brackets, port and escapes; hostname() and
// port() take it apart later.
Result<std::string> parseHost(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        auto i = host.rfind(']');
        if (i == std::string_view::npos) return Error("missing ']' in host");
        // Only a port may follow the bracket: "[::1]:80" leaves ":80".
        std::string_view colonPort = host.substr(i + 1);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + quoteGo(colonPort) + " after host");
        auto v = unescape(host.substr(0, i + 1), Mode::Zone);
        if (!v) return v.error();
        return std::string(host);
    }
    auto i = host.rfind(':');
    if (i != std::string_view::npos) {
        std::string_view colonPort = host.substr(i);
        if (!validOptionalPort(colonPort)) return Error("invalid port " + quoteGo(colonPort) + " after host");
    }
    auto v = unescape(host, Mode::Host);
    if (!v) return v.error();
    return std::string(host);
}

// '%' is accepted without checking its digits, so unescape() has to follow. '@' is accepted
// because the caller splits at the last one.
bool validUserinfo(std::string_view s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) continue;
        switch (c) {
            case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
            case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
                continue;
            default:
                return false;
        }
    }
    return true;
}

Result<URL> parseNoFragment(std::string_view raw) {
    URL u;
    // Empty input is a valid, empty URL and not an error.
    if (raw.empty()) return u;
    if (raw == "*") {
        u.rawPath = "*";
        return u;
    }
    auto sch = getScheme(raw);
    if (!sch) return sch.error();
    u.scheme = sch->first;
    for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = sch->second;
    if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
        u.forceQuery = true;
        rest.pop_back();
    } else if (auto q = rest.find('?'); q != std::string::npos) {
        u.rawQuery = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            // With a scheme but no leading slash the remainder is not split further: "mailto:a"
            // gets opaque "a" and neither host nor path.
            u.opaque = rest;
            return u;
        }
        auto slash = rest.find('/');
        std::string_view seg = std::string_view(rest).substr(0, slash);
        // Reached by input such as "1a:b", where getScheme() found no scheme although a colon is
        // present.
        if (seg.find(':') != std::string_view::npos) {
            return Error("first path segment in URL cannot contain colon");
        }
    }
    if ((!u.scheme.empty() || rest.rfind("///", 0) != 0) && rest.rfind("//", 0) == 0) {
        std::string_view r = std::string_view(rest).substr(2);
        auto slash = r.find('/');
        std::string_view authority = r.substr(0, slash);
        std::string remaining = slash == std::string_view::npos ? "" : std::string(r.substr(slash));
        // The last '@' ends the userinfo: "a@b@h" gives user "a@b" and host "h".
        auto at = authority.rfind('@');
        std::string_view hostPart = authority;
        if (at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            if (!validUserinfo(userinfo)) return Error("net/url: invalid userinfo");
            auto uv = unescape(userinfo, Mode::UserPassword);
            if (!uv) return uv.error();
            // Set even when the text before '@' is empty, so the '@' is printed again.
            u.user = std::string(userinfo);
            hostPart = authority.substr(at + 1);
        }
        auto h = parseHost(hostPart);
        if (!h) return h.error();
        u.host = *h;
        // The views above point into `rest`, so it is replaced only after the last of them has
        // been read.
        rest = remaining;
    }
    auto p = unescape(rest, Mode::Path);
    if (!p) return p.error();
    // A single unacceptable byte sends the whole path through escape(), which then also encodes
    // bytes validEncoded() would have accepted: "/a!b" stays, but "/a!b c" becomes "/a%21b%20c".
    u.rawPath = validEncoded(rest, Mode::Path) ? rest : escape(rest, Mode::Path, true);
    return u;
}

}  // namespace

// Drops port and brackets: "h:80" gives "h" and "[::1]:80" gives "::1".
std::string URL::hostname() const {
    std::string_view h = host;
    if (!h.empty() && h[0] == '[') {
        auto i = h.find(']');
        return std::string(h.substr(1, i == std::string_view::npos ? std::string_view::npos : i - 1));
    }
    auto i = h.rfind(':');
    if (i != std::string_view::npos) h = h.substr(0, i);
    return std::string(h);
}

std::string URL::path() const {
    auto p = unescape(rawPath, Mode::Path);
    // A rawPath that cannot be decoded is returned as it stands.
    return p ? *p : rawPath;
}

std::string URL::port() const {
    std::string_view h = host;
    auto close = h.rfind(']');
    auto i = h.rfind(':');
    // A colon before the closing bracket is part of an IPv6 address, so "[::1]" has no port.
    if (i == std::string_view::npos || (close != std::string_view::npos && i < close)) return "";
    return std::string(h.substr(i + 1));
}

std::string URL::stringWithoutFragment() const {
    std::string buf;
    if (!scheme.empty()) {
        buf += scheme;
        buf += ':';
    }
    if (!opaque.empty()) {
        buf += opaque;
    } else {
        if (!scheme.empty() || !host.empty() || user) {
            if (!host.empty() || !rawPath.empty() || user) buf += "//";
            if (user) {
                buf += *user;
                buf += '@';
            }
            buf += host;
        }
        std::string path = rawPath;
        // Keeps host and path apart when the path has no leading slash: "h" and "a" give "h/a",
        // not "ha".
        if (!path.empty() && path[0] != '/' && !host.empty()) buf += '/';
        if (buf.empty()) {
            auto slash = path.find('/');
            // Without the "./" a relative path like "a:b" would be read back as scheme "a".
            if (std::string_view(path).substr(0, slash).find(':') != std::string_view::npos) buf += "./";
        }
        buf += path;
    }
    if (forceQuery || !rawQuery.empty()) {
        buf += '?';
        buf += rawQuery;
    }
    return buf;
}

std::string URL::string() const {
    std::string buf = stringWithoutFragment();
    // An empty fragment is not printed, so "/a#" comes back as "/a".
    if (!rawFragment.empty()) {
        buf += '#';
        buf += rawFragment;
    }
    return buf;
}

std::string URL::stringWithoutPassword() const {
    if (!user || user->find(':') == std::string::npos) return string();
    URL masked = *this;
    masked.user = user->substr(0, user->find(':')) + ":***";
    return masked.string();
}

Result<URL> parse(std::string_view raw) {
    auto fail = [&](const Error& e) { return Error("parse " + quoteGo(raw) + ": " + e.text()); };
    // Runs over the whole input before any splitting, so it covers the fragment too. The unsigned
    // cast keeps bytes from 0x80 up from counting as below 0x20.
    for (char c : raw) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) return fail(Error("net/url: invalid control character in URL"));
    }
    // The fragment is cut first because a '?' after '#' belongs to it: "/a#b?c" has no query.
    auto hash = raw.find('#');
    std::string_view main = raw.substr(0, hash);
    auto u = parseNoFragment(main);
    if (!u) return fail(u.error());
    if (hash != std::string_view::npos) {
        std::string_view frag = raw.substr(hash + 1);
        auto f = unescape(frag, Mode::Fragment);
        if (!f) return fail(f.error());
        u->rawFragment = validEncoded(frag, Mode::Fragment) ? std::string(frag) : escape(frag, Mode::Fragment, true);
    }
    return u;
}

// Expects plain text: "a b&c" becomes "a+b%26c", and text that is already escaped would be escaped
// twice.
std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent, false); }

std::optional<std::string> queryUnescape(std::string_view s) {
    auto r = unescape(s, Mode::QueryComponent);
    if (!r) return std::nullopt;
    return std::move(r).value();
}

// Skips pairs it cannot decode and keeps the others: "a=1&b=%zz&a=2" gives only a, with the values
// 1 and 2 in that order.
Values parseQuery(std::string_view rawQuery) {
    Values v;
    while (!rawQuery.empty()) {
        auto amp = rawQuery.find('&');
        std::string_view key = rawQuery.substr(0, amp);
        // Moves on before any `continue` below, so a skipped pair cannot stall the loop.
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // Semicolons used to separate pairs; such pairs are now refused.
        if (key.find(';') != std::string_view::npos) continue;
        if (key.empty()) continue;
        std::string_view value;
        if (auto eq = key.find('='); eq != std::string_view::npos) {
            // Only the first '=' separates, so "a=b=c" has the value "b=c". The value must be
            // taken before `key` is shortened; a key without '=' gets an empty value.
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        }
        auto k = queryUnescape(key);
        if (!k) continue;
        auto val = queryUnescape(value);
        if (!val) continue;
        v[*k].push_back(*val);
    }
    return v;
}

// Writes one pair per value, so a key with values 1 and 2 gives "a=1&a=2" and a key with no values
// leaves no trace. An empty value is written as "a=".
std::string encode(const Values& v) {
    std::string out;
    for (const auto& [k, vals] : v) {
        std::string ek = queryEscape(k);
        for (const auto& val : vals) {
            if (!out.empty()) out += '&';
            out += ek;
            out += '=';
            out += queryEscape(val);
        }
    }
    return out;
}

}  // namespace pindra::httpclient::url
