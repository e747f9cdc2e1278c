#pragma once
// URL parsing, text form and query encoding with the rules our callers
// expect: schemes are lower-cased, a path is kept as written when it is a
// valid encoding, form-style query encoding with sorted pairs. How a URL is
// written goes here; which URL a request goes to, to http_client.cpp.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace pindra::httpclient::url {

struct URL {
    std::string scheme;    // lower case
    std::string opaque;    // "mailto:x" style remainder
    std::optional<std::string> user;  // raw user info (before "@")
    std::string host;      // host[:port] as written (brackets kept)
    std::string rawPath;   // path as it goes on the wire (escaped form)
    bool forceQuery = false;
    std::string rawQuery;
    std::string rawFragment;  // escaped form, without "#"

    // Host without port and brackets.
    std::string hostname() const;
    // Decoded path (RawPath with %XX resolved).
    std::string path() const;
    // Port text, "" when none.
    std::string port() const;
    std::string string() const;
    // As String, with a password in the user info shown as "***": the form
    // for error texts, which end up in logs.
    std::string stringWithoutPassword() const;
    // Text without the fragment (what goes to the transport).
    std::string stringWithoutFragment() const;
};

// Errors read like: parse "http://a b": invalid character " " in host name
Result<URL> parse(std::string_view raw);

// Form-style escaping: space as "+", unreserved kept, the rest %XX.
std::string queryEscape(std::string_view s);
// Percent-decoding with "+" as space; nullopt on a bad escape.
std::optional<std::string> queryUnescape(std::string_view s);

using Values = std::map<std::string, std::vector<std::string>>;
// Pairs that fail to decode are skipped.
Values parseQuery(std::string_view rawQuery);
// Pairs sorted by name, joined with "&".
std::string encode(const Values& v);

}  // namespace pindra::httpclient::url
